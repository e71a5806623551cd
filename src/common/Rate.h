#pragma once
// The traffic-rate figures of the main window: rounding to a number of decimals, the difference
// of two readings of a 32-bit interface counter, and the text of a figure.
#include <cstdint>
#include <string>

namespace vesk::common {

// The nearest value with that many decimals, halves going away from zero (2.25 -> 2.3,
// -2.25 -> -2.3 with 1 decimal). A value too large for the rounding (beyond 2^63 once scaled)
// comes back as it is.
double DecimalRound(int decimals, double value);

// Octets counted since the previous reading. The interface counters are 32 bits wide and wrap:
// a reading below the previous one has wrapped once, so the difference is taken modulo 2^32.
// A previous value outside 0..2^32-1 (not a counter reading) gives the plain difference.
std::int64_t CounterDelta(std::uint32_t current, std::int64_t previous);

// The shortest general decimal form: no trailing zeros, no decimal point for whole numbers
// ("12.5", "0", "-2.3"); 15 significant digits at most.
std::string FloatToStr(double value);

}  // namespace vesk::common

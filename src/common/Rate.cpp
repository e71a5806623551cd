/*
 * Numeric helpers for the traffic figures: rounding, counter differences and their text.
 */
#include "common/Rate.h"

#include <cmath>
#include <cstdio>

namespace vesk::common {

double DecimalRound(int decimals, double value) {
  const double p = std::pow(10.0, decimals);
  // Adding ±0.5 before the cast, which truncates toward zero, rounds halves away: 2.25 with 1
  // decimal is 22.5 + 0.5 = 23, so 2.3.
  const double scaled = value >= 0 ? value * p + 0.5 : value * p - 0.5;
  // Truncation to 64 bits is only defined inside that range.
  if (!(std::fabs(scaled) < 9.2e18)) return value;
  return static_cast<double>(static_cast<std::int64_t>(scaled)) / p;
}

std::int64_t CounterDelta(std::uint32_t current, std::int64_t previous) {
  if (previous < 0 || previous > 0xFFFFFFFFll) return static_cast<std::int64_t>(current) - previous;
  // Unsigned subtraction wraps: previous 4294967290 and current 5 give 11.
  return static_cast<std::uint32_t>(current - static_cast<std::uint32_t>(previous));
}

std::string FloatToStr(double value) {
  if (value == 0) value = 0;  // no "-0"
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

}  // namespace vesk::common

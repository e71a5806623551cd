// The figures of the rate display: rounding, counter differences, their text.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/Rate.h"

namespace vesk::common {
namespace {

// DecimalRound(decimals, value) rounds halves away from zero. A negative count rounds to tens, so
// 15 becomes 20, and -0.04 at one decimal gives 0. 1e300 comes back unchanged.
TEST(Rate, DecimalRoundTakesHalvesAwayFromZero) {
  struct Case {
    const char* name;
    int decimals;
    double value, expected;
  };
  const Case cases[] = {
      {"half up", 1, 2.25, 2.3},
      {"negative half down", 1, -2.25, -2.3},
      {"below half", 1, 2.24, 2.2},
      {"negative below half", 1, -2.24, -2.2},
      {"whole", 1, 7.0, 7.0},
      {"zero", 1, 0.0, 0.0},
      {"small negative", 1, -0.04, 0.0},
      {"two decimals", 2, 1.005, 1.0},  // 1.005 is 1.00499... in binary
      {"no decimals", 0, 2.5, 3.0},
      {"tens", -1, 15.0, 20.0},
      {"kilobytes", 1, 12345 / 1000.0, 12.3},
      {"too large stays", 1, 1e300, 1e300},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(DecimalRound(c.decimals, c.value), c.expected) << c.name;
}

// When current is below previous, one wrap of 2^32 is added: 0 - 4294967295 + 4294967296 = 1. A
// negative previous is simply subtracted, so 10 - (-5) = 15.
TEST(Rate, CounterDeltaTakesOneWrapOfThirtyTwoBits) {
  struct Case {
    const char* name;
    std::uint32_t current;
    std::int64_t previous;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"plain", 5000, 1000, 4000},
      {"first tick after connect", 123456, 0, 123456},
      {"unchanged", 77, 77, 0},
      {"wrapped", 1000, 0xFFFFFC18ll, 2000},  // 4294966296 -> 1000 across 2^32
      {"wrapped to zero", 0, 0xFFFFFFFFll, 1},
      {"not a reading", 10, -5, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(CounterDelta(c.current, c.previous), c.expected) << c.name;
}

// Both 0.1 + 0.2 (30000000000000004 in its last digits) prints as 0.3, and negative zero prints
// without a sign.
TEST(Rate, FloatToStrIsTheShortestGeneralForm) {
  struct Case {
    const char* name;
    double value;
    const char* text;
  };
  const Case cases[] = {{"decimal", 12.5, "12.5"},  {"whole", 3.0, "3"},
                        {"zero", 0.0, "0"},         {"negative zero", -0.0, "0"},
                        {"negative", -2.3, "-2.3"}, {"rounded", 0.1 + 0.2, "0.3"}};
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.name;
}

}  // namespace
}  // namespace vesk::common

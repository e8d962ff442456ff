// The saturating helpers every drawing computation goes through.
#include "core/saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kiv {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Sum and difference are checked on the same pair because they clamp at different ends: kMin with
// 1 adds to kMin + 1, but subtracting 1 stays at kMin.
TEST(Saturate, AddAndSubClampAtTheEndsOfTheRange) {
  struct Case {
    std::int32_t a, b, sum, difference;
  };
  // The last row is the one that rules out subtracting by adding the negated value: -kMin is 2^31,
  // which no 32-bit int holds, yet 0 - kMin must give kMax.
  const Case cases[] = {
      {1, 2, 3, -1},
      {-4, 100, 96, -104},
      {kMax, 1, kMax, kMax - 1},
      {kMax - 4, 4, kMax, kMax - 8},
      {kMax, kMax, kMax, 0},
      {kMin, -1, kMin, kMin + 1},
      {kMin, 1, kMin + 1, kMin},
      {kMin, kMin, kMin, 0},
      {kMax, kMin, -1, kMax},
      {kMin, kMax, -1, kMin},
      {0, kMin, kMin, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(SaturatingSub(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

// Converting a double outside the target's range is undefined in C++, so the limits have to be
// applied before the cast. The fraction is cut towards zero: 2147483647.9 still gives kMax by
// truncation, and -0.5 gives 0.
TEST(Saturate, DoubleToIntTruncatesInRangeClampsOutsideNaNIsZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double v;
    std::int32_t asInt;
    std::int16_t asShort;
  };
  const Case cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {42.9, 42, 42},
      {-42.9, -42, -42},
      {-0.5, 0, 0},
      {32767.9, 32767, 32767},
      {32768.0, 32768, 32767},
      {-32768.9, -32768, -32768},
      {-32769.0, -32769, -32768},
      {2147483647.9, kMax, 32767},
      {2147483648.0, kMax, 32767},
      {-2147483648.9, kMin, -32768},
      {-2147483649.0, kMin, -32768},
      {1e300, kMax, 32767},
      {-1e300, kMin, -32768},
      {inf, kMax, 32767},
      {-inf, kMin, -32768},
      {nan, 0, 0},
      {-nan, 0, 0},
      {std::numeric_limits<double>::denorm_min(), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaturateToInt(c.v), c.asInt) << c.v;
    EXPECT_EQ(SaturateToShort(c.v), c.asShort) << c.v;
  }
  // Evaluating these at compile time also proves that the helpers are constexpr and that the
  // out-of-range cast is never reached, since undefined behaviour is not allowed in a constant
  // expression.
  static_assert(SaturateToInt(1e10) == kMax && SaturateTo<std::uint8_t>(-3.0) == 0 &&
                SaturateTo<std::uint8_t>(300.0) == 255);
}

// A plain cast would keep just the low 32 bits: kMax + 1 would become kMin, and the smallest
// 64-bit value would become 0.
TEST(Saturate, NarrowingA64BitValueClamps) {
  EXPECT_EQ(NarrowToInt(std::int64_t(kMax) + 1), kMax);
  EXPECT_EQ(NarrowToInt(std::int64_t(kMin) - 1), kMin);
  EXPECT_EQ(NarrowToInt(-7), -7);
  EXPECT_EQ(NarrowToInt(std::numeric_limits<std::int64_t>::min()), kMin);
}

}  // namespace
}  // namespace kiv

// Saturating arithmetic for drawing geometry and value scaling: rectangle
// edges computed from a control's bounds, and doubles (live values, scaled
// positions) turned into pixel coordinates or 16-bit fields. Every result is
// clamped to the target type's range, and NaN converts to 0, so no input a
// host can write leads to an overflow.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/gdi/gdi.h"  // SaturatingAdd, SaturatingSub, NarrowToInt

namespace kiv {

// A double converted to the integer type Int as a C cast would (the fraction
// truncated toward zero) wherever that cast is defined; values beyond the
// type's range give its minimum or maximum, NaN gives 0.
template <typename Int>
constexpr Int SaturateTo(double v) {
  static_assert(std::numeric_limits<Int>::is_integer && sizeof(Int) <= 4,
                "the bounds below are exact doubles only for types up to 32 bits");
  constexpr double kMin = double(std::numeric_limits<Int>::min());
  constexpr double kMax = double(std::numeric_limits<Int>::max());
  if (v != v) return 0;  // NaN
  // Truncation toward zero keeps everything strictly between kMin - 1 and
  // kMax + 1 in range, so only values at or beyond those clamp.
  if (v >= kMax + 1.0) return std::numeric_limits<Int>::max();
  if (v <= kMin - 1.0) return std::numeric_limits<Int>::min();
  return Int(v);
}

constexpr std::int32_t SaturateToInt(double v) { return SaturateTo<std::int32_t>(v); }
constexpr std::int16_t SaturateToShort(double v) { return SaturateTo<std::int16_t>(v); }

}  // namespace kiv

// The trend's sampling rules: interval, discrete edge and change sampling
// over the six fixed sample histories, and the Msg argument's conversion.
#include "controls/trend/trend_samples.h"

#include <cmath>
#include <limits>

namespace kiv {

std::uint32_t TriggerBits(double v) {
  if (!std::isfinite(v)) return 0;
  constexpr double kTwo32 = 4294967296.0;
  // fmod is exact, so the result is the integer part modulo 2^32.
  double m = std::fmod(std::trunc(v), kTwo32);
  if (m < 0) m += kTwo32;
  return static_cast<std::uint32_t>(m);
}

std::int32_t ParseDecimalLong(std::u16string_view text) {
  std::size_t i = 0;
  auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Accumulate the magnitude in 64 bits and stop growing once it is beyond
  // the 32-bit range; the sign then picks the bound.
  constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - u'0');
  }
  if (negative) return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::min()
                                           : std::int32_t(-magnitude);
  return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::max() : std::int32_t(magnitude);
}

std::int16_t PenFromMessageArgument(std::u16string_view argument) {
  // The 16-bit field keeps the low 16 bits of the number (65539 names pen 3).
  const auto pen = static_cast<std::int16_t>(static_cast<std::uint16_t>(ParseDecimalLong(argument)));
  return (pen < 1 || pen > kPenCount) ? std::int16_t(1) : pen;
}

TrendSamples::TrendSamples() {
  for (auto& history : histories_)
    for (double& slot : history.slots) slot = NoValue;
  for (double& v : penValues_) v = NoValue;
}

void TrendSamples::SampleAllPens() {
  for (int pen = 0; pen < kPenCount; ++pen) histories_[pen].Push(penValues_[pen]);
}

bool TrendSamples::IntervalCheck(std::int16_t triggerType) {
  if (triggerType != kTriggerInterval) return false;
  // Written as "not below" so that a NaN clock, which compares false with
  // everything, never samples.
  if (!(clock_ >= lastSampleClock_ + interval_)) return false;
  // The next sample is due one interval after this clock value, not one
  // interval after the previous due time.
  lastSampleClock_ = clock_;
  SampleAllPens();
  return true;
}

bool TrendSamples::WriteClock(double clock, std::int16_t triggerType) {
  clock_ = clock;
  return IntervalCheck(triggerType);
}

bool TrendSamples::WriteTriggerExpression(double v, std::int16_t triggerType) {
  if (triggerType == kTriggerInterval) {
    interval_ = v > 1.0 ? v : 1.0;
    return IntervalCheck(triggerType);
  }
  if (triggerType == kTriggerDiscrete) {
    if (v == rememberedTrigger_) return false;
    const bool edge = (TriggerBits(rememberedTrigger_) & 1u) == 0 && (TriggerBits(v) & 1u) == 1;
    rememberedTrigger_ = v;
    if (edge) SampleAllPens();
    return edge;
  }
  return false;
}

bool TrendSamples::WritePenValue(int pen, double v, std::int16_t triggerType) {
  penValues_[pen - 1] = v;
  if (triggerType != kTriggerChange) return false;
  SampleHistory& history = histories_[pen - 1];
  if (v == history.Newest()) return false;
  history.Push(v);
  return true;
}

}  // namespace kiv

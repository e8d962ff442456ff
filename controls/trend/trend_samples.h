// The trend's recorded data and its sampling rules: the six pens' sample
// histories, their live values, and the three ways a sample is triggered
// (a clock interval, a discrete edge, a change of value). Plain data inside
// the control object; nothing here allocates or draws. Each write reports
// whether a sample was taken, so that the control redraws exactly once for it.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

namespace kiv {

// The absence of a value: in sample slots, pen values, alarm limits, the
// reference value and the remembered trigger value. Tested by exact
// comparison; a host writing exactly this number writes "no value".
inline constexpr std::uint64_t kNoValueBits = 0xBEB523A8A6A7CA09ull;
inline constexpr double NoValue = std::bit_cast<double>(kNoValueBits);
constexpr bool IsNoValue(double v) { return v == NoValue; }

inline constexpr int kPenCount = 6;
inline constexpr int kHistorySlots = 200;

// Trigger types, as TriggerType holds them; any other value takes no samples.
inline constexpr std::int16_t kTriggerInterval = 1;
inline constexpr std::int16_t kTriggerDiscrete = 2;
inline constexpr std::int16_t kTriggerChange = 3;

// One pen's last 200 samples, slot 0 the newest. A plain array shifted on
// every sample; a slot holding NoValue is a gap.
struct SampleHistory {
  double slots[kHistorySlots];

  // Moves every slot one older (the oldest is lost) and stores v as slot 0.
  void Push(double v) {
    for (int i = kHistorySlots - 1; i > 0; --i) slots[i] = slots[i - 1];
    slots[0] = v;
  }
  double Newest() const { return slots[0]; }
};
static_assert(sizeof(SampleHistory) == 1600);

// The discrete trigger's view of a value: the lowest 32 bits of its integer
// part (truncated toward zero). Values from 0 up to 2^32 truncate plainly and
// those between -1 and 0 give 0; values outside that range are reduced
// modulo 2^32, so the result always has the parity of the integer part
// (-1 gives 0xFFFFFFFF, 2^32 + 3 gives 3, doubles beyond 2^53 are even).
// NaN and the infinities give 0.
std::uint32_t TriggerBits(double v);

// _wtol's reading of a decimal number: leading white space (space, tab, line
// feed, vertical tab, form feed, carriage return), an optional sign, then
// digits up to the first non-digit; no digits give 0. A number beyond the
// 32-bit range saturates to INT32_MIN or INT32_MAX.
std::int32_t ParseDecimalLong(std::u16string_view text);

// The pen a Msg argument selects: ParseDecimalLong, truncated to 16 bits,
// and anything outside 1 ... 6 selects pen 1.
std::int16_t PenFromMessageArgument(std::u16string_view argument);

// The sample store and trigger memory of one trend. Every write returns true
// when it took a sample (the caller redraws once), false otherwise.
class TrendSamples {
 public:
  TrendSamples();

  // Pen N's value, N from 1 to 6 (the caller guarantees the range). In
  // Change mode a value differing from the pen's newest sample is recorded
  // in that pen's history alone.
  bool WritePenValue(int pen, double v, std::int16_t triggerType);
  // Stores the clock, then runs the interval check.
  bool WriteClock(double clock, std::int16_t triggerType);
  // Interval mode: the interval becomes max(v, 1.0), then the interval
  // check. Discrete mode: the edge test against the remembered value. Any
  // other mode discards v.
  bool WriteTriggerExpression(double v, std::int16_t triggerType);

  // Records every pen's current value as its newest sample.
  void SampleAllPens();

  const SampleHistory& History(int pen) const { return histories_[pen - 1]; }
  double PenValue(int pen) const { return penValues_[pen - 1]; }
  double Interval() const { return interval_; }
  double LastSampleClock() const { return lastSampleClock_; }
  double Clock() const { return clock_; }
  double RememberedTrigger() const { return rememberedTrigger_; }

 private:
  bool IntervalCheck(std::int16_t triggerType);

  SampleHistory histories_[kPenCount];
  double penValues_[kPenCount];
  double rememberedTrigger_ = NoValue;
  double interval_ = 1.0;
  double lastSampleClock_ = 0.0;
  // Before the first Clock write the clock reads 0.0, so an interval check
  // run by a TriggerExpression write then takes no sample.
  double clock_ = 0.0;
};

}  // namespace kiv

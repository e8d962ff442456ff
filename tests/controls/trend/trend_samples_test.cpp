// The trend's sampling rules on the plain sample store: interval, discrete
// and change triggering, the 200-slot history, and the Msg argument.
#include "controls/trend/trend_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kiv {
namespace {

// Slot 0 of pen 1 after each write tells whether that write sampled: pen 1
// holds a value that changes with every write.
struct Step {
  // What goes to the input under test: a clock reading in the interval test, a trigger expression
  // in the discrete one.
  double written;
  bool samples;
};

TEST(NoValue, HasItsExactBitPattern) {
  std::uint64_t bits;
  std::memcpy(&bits, &NoValue, sizeof bits);
  EXPECT_EQ(bits, 0xBEB523A8A6A7CA09ull);
  EXPECT_DOUBLE_EQ(NoValue, -1.26e-6);
  EXPECT_TRUE(IsNoValue(NoValue));
  // Only about 1e-15 away in relative terms, yet not a gap: the test is exact, so a reading close
  // to the marker survives as data.
  EXPECT_FALSE(IsNoValue(-1.26e-6 * (1 + 1e-15)));
}

TEST(TrendSamples, NewStoreHoldsOnlyGaps) {
  TrendSamples s;
  for (int pen = 1; pen <= kPenCount; ++pen) {
    EXPECT_TRUE(IsNoValue(s.PenValue(pen)));
    for (double slot : s.History(pen).slots) ASSERT_TRUE(IsNoValue(slot));
  }
  EXPECT_EQ(s.Interval(), 1.0);
  EXPECT_EQ(s.LastSampleClock(), 0.0);
  EXPECT_TRUE(IsNoValue(s.RememberedTrigger()));
}

TEST(TrendSamples, IntervalSequence) {
  TrendSamples s;
  // A sample is due once the clock reaches the last sample's clock plus the interval of 1. The
  // jump to 10.0 gives one sample, not one per missed interval, and the next is due at 11.0, so
  // 10.9 is too early.
  const std::vector<Step> steps = {{0.5, false}, {1.0, true},  {1.5, false}, {2.0, true},
                                   {10.0, true}, {10.9, false}, {11.0, true}};
  int taken = 0;
  for (const Step& step : steps) {
    s.WritePenValue(1, step.written, kTriggerInterval);
    EXPECT_EQ(s.WriteClock(step.written, kTriggerInterval), step.samples) << "clock " << step.written;
    if (step.samples) {
      ++taken;
      EXPECT_EQ(s.LastSampleClock(), step.written);
      EXPECT_EQ(s.History(1).Newest(), step.written);
    }
  }
  // Slot 0 is the newest. The four samples at 1, 2, 10 and 11 put the oldest in slot 3 and leave
  // slot 4 a gap.
  EXPECT_EQ(s.History(1).slots[taken - 1], 1.0);
  EXPECT_TRUE(IsNoValue(s.History(1).slots[taken]));
  // A pen never written records a gap at every sample.
  for (int k = 0; k < taken; ++k) EXPECT_TRUE(IsNoValue(s.History(2).slots[k]));
}

TEST(TrendSamples, TriggerExpressionSetsTheIntervalInIntervalMode) {
  TrendSamples s;
  EXPECT_TRUE(s.WriteClock(1.0, kTriggerInterval));
  EXPECT_FALSE(s.WriteTriggerExpression(0.25, kTriggerInterval));
  // 0.25 was written, but an interval below 1 is raised to 1.
  EXPECT_EQ(s.Interval(), 1.0);
  EXPECT_TRUE(s.WriteClock(5.5, kTriggerInterval));
  EXPECT_FALSE(s.WriteTriggerExpression(5, kTriggerInterval));  // 5.5 < 5.5 + 5
  EXPECT_EQ(s.Interval(), 5.0);
  EXPECT_FALSE(s.WriteClock(10.0, kTriggerInterval));
  EXPECT_TRUE(s.WriteClock(10.5, kTriggerInterval));
  // Clock already 5 beyond the last sample: the interval write samples at once.
  s.WriteClock(15.5, kTriggerInterval);
  // 18.0 is short of 15.5 + 5, so no sample is taken, but the clock is remembered. The next line
  // shortens the interval and finds 15.5 + 2.5 = 18.0 already reached.
  EXPECT_FALSE(s.WriteClock(18.0, kTriggerInterval));
  EXPECT_TRUE(s.WriteTriggerExpression(2.5, kTriggerInterval));
  EXPECT_EQ(s.LastSampleClock(), 18.0);
  // NaN never becomes the interval nor samples.
  EXPECT_FALSE(s.WriteTriggerExpression(std::nan(""), kTriggerInterval));
  // NaN falls back to the minimum of 1, not to the previous 2.5.
  EXPECT_EQ(s.Interval(), 1.0);
}

TEST(TrendSamples, TriggerExpressionBeforeAnyClockTakesNoSample) {
  TrendSamples s;
  // Clock and last sample both start at 0, so 0 + 1 has not been reached yet.
  EXPECT_FALSE(s.WriteTriggerExpression(1.0, kTriggerInterval));
  EXPECT_TRUE(IsNoValue(s.History(1).Newest()));
}

TEST(TrendSamples, NanClockNeverSamplesNorPoisonsTheSchedule) {
  TrendSamples s;
  EXPECT_FALSE(s.WriteClock(std::nan(""), kTriggerInterval));
  // Storing NaN as the last sample clock would make every later comparison false and end sampling
  // for good.
  EXPECT_EQ(s.LastSampleClock(), 0.0);
  EXPECT_TRUE(s.WriteClock(1.0, kTriggerInterval));
}

TEST(TrendSamples, DiscreteEdges) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Each case looks for bit 0 rising from 0 to 1 after conversion by TriggerBits. A new store
  // remembers NoValue, which converts to 0, so a first value of 7 already samples.
  const std::vector<Case> cases = {
      {"integers", {{0, false}, {1, true}, {1, false}, {0, false}, {1, true}, {3, false}, {2, false}, {3, true}}},
      {"fractions", {{0.5, false}, {1.0, true}, {1.5, false}}},
      {"first odd value samples", {{7, true}}},
      {"negative fractions are 0", {{-0.5, false}, {1, true}}},
      {"-1 counts as odd", {{0, false}, {-1, true}, {-2, false}, {-3, true}}},
      {"beyond 2^32 keeps the parity", {{4294967296.0, false}, {4294967299.0, true}}},
      {"infinities and NaN are 0", {{INFINITY, false}, {1, true}, {NAN, false}, {1, true}}},
  };
  for (const Case& c : cases) {
    TrendSamples s;
    std::vector<double> sampledAt;  // pen 1 carries the step number
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      s.WritePenValue(1, double(i), kTriggerDiscrete);
      EXPECT_EQ(s.WriteTriggerExpression(c.steps[i].written, kTriggerDiscrete), c.steps[i].samples)
          << c.name << ": step " << i;
      // Inserted at the front because the history is newest first, so the index k matches slot k
      // below.
      if (c.steps[i].samples) sampledAt.insert(sampledAt.begin(), double(i));
    }
    for (std::size_t k = 0; k < sampledAt.size(); ++k) EXPECT_EQ(s.History(1).slots[k], sampledAt[k]) << c.name;
    EXPECT_TRUE(IsNoValue(s.History(1).slots[sampledAt.size()])) << c.name;
  }
}

// The fraction is dropped toward zero and the rest taken modulo 2^32. So -0.999 gives 0, -1 gives
// 4294967295 and 2^32 + 3 gives 3.
TEST(TrendSamples, TriggerBitsRule) {
  EXPECT_EQ(TriggerBits(0.0), 0u);
  EXPECT_EQ(TriggerBits(-0.999), 0u);
  EXPECT_EQ(TriggerBits(4294967295.9), 4294967295u);
  EXPECT_EQ(TriggerBits(-1.0), 4294967295u);
  EXPECT_EQ(TriggerBits(4294967296.0 + 3), 3u);
  EXPECT_EQ(TriggerBits(1e300), 0u);
  EXPECT_EQ(TriggerBits(-INFINITY), 0u);
  EXPECT_EQ(TriggerBits(NoValue), 0u);
}

TEST(TrendSamples, ChangeSamplingIsPerPen) {
  struct Case {
    std::vector<double> writes;
    int samples;
  };
  // Each write is compared with the stored value. NoValue on a new pen changes nothing and takes
  // no sample, but after a 1 it is a change and records a gap.
  for (const Case& c : std::vector<Case>{{{4, 4}, 1}, {{4, 5, 4}, 3}, {{NoValue}, 0}, {{NoValue, 1, NoValue}, 2}}) {
    TrendSamples s;
    int taken = 0;
    for (double v : c.writes) taken += s.WritePenValue(3, v, kTriggerChange);
    EXPECT_EQ(taken, c.samples);
    for (int k = 0; k < c.samples; ++k)
      EXPECT_EQ(std::memcmp(&s.History(3).slots[k], &c.writes[c.writes.size() - 1 - k], 8), 0);
    for (int pen : {1, 2, 4, 5, 6}) EXPECT_TRUE(IsNoValue(s.History(pen).Newest()));
  }
}

TEST(TrendSamples, ValueWritesOnlyStoreOutsideChangeMode) {
  for (std::int16_t type : {kTriggerInterval, kTriggerDiscrete, std::int16_t(0), std::int16_t(9)}) {
    TrendSamples s;
    EXPECT_FALSE(s.WritePenValue(2, 5.0, type));
    // The value waits in the store until a sample of all pens picks it up.
    EXPECT_EQ(s.PenValue(2), 5.0);
    EXPECT_TRUE(IsNoValue(s.History(2).Newest()));
  }
}

TEST(TrendSamples, OtherTriggerTypesTakeNoSamples) {
  for (std::int16_t type : {std::int16_t(0), std::int16_t(4), std::int16_t(-1)}) {
    TrendSamples s;
    EXPECT_FALSE(s.WriteClock(100, type));
    EXPECT_FALSE(s.WriteTriggerExpression(1, type));
    // Under an unknown type the trigger is not even remembered, so it cannot act as the earlier
    // state of a later edge.
    EXPECT_TRUE(IsNoValue(s.RememberedTrigger()));
    EXPECT_EQ(s.Interval(), 1.0);
  }
}

TEST(TrendSamples, SwitchingTriggerTypeKeepsHistoriesAndInterval) {
  TrendSamples s;
  // Sets the interval to 3 without sampling, as the clock is still 0. The next sample is then due
  // at 3, and the one after at 6.
  s.WriteTriggerExpression(3, kTriggerInterval);
  s.WritePenValue(1, 7, kTriggerInterval);
  ASSERT_TRUE(s.WriteClock(3, kTriggerInterval));
  EXPECT_TRUE(s.WritePenValue(1, 8, kTriggerChange));
  EXPECT_EQ(s.History(1).slots[0], 8);
  EXPECT_EQ(s.History(1).slots[1], 7);
  EXPECT_EQ(s.Interval(), 3.0);
  EXPECT_FALSE(s.WriteClock(5.9, kTriggerInterval));
  EXPECT_TRUE(s.WriteClock(6.0, kTriggerInterval));
  // The sample at 6.0 repeats the stored 8, which pushes the 7 from slot 1 to slot 2.
  EXPECT_EQ(s.History(1).slots[2], 7);
}

TEST(TrendSamples, TwoHundredAndOneSamples) {
  TrendSamples s;
  for (int i = 1; i <= 201; ++i) {
    s.WritePenValue(4, i, kTriggerInterval);
    // Samples directly, without a clock, so exactly one sample is taken per pass. Sample i ends up
    // in slot 201 - i, which leaves 2 in slot 199 and drops 1.
    s.SampleAllPens();
  }
  EXPECT_EQ(s.History(4).slots[0], 201);
  EXPECT_EQ(s.History(4).slots[199], 2);  // the first sample has left
}

TEST(MessageArgument, ParsesAsWtolThenSelectsAPen) {
  struct Case {
    std::u16string_view text;
    std::int32_t number;
    std::int16_t pen;
  };
  // Leading blanks and one sign are accepted, reading stops at the first non-digit, and overflow
  // stops at the 32-bit limits. The pen comes from the low 16 bits: 2147483647 leaves -1, which is
  // outside 1 to 6 and so selects pen 1.
  const Case cases[] = {
      {u"3", 3, 3},
      {u"  \t+6", 6, 6},
      {u"-2", -2, 1},
      {u"9", 9, 1},
      {u"", 0, 1},
      {u"x4", 0, 1},
      {u"4x", 4, 4},
      {u" - 4", 0, 1},
      {u"0005", 5, 5},
      {u"65539", 65539, 3},  // the 16-bit field keeps the low bits
      {u"2147483647", 2147483647, 1},
      {u"99999999999999999999", 2147483647, 1},
      {u"-2147483648", -2147483647 - 1, 1},
      {u"-99999999999999999999", -2147483647 - 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimalLong(c.text), c.number);
    EXPECT_EQ(PenFromMessageArgument(c.text), c.pen);
  }
}

}  // namespace
}  // namespace kiv

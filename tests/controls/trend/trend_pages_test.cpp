// The trend pages' own rules, as tables: the pen page's number rule for
// calibration texts and the trend page's trigger-list mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/trend/trend_proppage.h"
#include "controls/trend/trendpen_proppage.h"

namespace {

using kiv::CKivTrendPenPropPage;
using kiv::CKivTrendTplPropPage;

// The trimmed text must be a number from end to end. Zero is special: it counts only if the
// trimmed text begins with the digit 0, so "0e5" passes while "-0" and ".0" fail.
TEST(PenNumberRule, AcceptsWholeDecimalNumbersAndZeroOnlyWithALeadingZero) {
  struct Case {
    std::u16string text;
    bool accepted;
    double value;
  };
  const Case cases[] = {
      {u"250", true, 250.0},
      {u" 42.5 ", true, 42.5},
      {u"\t-3e2\r\n", true, -300.0},
      {u"\u3000" u"7\u00A0", true, 7.0},  // the platform's wide spaces trim too
      {u"+5", true, 5.0},
      {u".5", true, 0.5},
      {u"0", true, 0.0},
      {u"0.0", true, 0.0},
      {u"00", true, 0.0},
      {u"0e5", true, 0.0},
      {u"-0", false, 0},
      {u"+0", false, 0},
      {u".0", false, 0},
      {u"1e-400", false, 0},  // converts to 0 without a leading "0"
      {u"1e400", false, 0},   // beyond the double's range
      {u"-1e400", false, 0},
      {u"12abc", false, 0},
      {u"abc", false, 0},
      {u"", false, 0},
      {u" ", false, 0},
      {u"nan", false, 0},
      {u"inf", false, 0},
      {u"0x10", false, 0},  // decimal only
      {u"1 2", false, 0},
      {std::u16string(u"1\0" u"2", 3), false, 0},
      {u"1\xD800", false, 0},
  };
  for (const Case& c : cases) {
    // A starting value that no case produces shows that a rejected text leaves the output
    // untouched.
    double v = -123.0;
    EXPECT_EQ(CKivTrendPenPropPage::ParseCalibration(c.text, &v), c.accepted)
        << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(v, c.accepted ? c.value : -123.0) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(PenNumberRule, AHundredKibibyteTextIsDecidedWithoutHarm) {
  double v = 1.0;
  // All nines overflow the double and are rejected. All zeros pass through the leading-zero rule,
  // and a long fraction simply rounds.
  EXPECT_FALSE(CKivTrendPenPropPage::ParseCalibration(std::u16string(100 * 1024, u'9'), &v));
  EXPECT_TRUE(CKivTrendPenPropPage::ParseCalibration(std::u16string(100 * 1024, u'0'), &v));
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(CKivTrendPenPropPage::ParseCalibration(u"0." + std::u16string(100 * 1024, u'5'), &v));
  EXPECT_NEAR(v, 0.5555555555555556, 1e-15);
}

TEST(TriggerList, EntriesZeroToTwoAreTriggerTypesOneToThree) {
  struct Case {
    int type;
    int entry;
  };
  // An entry is the type minus one, and -1 means no entry. The extremes catch arithmetic done
  // before the range check, since INT_MIN - 1 would overflow.
  const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {0, -1}, {4, -1}, {5, -1}, {-1, -1}, {INT_MIN, -1}, {INT_MAX, -1}};
  for (const Case& c : cases) EXPECT_EQ(CKivTrendTplPropPage::TriggerEntryOfType(c.type), c.entry) << c.type;
  // Shifted by one so that entry -1 finds the 0 that stands for no type.
  const int types[] = {0, 1, 2, 3};
  for (int entry = -1; entry <= 2; ++entry)
    EXPECT_EQ(CKivTrendTplPropPage::TriggerTypeOfEntry(entry), types[entry + 1]) << entry;
  EXPECT_EQ(CKivTrendTplPropPage::TriggerTypeOfEntry(3), 0);
  EXPECT_EQ(CKivTrendTplPropPage::TriggerTypeOfEntry(INT_MIN), 0);
}

}  // namespace

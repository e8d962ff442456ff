// The data exchange's scanning and formatting rules, as tables of cases.
#include <gtest/gtest.h>

#include "platform/framework/proppage.h"

namespace {

// Checks how dialog text becomes a number and a number becomes text. Both scanners take a text and
// an out pointer and return whether a number starts the text, so trailing characters are accepted
// and an empty or wordy start fails. The formatter's results are compared as UTF-8.
TEST(ScanLeadingInteger, ReadsTheIntegerAtTheStart) {
  struct Case {
    const char16_t* text;
    bool ok;
    long value;
  };
  // The limits are those of 32 bits even where long is wider: 2147483647 passes and 2147483648
  // fails.
  const Case cases[] = {
      {u"12", true, 12},          {u"12abc", true, 12},          {u"1.5", true, 1},
      {u"  -7", true, -7},        {u"+3", true, 3},              {u"\t\n42 ", true, 42},
      {u"abc", false, 0},         {u"", false, 0},               {u"-", false, 0},
      {u"2147483647", true, 2147483647}, {u"-2147483648", true, -2147483647 - 1},
      {u"2147483648", false, 0},  {u"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    long v = -999;
    EXPECT_EQ(ScanLeadingInteger(c.text, &v), c.ok) << CString(c.text).ToUtf8();
    // After a failed scan the content of v is left unchecked.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << CString(c.text).ToUtf8();
    }
  }
}

TEST(ScanLeadingDouble, ReadsTheNumberAtTheStart) {
  struct Case {
    const char16_t* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {u"100", true, 100},   {u"0.5", true, 0.5}, {u" -2.5e3x", true, -2500},
      {u"12.5kg", true, 12.5}, {u"abc", false, 0}, {u"", false, 0}, {u".", false, 0},
  };
  for (const Case& c : cases) {
    double v = -999;
    EXPECT_EQ(ScanLeadingDouble(c.text, &v), c.ok) << CString(c.text).ToUtf8();
    if (c.ok) {
      // Exact comparison works because 0.5, 12.5 and -2500 have exact binary forms.
      EXPECT_EQ(v, c.value) << CString(c.text).ToUtf8();
    }
  }
  // A huge text is read only at its start.
  std::u16string huge(1 << 20, u'9');
  double v = 0;
  EXPECT_TRUE(ScanLeadingDouble(huge, &v));
  EXPECT_GT(v, 1e300);
}

TEST(FormatDouble, UsesFifteenSignificantDigits) {
  EXPECT_EQ(FormatDouble(100).ToUtf8(), "100");
  EXPECT_EQ(FormatDouble(0.5).ToUtf8(), "0.5");
  EXPECT_EQ(FormatDouble(0.1).ToUtf8(), "0.1");
  // A third prints fifteen threes and no more.
  EXPECT_EQ(FormatDouble(1.0 / 3).ToUtf8(), "0.333333333333333");
  EXPECT_EQ(FormatDouble(1e20).ToUtf8(), "1e+20");
}

}  // namespace

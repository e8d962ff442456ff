// The data exchange's scanning and formatting rules, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>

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
    std::u16string text;
    bool ok;
    double value;
  };
  const std::u16string zeros(600, u'0');
  const Case cases[] = {
      {u"100", true, 100},   {u"0.5", true, 0.5}, {u" -2.5e3x", true, -2500},
      {u"12.5kg", true, 12.5}, {u"abc", false, 0}, {u"", false, 0}, {u".", false, 0},
      {u"-.5", true, -0.5},  {u"5.", true, 5},    {u"1e", true, 1}, {u"1e+", true, 1},
      {u"1.2.3", true, 1.2}, {u"+", false, 0},    {u"1e-400", true, 0},
      // The digits and the exponent of a long text are read to their end.
      {zeros + u"1", true, 1},
      {u"-" + zeros + u"250.5", true, -250.5},
      {u"0." + zeros + u"1e601", true, 1},
      {u"1" + zeros + u"e-600", true, 1},
      {u"1" + zeros + u"0000", true, HUGE_VAL},  // 1e604: beyond a double
      // Halfway between two doubles, ties to even; a non-zero digit far
      // behind the point decides the rounding upwards.
      {u"9007199254740993", true, 9007199254740992.0},
      {u"9007199254740993." + zeros + zeros + u"1", true, 9007199254740994.0},
      // Hexadecimal, infinity and NaN, as the platform's scan reads them
      // (DDV_Finite refuses the last two where a page asks for it).
      {u"0x10", true, 16},   {u"0x1p-2", true, 0.25}, {u"0x.8", true, 0.5},
      {u"0x" + zeros + u"1", true, 1}, {u"0x", true, 0}, {u"0xg", true, 0},
      {u"inf", true, HUGE_VAL}, {u"-Infinity", true, -HUGE_VAL}, {u"1e400", true, HUGE_VAL},
      {u"-1e400", true, -HUGE_VAL}, {u"0x1p99999", true, HUGE_VAL}, {u"in", false, 0},
      {u"1e99999999999999999999", true, HUGE_VAL}, {u"0e99999999999999999999", true, 0},
      {u"1e-99999999999999999999", true, 0},
  };
  for (const Case& c : cases) {
    double v = -999;
    const std::string shown = CString(c.text.substr(0, 40)).ToUtf8();
    EXPECT_EQ(ScanLeadingDouble(c.text, &v), c.ok) << shown;
    EXPECT_EQ(v, c.ok ? c.value : -999) << shown;
  }
  double v = 0;
  for (const char16_t* nan : {u"nan", u" -NaN(12)"}) {
    EXPECT_TRUE(ScanLeadingDouble(nan, &v));
    EXPECT_TRUE(std::isnan(v));
  }
  // A mebibyte of digits is read to its end in bounded time.
  std::u16string huge(1 << 20, u'9');
  EXPECT_TRUE(ScanLeadingDouble(huge, &v));
  EXPECT_EQ(v, HUGE_VAL);
  huge.insert(0, u"0.");
  EXPECT_TRUE(ScanLeadingDouble(huge, &v));
  EXPECT_EQ(v, 1.0);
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

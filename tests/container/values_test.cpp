// The hosting library's value texts: output quoting, the property bag's
// escapes, numbers, and a property's value made from its text and written
// back.
#include <gtest/gtest.h>

#include <cmath>

#include "container/props.h"
#include "container/values.h"

using namespace kivcontainer;

namespace {

// Exercises the conversions between text and values as plain functions, with no state shared
// between tests. QuoteString makes display text, while BagEscape and BagUnescape form a reversible
// pair. ParseInteger and ParseDouble report through a ParseStatus whether the text is a number and
// fits. MakeValue builds a VARIANT of the type given by a prefix or else by the property's
// declaration, and reports the same two failures as HRESULTs; FormatValue turns a VARIANT into
// text again.
TEST(Quoting, GetQuotesStringsWithEscapes) {
  EXPECT_EQ(QuoteString(u"plain"), "\"plain\"");
  EXPECT_EQ(QuoteString(u"a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  EXPECT_EQ(QuoteString(std::u16string(u"\x01\x7F\x85", 3)), R"("\u0001\u007F\u0085")");
  // The count constructor is needed: a string built from a literal's pointer would stop at the
  // null and be empty.
  EXPECT_EQ(QuoteString(std::u16string(1, u'\0')), R"("\u0000")");
  // Printable characters beyond ASCII become UTF-8: the surrogate pair for U+1F600 joins into four
  // bytes.
  EXPECT_EQ(QuoteString(u"\u00e9\U0001F600"), "\"\xC3\xA9\xF0\x9F\x98\x80\"");
  // Half a surrogate pair has no UTF-8 form, so it is escaped instead.
  EXPECT_EQ(QuoteString(std::u16string(1, char16_t(0xD800))), R"("\uD800")");
}

TEST(BagText, EscapesRoundTripEveryString) {
  const std::u16string cases[] = {u"", u"plain", u"a\\b", u"line1\nline2\r\n", u"tab\there",
                                  u"=equals=", u"\u00e9\U0001F600",
                                  std::u16string{u'x', char16_t(0xDBFF), u'y'},
                                  std::u16string(3, u'\0')};
  for (const auto& s : cases) {
    const std::string text = BagEscape(s);
    // A raw line feed would split the entry in the line-based bag file.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    std::u16string back;
    ASSERT_TRUE(BagUnescape(text, &back));
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(BagEscape(u"a\\b\nc"), R"(a\\b\nc)");
  std::u16string out;
  EXPECT_FALSE(BagUnescape(R"(bad \q)", &out));
  EXPECT_FALSE(BagUnescape("cut \\", &out));
}

TEST(Numbers, IntegersInDecimalAndHexWithBitPatterns) {
  struct Case {
    const char* text;
    IntegerRange range;
    ParseStatus status;
    std::int64_t value;
  };
  // Hexadecimal is read as a bit pattern of the type's width: for a 16-bit value 0xFFFF is 65535,
  // which fits the 16 bits and becomes -1, while decimal 32768 is past the limit and refused. The
  // colour range keeps 0x80000005 positive and also takes -1. Too many digits for 64 bits count as
  // OutOfRange, not NotANumber.
  const Case cases[] = {
      {"0", kI2Range, ParseStatus::Ok, 0},
      {"-32768", kI2Range, ParseStatus::Ok, -32768},
      {"32768", kI2Range, ParseStatus::OutOfRange, 0},
      {"0x7FFF", kI2Range, ParseStatus::Ok, 32767},
      {"0xFFFF", kI2Range, ParseStatus::Ok, -1},
      {"0x10000", kI2Range, ParseStatus::OutOfRange, 0},
      {"0x80000005", kColorRange, ParseStatus::Ok, 0x80000005},
      {"4294967295", kColorRange, ParseStatus::Ok, 4294967295},
      {"-1", kColorRange, ParseStatus::Ok, -1},
      {"4294967296", kColorRange, ParseStatus::OutOfRange, 0},
      {"99999999999999999999999", kI4Range, ParseStatus::OutOfRange, 0},
      {"-9223372036854775808", kI4Range, ParseStatus::OutOfRange, 0},
      {"", kI4Range, ParseStatus::NotANumber, 0},
      {"0x", kI4Range, ParseStatus::NotANumber, 0},
      {"12abc", kI4Range, ParseStatus::NotANumber, 0},
      {" 1", kI4Range, ParseStatus::NotANumber, 0},
      {"1.5", kI4Range, ParseStatus::NotANumber, 0},
      {"+7", kI4Range, ParseStatus::Ok, 7},
      {"0", IntegerRange{1, 4096, 4096}, ParseStatus::OutOfRange, 0},
      {"0x0", IntegerRange{1, 4096, 4096}, ParseStatus::OutOfRange, 0},
  };
  for (const Case& c : cases) {
    std::int64_t v = 0;
    EXPECT_EQ(ParseInteger(c.text, c.range, &v), c.status) << c.text;
    // On failure the output is not checked; the zeros in those rows are only fillers.
    if (c.status == ParseStatus::Ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Numbers, DoublesInCSyntaxAndTheirTexts) {
  double d = 0;
  EXPECT_EQ(ParseDouble("42.5", &d), ParseStatus::Ok);
  EXPECT_EQ(d, 42.5);
  EXPECT_EQ(ParseDouble("-1e-3", &d), ParseStatus::Ok);
  EXPECT_EQ(d, -1e-3);
  EXPECT_EQ(ParseDouble("0x1p3", &d), ParseStatus::Ok);
  EXPECT_EQ(d, 8.0);
  EXPECT_EQ(ParseDouble("inf", &d), ParseStatus::Ok);
  EXPECT_TRUE(std::isinf(d) && d > 0);
  EXPECT_EQ(ParseDouble("-inf", &d), ParseStatus::Ok);
  EXPECT_TRUE(std::isinf(d) && d < 0);
  EXPECT_EQ(ParseDouble("nan", &d), ParseStatus::Ok);
  EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(ParseDouble("1e999", &d), ParseStatus::OutOfRange);
  // The whole text is the number: no white space of any kind before it
  // either (the C parser would skip it).
  for (const char* bad : {"", " 1", "1 ", "1,5", "abc", "1e", "\r1", "\v1", "\f1", "\n1"})
    EXPECT_EQ(ParseDouble(bad, &d), ParseStatus::NotANumber) << bad;

  // 17 significant digits identify a double exactly, at the price of showing that 0.1 is not
  // stored exactly; the shortest form stops at the digits needed to read back the same value.
  EXPECT_EQ(FormatDouble17(0.1), "0.10000000000000001");
  EXPECT_EQ(FormatDouble17(42.5), "42.5");
  EXPECT_EQ(FormatDoubleShortest(0.1), "0.1");
  EXPECT_EQ(FormatDoubleShortest(1e300), "1e+300");
  EXPECT_EQ(FormatDoubleShortest(-0.0), "-0");
  EXPECT_EQ(FormatDoubleShortest(NAN), "nan");
  // Includes the smallest subnormal and the largest finite double: neither may be reported as
  // OutOfRange, and the comparison is exact.
  for (double x : {0.1, 1.0 / 3, 5e-324, 1.7976931348623157e308, -123.456}) {
    double back = 0;
    ASSERT_EQ(ParseDouble(FormatDoubleShortest(x), &back), ParseStatus::Ok);
    EXPECT_EQ(back, x);
  }
}

TEST(Values, SetTextsBecomeTheDeclaredOrPrefixedType) {
  const PropertyType i2{true, VT_I2, false}, color{true, VT_UI4, true}, r8{true, VT_R8, false},
      bstr{true, VT_BSTR, false}, boolean{true, VT_BOOL, false};
  Variant v;
  EXPECT_EQ(MakeValue(u"0xFFFF", i2, &v.v), S_OK);
  EXPECT_EQ(v.v.vt, VT_I2);
  EXPECT_EQ(v.v.iVal, -1);
  EXPECT_EQ(MakeValue(u"40000", i2, &v.v), DISP_E_OVERFLOW);
  EXPECT_EQ(MakeValue(u"abc", i2, &v.v), DISP_E_TYPEMISMATCH);
  // The bits go into a signed VT_I4 although the declaration says VT_UI4, so lVal is negative and
  // is cast before comparing.
  EXPECT_EQ(MakeValue(u"0x80000005", color, &v.v), S_OK);
  EXPECT_EQ(v.v.vt, VT_I4);
  EXPECT_EQ(std::uint32_t(v.v.lVal), 0x80000005u);
  EXPECT_EQ(MakeValue(u"nan", r8, &v.v), S_OK);
  EXPECT_TRUE(std::isnan(v.v.dblVal));
  EXPECT_EQ(MakeValue(u"true", boolean, &v.v), S_OK);
  EXPECT_EQ(v.v.boolVal, VARIANT_TRUE);
  VariantClear(&v.v);
  EXPECT_EQ(MakeValue(u"12", bstr, &v.v), S_OK);
  EXPECT_EQ(v.v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.v.bstrVal), u"12");
  VariantClear(&v.v);
  // A prefix names the type, whatever the declaration says.
  EXPECT_EQ(MakeValue(u"bstr:12", i2, &v.v), S_OK);
  EXPECT_EQ(v.v.vt, VT_BSTR);
  VariantClear(&v.v);
  EXPECT_EQ(MakeValue(u"i1:-128", bstr, &v.v), S_OK);
  EXPECT_EQ(v.v.vt, VT_I1);
  EXPECT_EQ(MakeValue(u"i1:128", bstr, &v.v), DISP_E_OVERFLOW);
  EXPECT_EQ(MakeValue(u"r8:2.5", i2, &v.v), S_OK);
  EXPECT_EQ(v.v.vt, VT_R8);
  EXPECT_EQ(MakeValue(u"bool:5", i2, &v.v), S_OK);
  EXPECT_EQ(v.v.vt, VT_BOOL);
  // The raw 5 is kept, not turned into VARIANT_TRUE.
  EXPECT_EQ(v.v.boolVal, 5);

  VARIANT c;
  c.vt = VT_I4;
  c.lVal = 0x00FFFFFF;
  // The second argument chooses the colour form: eight hexadecimal digits rather than decimal.
  EXPECT_EQ(FormatValue(c, true), "0x00FFFFFF");
  EXPECT_EQ(FormatValue(c, false), "16777215");
  c.vt = VT_R8;
  c.dblVal = 0.1;
  EXPECT_EQ(FormatValue(c, false), "0.10000000000000001");
  c.vt = VT_BOOL;
  c.boolVal = VARIANT_FALSE;
  EXPECT_EQ(FormatValue(c, false), "false");
}

}  // namespace

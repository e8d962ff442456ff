// kivhost's texts and file formats: script words, output quoting, the
// property bag's escapes and parsing, numbers, frame patterns, CSV rows,
// the memory stream and atomic writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "container/persist.h"
#include "container/props.h"
#include "container/text.h"
#include "host/script/words.h"
#include "container/values.h"

using namespace kivhost;
using namespace kivcontainer;

namespace {

std::vector<std::u16string> Words(std::string_view line) {
  std::vector<std::u16string> w;
  std::string error;
  EXPECT_TRUE(SplitWords(line, &w, &error)) << line << ": " << error;
  return w;
}

TEST(ScriptWords, BlanksQuotesAndEscapes) {
  EXPECT_EQ(Words("  set r  DeviceName\tx "),
            (std::vector<std::u16string>{u"set", u"r", u"DeviceName", u"x"}));
  EXPECT_EQ(Words(R"(set r DeviceName "a b\n\"c\"\\\t\r")"),
            (std::vector<std::u16string>{u"set", u"r", u"DeviceName", u"a b\n\"c\"\\\t\r"}));
  EXPECT_EQ(Words(R"(x "" "\u00e9\uD83D\uDE00" "é")"),
            (std::vector<std::u16string>{u"x", u"", u"\u00e9\U0001F600", u"\u00e9"}));
  // A lone surrogate is kept as the code unit it names.
  EXPECT_EQ(Words(R"("\uDC00")")[0], std::u16string(1, char16_t(0xDC00)));
  // Quotes inside a plain word are plain characters.
  EXPECT_EQ(Words(R"(a"b)")[0], u"a\"b");
}

TEST(ScriptWords, MalformedLinesAreRefused) {
  for (const char* bad : {R"("open)", R"("bad \q")", R"("\u12")", R"("\uZZZZ")", R"("x"y)",
                          R"("ends with \)"}) {
    std::vector<std::u16string> w;
    std::string error;
    EXPECT_FALSE(SplitWords(bad, &w, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Quoting, GetQuotesStringsWithEscapes) {
  EXPECT_EQ(QuoteString(u"plain"), "\"plain\"");
  EXPECT_EQ(QuoteString(u"a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  EXPECT_EQ(QuoteString(std::u16string(u"\x01\x7F\x85", 3)), R"("\u0001\u007F\u0085")");
  EXPECT_EQ(QuoteString(std::u16string(1, u'\0')), R"("\u0000")");
  EXPECT_EQ(QuoteString(u"\u00e9\U0001F600"), "\"\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_EQ(QuoteString(std::u16string(1, char16_t(0xD800))), R"("\uD800")");
}

TEST(BagText, EscapesRoundTripEveryString) {
  const std::u16string cases[] = {u"", u"plain", u"a\\b", u"line1\nline2\r\n", u"tab\there",
                                  u"=equals=", u"\u00e9\U0001F600",
                                  std::u16string{u'x', char16_t(0xDBFF), u'y'},
                                  std::u16string(3, u'\0')};
  for (const auto& s : cases) {
    const std::string text = BagEscape(s);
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

TEST(BagFile, WritesEntriesInSaveOrderAndReadsThemBackAsText) {
  ComPtr<PropertyBagFile> bag = PropertyBagFile::Create();
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"two\nlines");
  EXPECT_EQ(bag->Write(u"DeviceName", &v), S_OK);
  VariantClear(&v);
  v.vt = VT_I2;
  v.iVal = -3;
  EXPECT_EQ(bag->Write(u"ControlType", &v), S_OK);
  v.vt = VT_I4;
  v.lVal = 16777215;
  EXPECT_EQ(bag->Write(u"ControlButton1ForeColor", &v), S_OK);
  v.vt = VT_R8;
  v.dblVal = 0.1;
  EXPECT_EQ(bag->Write(u"MaxCalibration", &v), S_OK);
  v.dblVal = -INFINITY;
  EXPECT_EQ(bag->Write(u"MinCalibration", &v), S_OK);
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  EXPECT_EQ(bag->Write(u"Flag", &v), S_OK);
  EXPECT_EQ(bag->Serialize(),
            "KivControl property bag\nDeviceName=two\\nlines\nControlType=-3\n"
            "ControlButton1ForeColor=16777215\nMaxCalibration=0.1\nMinCalibration=-inf\nFlag=-1\n");

  ComPtr<PropertyBagFile> back = PropertyBagFile::Create();
  std::string error;
  ASSERT_TRUE(back->Parse(bag->Serialize(), &error)) << error;
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I2;  // the type asked for: the bag still answers with text
  ASSERT_EQ(back->Read(u"controltype", &r, nullptr), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(r.bstrVal), u"-3");
  VariantClear(&r);
  ASSERT_EQ(back->Read(u"DeviceName", &r, nullptr), S_OK);
  EXPECT_EQ(std::u16string(r.bstrVal), u"two\nlines");
  VariantClear(&r);
  EXPECT_EQ(back->Read(u"Missing", &r, nullptr), E_INVALIDARG);
}

TEST(BagFile, MalformedFilesAreRefusedWithTheirLine) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  const Case cases[] = {
      {"", "line 1"},
      {"KivControl property bagX\nA=1\n", "line 1"},
      {"\x89PNG\r\n\x1a\n", "line 1"},
      {"KivControl property bag\nA=1\nno equals sign\n", "line 3"},
      {"KivControl property bag\n=1\n", "line 2"},
      {"KivControl property bag\nA=bad \\x escape\n", "line 2"},
      {"KivControl property bag\nA=1\n\nB=2\n", "line 3"},
      // a name that would not read back once written
      {"KivControl property bag\nA=1\nB\\u003DC=2\n", "line 3"},
  };
  for (const Case& c : cases) {
    ComPtr<PropertyBagFile> bag = PropertyBagFile::Create();
    std::string error;
    EXPECT_FALSE(bag->Parse(c.text, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
  }
  // CRLF line ends, a final line without its line end and a repeated name.
  ComPtr<PropertyBagFile> bag = PropertyBagFile::Create();
  std::string error;
  ASSERT_TRUE(bag->Parse("KivControl property bag\r\nA=1\r\nB=x=y\r\nA=2", &error)) << error;
  ASSERT_EQ(bag->entries().size(), 2u);
  EXPECT_EQ(bag->entries()[0].second, u"2");
  EXPECT_EQ(bag->entries()[1].second, u"x=y");
}

TEST(Numbers, IntegersInDecimalAndHexWithBitPatterns) {
  struct Case {
    const char* text;
    IntegerRange range;
    ParseStatus status;
    std::int64_t value;
  };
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

  EXPECT_EQ(FormatDouble17(0.1), "0.10000000000000001");
  EXPECT_EQ(FormatDouble17(42.5), "42.5");
  EXPECT_EQ(FormatDoubleShortest(0.1), "0.1");
  EXPECT_EQ(FormatDoubleShortest(1e300), "1e+300");
  EXPECT_EQ(FormatDoubleShortest(-0.0), "-0");
  EXPECT_EQ(FormatDoubleShortest(NAN), "nan");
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
  EXPECT_EQ(v.v.boolVal, 5);

  VARIANT c;
  c.vt = VT_I4;
  c.lVal = 0x00FFFFFF;
  EXPECT_EQ(FormatValue(c, true), "0x00FFFFFF");
  EXPECT_EQ(FormatValue(c, false), "16777215");
  c.vt = VT_R8;
  c.dblVal = 0.1;
  EXPECT_EQ(FormatValue(c, false), "0.10000000000000001");
  c.vt = VT_BOOL;
  c.boolVal = VARIANT_FALSE;
  EXPECT_EQ(FormatValue(c, false), "false");
}

TEST(FramePatterns, OnlyOneBoundedIntegerConversion) {
  std::string error;
  auto p = ParseFramePattern("frames/plant-%04d.png", &error);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Format(7), "frames/plant-0007.png");
  EXPECT_EQ(p->Format(123456), "frames/plant-123456.png");
  p = ParseFramePattern("100%%-%d", &error);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Format(3), "100%-3");
  for (const char* bad : {"none.png", "%s.png", "%d-%d.png", "%n", "%x", "%.3d", "%-4d",
                          "%999d", "%021d", "%", "%lld", "%*d"})
    EXPECT_FALSE(ParseFramePattern(bad, &error)) << bad;
}

TEST(CsvRows, CellsWithQuotesAndEmptyOnes) {
  std::vector<std::string> cells;
  std::string error;
  ASSERT_TRUE(SplitCsvRow(R"(1,,"a,b","say ""hi""",)", &cells, &error));
  EXPECT_EQ(cells, (std::vector<std::string>{"1", "", "a,b", "say \"hi\"", ""}));
  EXPECT_FALSE(SplitCsvRow(R"("open,1)", &cells, &error));
  EXPECT_FALSE(SplitCsvRow(R"("a"b,1)", &cells, &error));
}

TEST(MemoryStreamTest, ReadsShortAtTheEndAndSeeksWithinBounds) {
  ComPtr<MemoryStream> s = MemoryStream::Create();
  ULONG n = 0;
  EXPECT_EQ(s->Write("abcdef", 6, &n), S_OK);
  EXPECT_EQ(n, 6u);
  LARGE_INTEGER zero{0};
  EXPECT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  char buf[16] = {};
  EXPECT_EQ(s->Read(buf, 4, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "abcd");
  EXPECT_EQ(s->Read(buf, 16, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "ef");
  EXPECT_EQ(s->Read(buf, 16, &n), S_OK);
  EXPECT_EQ(n, 0u);
  LARGE_INTEGER back{-100};
  EXPECT_EQ(s->Seek(back, STREAM_SEEK_CUR, nullptr), E_INVALIDARG);
  LARGE_INTEGER huge{INT64_MAX};
  EXPECT_EQ(s->Seek(huge, STREAM_SEEK_END, nullptr), E_INVALIDARG);
}

}  // namespace

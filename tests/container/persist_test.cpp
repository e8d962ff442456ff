// The hosting library's property bag file and memory stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "container/persist.h"
#include "container/text.h"
#include "container/values.h"

using namespace kivcontainer;

namespace {

TEST(BagFile, WritesEntriesInSaveOrderAndReadsThemBackAsText) {
  ComPtr<PropertyBagFile> bag = PropertyBagFile::Create();
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"two\nlines");
  EXPECT_EQ(bag->Write(u"DeviceName", &v), S_OK);
  // Frees the string before the variant is reused; the numeric values that follow own nothing and
  // are simply overwritten.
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
  // VARIANT_TRUE is -1, and the bag writes that number, not a word.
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
  // Names match without regard to case: the entry was written as ControlType.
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
  // The value begins after the first equals sign, so B holds x=y. The second A replaces the value
  // in the first entry's place, leaving two entries with A still first.
  ASSERT_TRUE(bag->Parse("KivControl property bag\r\nA=1\r\nB=x=y\r\nA=2", &error)) << error;
  ASSERT_EQ(bag->entries().size(), 2u);
  EXPECT_EQ(bag->entries()[0].second, u"2");
  EXPECT_EQ(bag->entries()[1].second, u"x=y");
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
  // Asks for 16 bytes with two left: a short read is still S_OK, and only n tells how much
  // arrived.
  EXPECT_EQ(s->Read(buf, 16, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "ef");
  EXPECT_EQ(s->Read(buf, 16, &n), S_OK);
  EXPECT_EQ(n, 0u);
  LARGE_INTEGER back{-100};
  EXPECT_EQ(s->Seek(back, STREAM_SEEK_CUR, nullptr), E_INVALIDARG);
  // Counted from the end at 6, this target exceeds a signed 64-bit position and must be refused
  // rather than wrap to a negative one.
  LARGE_INTEGER huge{INT64_MAX};
  EXPECT_EQ(s->Seek(huge, STREAM_SEEK_END, nullptr), E_INVALIDARG);
}

}  // namespace

// GUID text round trips, CoCreateGuid, task memory and UTF-8/16.
#include <gtest/gtest.h>

#include <set>

#include "platform/com/com.h"

namespace {

// Checks GUID text conversion in both directions, GUID creation, and decoding between UTF-8 and
// UTF-16. One constant, parsed from text at compile time, is what the text tests format, parse
// back and compare. The Unicode tests compare whole decoded strings, so they fix how many
// replacement characters come out as well as where they stand. No test changes shared state, so
// their order does not matter.
constexpr GUID kReadout = MakeGuid("{E52BADF3-E382-4B4F-A793-938FD1814013}");

TEST(Guid, TextRoundTrip) {
  OLECHAR buf[39];
  // 38 visible characters plus the NUL make 39, and the return value counts the NUL.
  ASSERT_EQ(StringFromGUID2(kReadout, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{E52BADF3-E382-4B4F-A793-938FD1814013}");
  // One unit short, so the result is 0. The next lines parse buf again, so the refused call must
  // leave the earlier text in place.
  EXPECT_EQ(StringFromGUID2(kReadout, buf, 38), 0);
  CLSID back;
  ASSERT_EQ(CLSIDFromString(buf, &back), S_OK);
  EXPECT_EQ(back, kReadout);
  ASSERT_EQ(CLSIDFromString(u"{e52badf3-e382-4b4f-a793-938fd1814013}", &back), S_OK);
  EXPECT_EQ(back, kReadout);
  IID iid;
  ASSERT_EQ(IIDFromString(buf, &iid), S_OK);
  EXPECT_EQ(iid, kReadout);
  LPOLESTR task = nullptr;
  ASSERT_EQ(StringFromCLSID(kReadout, &task), S_OK);
  EXPECT_EQ(std::u16string(task), std::u16string(buf));
  // StringFromCLSID hands over task memory, which the caller must release with the matching
  // allocator.
  CoTaskMemFree(task);
}

TEST(Guid, MalformedText) {
  const char16_t* bad[] = {u"",
                           u"E52BADF3-E382-4B4F-A793-938FD1814013",
                           u"{E52BADF3-E382-4B4F-A793-938FD181401}",
                           u"{E52BADF3-E382-4B4F-A793-938FD18140133}",
                           u"{E52BADF3xE382-4B4F-A793-938FD1814013}",
                           u"{G52BADF3-E382-4B4F-A793-938FD1814013}",
                           u"{E52BADF3-E382-4B4F-A793-938FD1814013"};
  for (const char16_t* s : bad) {
    CLSID c;
    EXPECT_EQ(CLSIDFromString(s, &c), CO_E_CLASSSTRING) << Utf16ToUtf8(s);
    // A refused text leaves the null GUID behind, so a caller that overlooks the error does not go
    // on with half-parsed fields.
    EXPECT_EQ(c, GUID_NULL);
  }
}

TEST(Guid, CreateGivesVersion4) {
  std::set<std::u16string> seen;
  for (int k = 0; k < 100; ++k) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The version is the top four bits of Data3, and the variant the top two bits of Data4[0],
    // binary 10, hence 0x80 under the mask 0xC0.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(GuidToString(g));
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Utf, RoundTripAndSurrogates) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
  const std::u16string u = Utf8ToUtf16(text);
  // One unit each for the first three characters and two for the last: 1 + 1 + 1 + 2 = 5.
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u[0], u'A');
  EXPECT_EQ(u[1], 0xE9);
  EXPECT_EQ(u[2], 0x20AC);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(u[3], 0xD83D);
  EXPECT_EQ(u[4], 0xDE00);
  EXPECT_EQ(Utf16ToUtf8(u), text);
}

// Malformed UTF-8: one U+FFFD for each maximal part of a sequence that
// could have begun a character; the byte that broke a sequence off starts
// afresh. The host, the bag files and the registry all decode this way.
TEST(Utf, MalformedUtf8BecomesOneReplacementPerMaximalPart) {
  struct Case {
    const char* name;
    std::string_view in;
    std::u16string_view out;
  } cases[] = {
      {"cut three-byte and four-byte sequences", "a\xE2\x82" "b\xF0\x9F", u"a\uFFFDb\uFFFD"},
      {"a byte no character starts with", "a\xFFz", u"a\uFFFDz"},
      {"stray continuation bytes", "\x80\xBF", u"\uFFFD\uFFFD"},
      {"overlong two-byte lead", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead byte beyond F4", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"cut at the end", "\xE2\x82", u"\uFFFD"},
      {"broken by an ASCII byte", "\xF0\x9F\x98" "A", u"\uFFFDA"},
      {"broken by a new lead", "\xE2\xC3\xA9", u"\uFFFD\u00E9"},
      {"highest and lowest edges", "\xF4\x8F\xBF\xBF\xEE\x80\x80", u"\U0010FFFF\uE000"},
      {"embedded NUL", std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
  };
  // In E0 80 AF, E0 must be followed by A0 to BF, so it stands alone as one part and the two stray
  // bytes add one each: three replacements.
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.name;
}

TEST(Utf, LoneSurrogateBecomesReplacementInUtf8) {
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00, 0};
  EXPECT_EQ(Utf16ToUtf8(std::u16string(lone)), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  // Index 1 is the unpaired 0xD800. It comes back unchanged, and the index moves on by one unit,
  // not two.
  std::size_t i = 1;
  EXPECT_EQ(NextCodePointOrSurrogate(lone, 4, i), char32_t(0xD800));  // kept for callers that escape it
  EXPECT_EQ(i, 2u);
}

}  // namespace

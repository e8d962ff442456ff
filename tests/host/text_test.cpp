// kivhost's own texts: script words, frame patterns, CSV rows (the hosting
// library's value texts and files are tested in tests/container/).
#include <gtest/gtest.h>

#include "host/script/words.h"

using namespace kivhost;

namespace {

// A refused line fails the test without stopping it, so the caller still gets whatever SplitWords
// left in w.
std::vector<std::u16string> Words(std::string_view line) {
  std::vector<std::u16string> w;
  std::string error;
  EXPECT_TRUE(SplitWords(line, &w, &error)) << line << ": " << error;
  return w;
}

TEST(ScriptWords, BlanksQuotesAndEscapes) {
  EXPECT_EQ(Words("  set r  DeviceName\tx "),
            (std::vector<std::u16string>{u"set", u"r", u"DeviceName", u"x"}));
  // The raw literal hands the splitter a backslash and an n; the splitter, not the compiler, turns
  // them into a newline.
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
    // Fresh for each case, so a non-empty error can only come from this call.
    std::vector<std::u16string> w;
    std::string error;
    EXPECT_FALSE(SplitWords(bad, &w, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(FramePatterns, OnlyOneBoundedIntegerConversion) {
  std::string error;
  auto p = ParseFramePattern("frames/plant-%04d.png", &error);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Format(7), "frames/plant-0007.png");
  // The width is a minimum: 7 is padded to 0007, but the six digits of 123456 are kept whole.
  EXPECT_EQ(p->Format(123456), "frames/plant-123456.png");
  // "%%" yields a plain percent sign and does not count as the one conversion.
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
  // The comma inside quotes does not split, a doubled quote gives one quote, and the trailing
  // comma adds a fifth, empty cell.
  ASSERT_TRUE(SplitCsvRow(R"(1,,"a,b","say ""hi""",)", &cells, &error));
  EXPECT_EQ(cells, (std::vector<std::string>{"1", "", "a,b", "say \"hi\"", ""}));
  EXPECT_FALSE(SplitCsvRow(R"("open,1)", &cells, &error));
  EXPECT_FALSE(SplitCsvRow(R"("a"b,1)", &cells, &error));
}

}  // namespace

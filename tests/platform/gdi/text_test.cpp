// Text: monospace cells of exactly the requested width and height,
// alignment, vertical centring, clipping, opaque backgrounds, single-line
// mode, long texts, the font fallback and the caches.
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/testing/testing.h"
#include "tests/platform/gdi/fixture.h"

namespace {

class Text : public DibTest {
 protected:
  // A font as the module makes them: "Courier New" unless told otherwise.
  HFONT font(int height, int width, int weight = FW_NORMAL, const char16_t* face = u"Courier New") {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    lf.lfPitchAndFamily = 0x20;
    std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * 2);
    return CreateFontIndirectW(&lf);
  }
  void useFont(int height, int width, int weight = FW_NORMAL) {
    SelectObject(dc_, made(font(height, width, weight)));
  }
  void SetUp() override {
    DibTest::SetUp();
    SetTextColor(dc_, kWhite);
    SetBkMode(dc_, TRANSPARENT);
    useFont(16, 8);
  }
  int draw(const char16_t* s, RECT r, UINT format) { return DrawTextW(dc_, s, -1, &r, format); }
  // Columns holding any lit (white) pixel.
  std::vector<int> litColumns() const {
    std::vector<int> cols;
    for (int x = 0; x < kWidth; ++x)
      for (int y = 0; y < kHeight; ++y)
        if (px(x, y) == kWhite) {
          cols.push_back(x);
          break;
        }
    return cols;
  }
  int lit() const {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) n += px(x, y) == kWhite;
    return n;
  }
  // The picture shifted right by dx and down by dy equals `other`.
  bool shiftedBy(const std::vector<std::uint32_t>& from, int dx, int dy) const {
    const auto now = pixels();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int sx = x - dx, sy = y - dy;
        const std::uint32_t want =
            sx >= 0 && sx < kWidth && sy >= 0 && sy < kHeight ? from[size_t(sy) * kWidth + size_t(sx)] : 0;
        if (now[size_t(y) * kWidth + size_t(x)] != want) return false;
      }
    return true;
  }
};

TEST_F(Text, EveryGlyphAdvancesExactlyTheCharacterWidth) {
  EXPECT_EQ(draw(u"MMMM", {0, 0, 40, 30}, DT_LEFT | DT_SINGLELINE), 16);
  ASSERT_GT(lit(), 20);
  const auto cols = litColumns();
  EXPECT_LT(cols.back(), 32);  // four cells of 8
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(px(x, y), px(x + 8, y)) << x << "," << y;
  SIZE extent{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc_, u"MMMM", 4, &extent));
  EXPECT_EQ(extent.cx, 32);
  EXPECT_EQ(extent.cy, 16);
  TEXTMETRICW tm{};
  EXPECT_TRUE(GetTextMetricsW(dc_, &tm));
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(tm.tmAveCharWidth, 8);
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, 16);
}

TEST_F(Text, CellSizesOfTheModulesFonts) {
  const struct {
    int h, w, weight;
  } fonts[] = {{16, 8, 400}, {32, 8, 400}, {32, 16, 700}, {-32, 16, 700}};
  for (const auto& f : fonts) {
    SelectObject(dc_, made(font(f.h, f.w, f.weight)));
    SIZE s{};
    GetTextExtentPoint32W(dc_, u"-12.5", 5, &s);
    EXPECT_EQ(s.cx, 5 * f.w);
    EXPECT_EQ(s.cy, std::abs(f.h));
    // The glyphs stay inside their cells' rows.
    fill(kBlack);
    draw(u"Hgjq|", {0, 0, 40, 30}, DT_LEFT | DT_SINGLELINE);
    for (int y = std::abs(f.h); y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) ASSERT_NE(px(x, y), kWhite) << f.h << " row " << y;
  }
  // Width 0: the face's own width at that height, about half of it for a
  // monospace face.
  SelectObject(dc_, made(font(32, 0)));
  SIZE s{};
  GetTextExtentPoint32W(dc_, u"M", 1, &s);
  EXPECT_GE(s.cx, 14);
  EXPECT_LE(s.cx, 20);
}

TEST_F(Text, BoldDrawsHeavierStrokes) {
  useFont(32, 16, FW_NORMAL);
  draw(u"88", {0, 0, 40, 30}, DT_LEFT | DT_SINGLELINE);
  const int normal = lit();
  fill(kBlack);
  useFont(32, 16, FW_BOLD);
  draw(u"88", {0, 0, 40, 30}, DT_LEFT | DT_SINGLELINE);
  EXPECT_GT(lit(), normal * 5 / 4);
}

TEST_F(Text, HorizontalAlignment) {
  draw(u"MM", {0, 0, 40, 16}, DT_LEFT | DT_SINGLELINE);
  const auto left = pixels();
  fill(kBlack);
  draw(u"MM", {0, 0, 40, 16}, DT_CENTER | DT_SINGLELINE);
  EXPECT_TRUE(shiftedBy(left, 12, 0));  // (40 − 16) / 2
  fill(kBlack);
  draw(u"MM", {0, 0, 40, 16}, DT_RIGHT | DT_SINGLELINE);
  EXPECT_TRUE(shiftedBy(left, 24, 0));
  fill(kBlack);
  draw(u"MM", {0, 0, 39, 16}, DT_CENTER | DT_SINGLELINE);
  EXPECT_TRUE(shiftedBy(left, 11, 0));  // 23 / 2, toward zero
}

// The opaque background shows the line's cells: n × width by the cell height.
TEST_F(Text, OpaqueBackgroundFillsTheTextCells) {
  SetBkMode(dc_, OPAQUE);
  SetBkColor(dc_, kBlue);
  draw(u"AB", {2, 3, 38, 28}, DT_LEFT | DT_SINGLELINE);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool cell = x >= 2 && x < 18 && y >= 3 && y < 19;
      const COLORREF c = px(x, y);
      if (cell) {
        ASSERT_TRUE(c == kBlue || c == kWhite) << x << "," << y;
      } else {
        ASSERT_EQ(c, kBlack) << x << "," << y;
      }
    }
  EXPECT_GT(lit(), 10);
}

TEST_F(Text, TransparentModeDrawsOnlyGlyphPixels) {
  fill(kGreen);
  draw(u"AB", {2, 3, 38, 28}, DT_LEFT | DT_SINGLELINE);
  int other = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) other += px(x, y) != kGreen && px(x, y) != kWhite;
  EXPECT_EQ(other, 0);
  EXPECT_GT(lit(), 10);
}

TEST_F(Text, VerticalCentring) {
  SetBkMode(dc_, OPAQUE);
  SetBkColor(dc_, kBlue);
  // top = rect.top + (rect height − cell height) / 2, toward zero, also when
  // the rectangle is shorter than the cell (shown without clipping).
  const struct {
    RECT r;
    int top;
  } cases[] = {{{0, 0, 40, 30}, 7}, {{0, 2, 40, 21}, 3}, {{0, 10, 40, 21}, 8}, {{0, 10, 40, 10}, 2}};
  for (const auto& c : cases) {
    fill(kBlack);
    const int h = draw(u" ", c.r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
    EXPECT_EQ(h, 16);
    int first = -1, last = -1;
    for (int y = 0; y < kHeight; ++y)
      if (px(0, y) == kBlue) {
        if (first < 0) first = y;
        last = y;
      }
    EXPECT_EQ(first, std::max(c.top, 0)) << c.r.top << ".." << c.r.bottom;
    EXPECT_EQ(last, std::min(c.top + 15, kHeight - 1)) << c.r.top << ".." << c.r.bottom;
  }
}

TEST_F(Text, ClippedToTheRectangleUnlessNoClip) {
  SetBkMode(dc_, OPAQUE);
  SetBkColor(dc_, kBlue);
  const RECT r{5, 4, 21, 12};
  draw(u"WWWWWW", r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      if (!in) {
        ASSERT_EQ(px(x, y), kBlack) << x << "," << y;
      }
    }
  fill(kBlack);
  draw(u"WWWWWW", r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
  EXPECT_EQ(px(0, 4), kBlue);  // the cells run past the rectangle on both sides
  EXPECT_EQ(px(30, 4), kBlue);
}

TEST_F(Text, SingleLineKeepsLineBreaksOnTheLine) {
  // Each break takes a cell and shows nothing, like a space.
  EXPECT_EQ(draw(u"A\r\nB", {0, 0, 40, 30}, DT_LEFT | DT_SINGLELINE), 16);
  const auto breaks = pixels();
  fill(kBlack);
  draw(u"A  B", {0, 0, 40, 30}, DT_LEFT | DT_SINGLELINE);
  EXPECT_EQ(pixels(), breaks);
  SIZE s{};
  GetTextExtentPoint32W(dc_, u"A\r\nB", 4, &s);
  EXPECT_EQ(s.cx, 32);
  // Without single-line mode the breaks do start new lines.
  fill(kBlack);
  EXPECT_EQ(draw(u"A\r\nB", {0, 0, 40, 30}, DT_LEFT), 32);
  const auto two = pixels();
  fill(kBlack);
  draw(u"A", {0, 0, 40, 30}, DT_LEFT);
  draw(u"B", {0, 16, 40, 30}, DT_LEFT);
  EXPECT_EQ(pixels(), two);
}

TEST_F(Text, CountLimitsTheText) {
  RECT r{0, 0, 40, 30};
  DrawTextW(dc_, u"MMMM", 2, &r, DT_LEFT | DT_SINGLELINE);
  EXPECT_LT(litColumns().back(), 16);
  EXPECT_EQ(DrawTextW(dc_, nullptr, -1, &r, 0), 0);
  EXPECT_EQ(DrawTextW(dc_, u"x", -1, nullptr, 0), 0);
}

// A text of millions of characters costs what is visible, whatever the
// alignment.
TEST_F(Text, HugeTextCostsOnlyWhatFits) {
  std::u16string huge(20'000'000, u'8');
  const auto before = GetFontCacheStats();
  const auto start = std::chrono::steady_clock::now();
  for (UINT align : {DT_LEFT, DT_CENTER, DT_RIGHT}) {
    RECT r{0, 0, 40, 30};
    SetBkMode(dc_, align == DT_CENTER ? OPAQUE : TRANSPARENT);
    EXPECT_EQ(DrawTextW(dc_, huge.c_str(), int(huge.size()), &r, align | DT_VCENTER | DT_SINGLELINE), 16);
  }
  // One pass over the characters, no glyph work for what is not visible:
  // well under a second even in a sanitizer build (laying out every glyph
  // would take many seconds).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_LE(GetFontCacheStats().glyph_renders - before.glyph_renders, 1u);
  EXPECT_GT(lit(), 0);
}

TEST_F(Text, AFontPerTextBoxCostsNoReopeningOrRerendering) {
  auto box = [&] {
    HFONT f = font(32, 16, FW_BOLD);
    HGDIOBJ old = SelectObject(dc_, f);
    draw(u"-0.125", {0, 0, 40, 30}, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc_, old);
    EXPECT_TRUE(DeleteObject(f));
  };
  box();
  const auto warm = GetFontCacheStats();
  for (int i = 0; i < 50; ++i) box();
  const auto after = GetFontCacheStats();
  EXPECT_EQ(after.face_opens, warm.face_opens);
  EXPECT_EQ(after.glyph_renders, warm.glyph_renders);
  EXPECT_LE(after.faces, 16u);
  EXPECT_LE(after.glyphs, 4096u);
}

// Fonts made and deleted one after another take the sized face of an equal
// font made before; one that differs in any of height, width, weight,
// slant or face must still draw its own glyphs, whichever came first.
TEST_F(Text, EachFontDrawsItsOwnFaceWhateverWasMadeBefore) {
  struct Variant {
    int height, width, weight;
    bool italic;
    const char16_t* face;
  };
  const Variant variants[] = {{16, 8, FW_NORMAL, false, u"Courier New"}, {24, 8, FW_NORMAL, false, u"Courier New"},
                              {16, 12, FW_NORMAL, false, u"Courier New"}, {16, 8, FW_BOLD, false, u"Courier New"},
                              {16, 8, FW_NORMAL, true, u"Courier New"},   {16, 8, FW_NORMAL, false, u"Arial"}};
  auto picture = [&](const Variant& v) {
    fill(kBlack);
    LOGFONTW lf{};
    lf.lfHeight = v.height;
    lf.lfWidth = v.width;
    lf.lfWeight = v.weight;
    lf.lfItalic = v.italic;
    std::memcpy(lf.lfFaceName, v.face, (std::char_traits<char16_t>::length(v.face) + 1) * 2);
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc_, f);
    draw(u"Wg8", {0, 0, kWidth, kHeight}, DT_LEFT | DT_SINGLELINE);
    SelectObject(dc_, old);
    DeleteObject(f);
    return pixels();
  };
  const auto first = picture(variants[0]);
  for (std::size_t i = 1; i < std::size(variants); ++i) {
    const auto other = picture(variants[i]);
    EXPECT_NE(other, first) << "variant " << i;
    EXPECT_EQ(picture(variants[0]), first) << "after variant " << i;
    EXPECT_EQ(picture(variants[i]), other) << "variant " << i << " again";
  }
}

TEST_F(Text, AMissingFaceFallsBackAndSaysSoOnce) {
  SelectObject(dc_, made(font(16, 8, FW_NORMAL, u"No Such Face Kiv")));
  testing::internal::CaptureStderr();
  draw(u"MM", {0, 0, 40, 30}, DT_LEFT | DT_SINGLELINE);
  draw(u"MM", {0, 0, 40, 30}, DT_LEFT | DT_SINGLELINE);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("\"No Such Face Kiv\" not found; using"), std::string::npos) << said;
  EXPECT_EQ(said.find("not found", said.find("not found") + 1), std::string::npos) << said;
  EXPECT_GT(lit(), 10);  // still drawn, in the same cells
  EXPECT_LT(litColumns().back(), 16);
}

TEST_F(Text, ExtremeRectanglesAndFontSizesClip) {
  SetBkMode(dc_, OPAQUE);
  SetBkColor(dc_, kBlue);
  for (UINT align : {DT_LEFT, DT_CENTER, DT_RIGHT}) {
    for (RECT r : {RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, RECT{INT_MAX, INT_MAX, INT_MIN, INT_MIN},
                   RECT{INT_MIN, 0, INT_MIN, 30}}) {
      DrawTextW(dc_, u"12.5", -1, &r, align | DT_VCENTER | DT_SINGLELINE);
      DrawTextW(dc_, u"12.5", -1, &r, align | DT_NOCLIP);
    }
  }
  // Centred in the whole plane the cells lie about the origin: x −17..14, y −9..6.
  EXPECT_NE(px(0, 0), kBlack);
  EXPECT_NE(px(14, 6), kBlack);
  EXPECT_EQ(px(15, 6), kBlack);
  EXPECT_EQ(px(14, 7), kBlack);
  for (int h : {INT_MIN, INT_MAX, 100000}) {
    SelectObject(dc_, made(font(h, h)));
    RECT r{0, 0, 40, 30};
    DrawTextW(dc_, u"8", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SIZE s{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc_, u"88", 2, &s));
    EXPECT_GT(s.cx, 0);
  }
}

TEST_F(Text, SurrogatePairsTakeOneCell) {
  SIZE s{};
  GetTextExtentPoint32W(dc_, u"a\U0001F600b", -1, &s);
  EXPECT_EQ(s.cx, 24);
  GetTextExtentPoint32W(dc_, u"a\xD800" u"b", 3, &s);  // a lone half still takes its cell
  EXPECT_EQ(s.cx, 24);
}

}  // namespace

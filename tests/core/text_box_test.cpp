// The text-box renderer: colours, background, flags and fonts, and the
// cutting of long texts, which must never change the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>

#include "core/fonts.h"
#include "core/render.h"
#include "tests/core/canvas.h"

namespace kiv {
namespace {

using test::Canvas;

// The lowest byte of a COLORREF is red and the next one green.
constexpr COLORREF kRed = 0x000000FF;
constexpr COLORREF kGreen = 0x0000FF00;

// The colours are signed because a negative value has a meaning of its own: white for the text and
// no fill for the background. The default background is therefore transparent and the default text
// black.
void TextBox(Canvas& canvas, const std::u16string& text, const RECT& box, int alignment = kAlignLeft,
             int fontType = 0, std::int32_t textColor = 0, std::int32_t backColor = -1) {
  DrawTextBox(text.data(), int(text.size()), alignment, fontType, textColor, backColor, canvas.dc(), box);
}

// Any negative value selects the special case, not just -1, as the INT_MIN rows show. Zero is an
// ordinary colour: a background of 0 is an opaque black fill.
TEST(TextBox, ColoursAndBackground) {
  struct Case {
    std::int32_t textColor, backColor;
    const char* color;
    const char* background;  // the fill's colour too, when opaque
  };
  const Case cases[] = {
      {0x000000FF, 0x0000FF00, "0x000000FF", "0x0000FF00"},
      {0x00FF0000, 0, "0x00FF0000", "0x00000000"},
      {-1, -1, "0x00FFFFFF", "transparent"},
      {INT_MIN, 0x00FFFFFF, "0x00FFFFFF", "0x00FFFFFF"},
      {0, INT_MIN, "0x00000000", "transparent"},
  };
  for (const Case& c : cases) {
    Canvas canvas(60, 20);
    TextBox(canvas, u"42", {2, 2, 50, 18}, kAlignRight, 0, c.textColor, c.backColor);
    const auto text = canvas.Ops("DrawText");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0]["color"], c.color);
    EXPECT_EQ(text[0]["background"], c.background);
    const auto fills = canvas.Ops("FillRect");
    // A transparent box must not fill at all. An opaque one fills its whole box once, in the same
    // colour that is set behind the glyphs.
    if (c.backColor < 0) {
      EXPECT_TRUE(fills.empty());
    } else {
      ASSERT_EQ(fills.size(), 1u);
      EXPECT_EQ(fills[0]["color"], c.background);
      EXPECT_EQ(fills[0]["rect"], (std::vector<int>{2, 2, 50, 18}));
    }
  }
}

TEST(TextBox, NegativeColoursDrawWhiteTextOnTheExistingBackground) {
  Canvas canvas(60, 20);
  canvas.Clear(kRed);
  TextBox(canvas, u"HI", {0, 0, 40, 20}, kAlignLeft, 0, -1, -1);
  const int white = canvas.Count({0, 0, 40, 20}, kWhite);
  EXPECT_GT(white, 10);
  // The two counts must add up to all 800 pixels, so the glyphs have no blended edge colours and
  // leave the red between their strokes untouched.
  EXPECT_EQ(white + canvas.Count({0, 0, 40, 20}, kRed), 40 * 20);  // nothing but text and background
}

TEST(TextBox, OpaqueBackgroundFillsTheBoxOnly) {
  Canvas canvas(60, 20);
  canvas.Clear(kRed);
  TextBox(canvas, u"8", {10, 2, 50, 18}, kAlignCentre, 0, 0x00000000, kGreen);
  const int black = canvas.Count({10, 2, 50, 18}, kBlack);
  EXPECT_GT(black, 5);
  // The box is 40 × 16 = 640 pixels, each either text or background. The other 1200 - 640 = 560
  // pixels of the canvas must keep their red.
  EXPECT_EQ(black + canvas.Count({10, 2, 50, 18}, kGreen), 40 * 16);
  EXPECT_EQ(canvas.Count({0, 0, 60, 20}, kRed), 60 * 20 - 40 * 16);
}

// The alignment constant is used directly as a DrawText flag and combined with 0x24, DT_VCENTER
// and DT_SINGLELINE. Line breaks are passed on unchanged, unlike in a panel title, where they
// split or vanish.
TEST(TextBox, FlagsAreAlignmentVerticalCentreSingleLine) {
  for (int alignment : {kAlignLeft, kAlignCentre, kAlignRight}) {
    Canvas canvas(60, 20);
    TextBox(canvas, u"a\r\nb", {0, 0, 60, 20}, alignment);
    ASSERT_EQ(canvas.Texts(), (std::vector<std::string>{"a\r\nb"}));
    EXPECT_EQ(canvas.Ops("DrawText")[0]["format"], alignment | 0x24);
  }
}

// Only types 2 and 3 differ from the 16 × 8 regular font; negative and unknown types fall back to
// it. Type 2 doubles the height alone, while type 3 doubles both measures and is bold, so it
// halves the number of characters that fit.
TEST(TextBox, FontTypeChoosesTheFont) {
  struct Case {
    int fontType, height, width, weight;
  };
  const Case cases[] = {{0, 16, 8, 400}, {1, 16, 8, 400},  {2, 32, 8, 400},
                        {3, 32, 16, 700}, {4, 16, 8, 400}, {-3, 16, 8, 400},
                        {32767, 16, 8, 400}, {INT_MIN, 16, 8, 400}};
  for (const Case& c : cases) {
    Canvas canvas(60, 40);
    TextBox(canvas, u"x", {0, 0, 60, 40}, kAlignLeft, c.fontType);
    const nlohmann::json font = canvas.Ops("DrawText").at(0)["font"];
    EXPECT_EQ(font["face"], "Courier New") << c.fontType;
    EXPECT_EQ(font["height"], c.height) << c.fontType;
    EXPECT_EQ(font["width"], c.width) << c.fontType;
    EXPECT_EQ(font["weight"], c.weight) << c.fontType;
  }
  const LOGFONTW font = FontFor(3);
  EXPECT_EQ(font.lfPitchAndFamily, 0x20);
  // The fields are joined with OR, so the result is zero only if each of them is zero.
  EXPECT_EQ(font.lfEscapement | font.lfOrientation | font.lfItalic | font.lfUnderline |
                font.lfStrikeOut | font.lfCharSet | font.lfOutPrecision | font.lfClipPrecision |
                font.lfQuality,
            0);
}

// The context starts transparent and the box is drawn opaque with the large font, so the
// background mode, both colours and the font all have to be put back.
TEST(TextBox, RestoresTheContext) {
  Canvas canvas(60, 20);
  const HDC dc = canvas.dc();
  const HGDIOBJ brush = GetCurrentObject(dc, OBJ_BRUSH), font = GetCurrentObject(dc, OBJ_FONT);
  SetTextColor(dc, 0x00010203);
  SetBkColor(dc, 0x00040506);
  SetBkMode(dc, TRANSPARENT);
  TextBox(canvas, u"7", {0, 0, 60, 20}, kAlignLeft, 3, -1, 0x00FFFFFF);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font);
  EXPECT_EQ(GetTextColor(dc), 0x00010203u);
  EXPECT_EQ(GetBkColor(dc), 0x00040506u);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
}

// The same text drawn straight through the platform, uncut.
void DrawUncut(Canvas& canvas, const std::u16string& text, const RECT& box, int alignment,
               int fontType, std::int32_t backColor) {
  const HDC dc = canvas.dc();
  SetTextColor(dc, kWhite);
  const LOGFONTW description = FontFor(fontType);
  const HFONT font = CreateFontIndirectW(&description);
  // The previous font is kept so that it can be selected again before the new one is deleted; GDI
  // objects must not be deleted while a context still has them selected.
  const HGDIOBJ previousFont = SelectObject(dc, font);
  // DrawTextW and FillRect take a pointer to the rectangle, and DrawTextW's is not const, so a
  // copy is passed.
  RECT r = box;
  if (backColor >= 0) {
    const HBRUSH brush = CreateSolidBrush(COLORREF(backColor));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    SetBkColor(dc, COLORREF(backColor));
    SetBkMode(dc, OPAQUE);
  } else {
    SetBkMode(dc, TRANSPARENT);
  }
  DrawTextW(dc, text.data(), int(text.size()), &r, UINT(alignment) | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, previousFont);
  DeleteObject(font);
}

// The canvases must be the same size, because the index runs over the first one's pixels and is
// used for both.
int Differences(const Canvas& a, const Canvas& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.pixels().pixels.size(); ++i) n += a.pixels().pixels[i] != b.pixels().pixels[i];
  return n;
}

// The renderer's cut text is compared pixel by pixel with the full text drawn by the platform. The
// repeating digits make a shift by one character visible. With centring, dropping one character
// too many on one side would move the text by half a character, 4 pixels in the small font.
TEST(TextBox, CuttingLongTextsNeverChangesThePicture) {
  std::u16string digits;
  for (int i = 0; i < 40; ++i) digits += u"0123456789";
  const std::u16string texts[] = {
      digits,
      digits.substr(0, 21),
      u"W" + digits + u"M",
      u"\U0001D11E\U0001F600ab" + digits + u"\U0001F600\U0001D11E",  // surrogate pairs at both ends
      u"\xD800" + digits + u"\xDC00",                                  // lone surrogates
      u"line\r\nbreaks\n" + digits + u"\r\n",
  };
  // The widths lie on and around multiples of 8 and 16, the two character widths, where a
  // character that is partly visible is most easily lost.
  const int widths[] = {1, 7, 8, 9, 15, 16, 17, 47, 48, 49, 100, 101};
  for (const std::u16string& text : texts)
    for (int width : widths)
      for (int alignment : {kAlignLeft, kAlignCentre, kAlignRight})
        for (int fontType : {0, 3})
          for (std::int32_t backColor : {-1, 0x00FF0000}) {
            // At -23 the box starts left of the canvas, so the cut has to follow the box and not
            // the visible part. Boxes up to 17 wide then lie wholly outside it.
            for (int left : {5, -23}) {
              const RECT box{left, 2, left + width, 34};
              // Not recorded: a lone surrogate has no place in a JSON string.
              Canvas cut(130, 36, Canvas::Log::kNotRecorded), uncut(130, 36, Canvas::Log::kNotRecorded);
              cut.Clear(kRed);
              uncut.Clear(kRed);
              TextBox(cut, text, box, alignment, fontType, -1, backColor);
              DrawUncut(uncut, text, box, alignment, fontType, backColor);
              ASSERT_EQ(Differences(cut, uncut), 0)
                  << "text of " << text.size() << " width " << width << " alignment " << alignment
                  << " font " << fontType << " back " << backColor << " left " << left;
            }
          }
}

// Time and the text handed on must depend on the box, not on the five million characters,
// whichever end or middle part the alignment shows.
TEST(TextBox, VeryLongTextCostsWhatFits) {
  const std::u16string text(5'000'000, u'x');
  for (int alignment : {kAlignLeft, kAlignCentre, kAlignRight}) {
    Canvas canvas(120, 20);
    const auto start = std::chrono::steady_clock::now();
    TextBox(canvas, text, {0, 0, 100, 20}, alignment);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50)) << alignment;
    const std::string handed = canvas.Texts().at(0);
    EXPECT_LE(handed.size(), 100u / 8 + 4) << alignment;
    // 100 / 8 is 12 whole characters with 4 pixels left over, so at least 13 are needed to fill
    // the box. Fewer would leave a gap where the full text shows part of a character.
    EXPECT_GE(handed.size(), 100u / 8 + 1) << alignment;
  }
}

// A length of -1 reads up to the NUL, and a null pointer with length 0 is an empty text. No
// character fits an inverted box, so its text is cut to nothing, but DrawText is still called each
// time.
TEST(TextBox, EmptyAndNulTerminatedTexts) {
  Canvas canvas(60, 20);
  DrawTextBox(u"abc", -1, kAlignLeft, 0, 0, -1, canvas.dc(), {0, 0, 60, 20});
  DrawTextBox(nullptr, 0, kAlignLeft, 0, 0, -1, canvas.dc(), {0, 0, 60, 20});
  DrawTextBox(u"abc", 3, kAlignLeft, 0, 0, -1, canvas.dc(), {10, 0, 0, 20});  // inverted box
  EXPECT_EQ(canvas.Texts(), (std::vector<std::string>{"abc", "", ""}));
}

TEST(Placeholder, IsAStockGreyFill) {
  Canvas canvas(20, 10);
  DrawPlaceholder(canvas.dc(), {2, 3, 12, 8});
  EXPECT_EQ(canvas.Count({0, 0, 20, 10}, 0x00808080), 10 * 5);
  // Both counts are 50, so the fill covers its box completely and puts nothing outside it.
  EXPECT_EQ(canvas.Count({2, 3, 12, 8}, 0x00808080), 10 * 5);
  ASSERT_EQ(canvas.Ops("FillRect").size(), 1u);
  EXPECT_EQ(canvas.Ops("FillRect")[0]["color"], "0x00808080");
}

TEST(Frame, FourOnePixelFillsAndAFailedFillStops) {
  Canvas canvas(20, 10);
  EXPECT_TRUE(DrawFrame(canvas.dc(), {2, 1, 12, 8}, HBRUSH(GetStockObject(WHITE_BRUSH))));
  // Two rows of 10 and two columns of 7 - 2 = 5 pixels give 30, with the corners counted once.
  EXPECT_EQ(canvas.Count({0, 0, 20, 10}, kWhite), 2 * 10 + 2 * 5);
  EXPECT_EQ(canvas.Count({3, 2, 11, 7}, kWhite), 0);
  // A null brush or a null context makes the fill fail, and DrawFrame reports that as false. Edges
  // far outside the canvas are no failure: the last call shows nothing but still succeeds.
  EXPECT_FALSE(DrawFrame(canvas.dc(), {2, 1, 12, 8}, nullptr));
  EXPECT_FALSE(DrawFrame(nullptr, {2, 1, 12, 8}, HBRUSH(GetStockObject(WHITE_BRUSH))));
  EXPECT_TRUE(DrawFrame(canvas.dc(), {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, HBRUSH(GetStockObject(BLACK_BRUSH))));
}

}  // namespace
}  // namespace kiv

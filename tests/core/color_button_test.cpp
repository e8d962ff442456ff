// The colour swatch drawn pixel for pixel: the raised two-ring frame, the
// pressed one-ring look, the focus mark and the caption, for face 0x000000FF.
#include <gtest/gtest.h>

#include "core/kiv_colorbutton.h"
#include "tests/core/canvas.h"

namespace kiv {
namespace {

using test::Canvas;

constexpr COLORREF kRed = 0x000000FF;
constexpr COLORREF kText = 0x00010101;
constexpr COLORREF kDisabledText = 0x00808080;
constexpr RECT kSwatch{5, 5, 33, 25};  // 28 × 20, as a page's swatch
constexpr COLORREF kInvertedRed = 0x00FFFF00;

void Draw(Canvas& c, UINT state, const CString& caption = CString()) {
  c.Clear(0x00C0C0C0);
  DrawColorSwatch(c.dc(), kSwatch, state, caption, kText, kRed, kDisabledText, 2);
}

// The bevel's rings from the outside in: top and left, bottom and right.
struct Ring {
  int inset;
  COLORREF topLeft, bottomRight;
};

void ExpectRing(const Canvas& c, const Ring& ring) {
  const int l = kSwatch.left + ring.inset, t = kSwatch.top + ring.inset;
  const int r = kSwatch.right - 1 - ring.inset, b = kSwatch.bottom - 1 - ring.inset;
  for (int x = l; x <= r; ++x) EXPECT_EQ(c.at(x, t), ring.topLeft) << "top, x " << x;
  for (int y = t; y < b; ++y) EXPECT_EQ(c.at(l, y), ring.topLeft) << "left, y " << y;
  for (int x = l + 1; x <= r; ++x) EXPECT_EQ(c.at(x, b), ring.bottomRight) << "bottom, x " << x;
  for (int y = t + 1; y <= b; ++y) EXPECT_EQ(c.at(r, y), ring.bottomRight) << "right, y " << y;
}

TEST(ColorSwatch, RaisedLookHasTwoRingsAroundTheFace) {
  Canvas c(40, 30, Canvas::Log::kNotRecorded);
  Draw(c, 0);
  ExpectRing(c, {0, 0x00FFFFFF, 0x007F7F7F});
  ExpectRing(c, {1, 0x00DFDFDF, 0x00555555});
  EXPECT_EQ(c.Count(RECT{7, 7, 31, 23}, kRed), 24 * 16);
  // Nothing outside the item.
  EXPECT_EQ(c.at(4, 4), 0x00C0C0C0u);
  EXPECT_EQ(c.at(33, 25), 0x00C0C0C0u);
  // The bottom-left corner belongs to the left line, the top-right one to the top line.
  EXPECT_EQ(c.at(5, 24), 0x00FFFFFFu);
  EXPECT_EQ(c.at(32, 5), 0x00FFFFFFu);
}

TEST(ColorSwatch, FocusDrawsADottedRectangleFourPixelsInside) {
  Canvas c(40, 30, Canvas::Log::kRecorded);
  Draw(c, ODS_FOCUS);
  ExpectRing(c, {0, 0x00FFFFFF, 0x007F7F7F});
  ExpectRing(c, {1, 0x00DFDFDF, 0x00555555});
  const auto focus = c.Ops("DrawFocusRect");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0]["rect"], nlohmann::json({9, 9, 29, 21}));
  // Dotted: along the top edge every other pixel is the inverted face.
  int inverted = 0;
  for (int x = 9; x < 29; ++x) inverted += c.at(x, 9) == kInvertedRed;
  EXPECT_EQ(inverted, 10);
  EXPECT_EQ(c.at(9, 9), kInvertedRed);
  EXPECT_EQ(c.at(10, 9), kRed);
  // Inside the mark the face is untouched.
  EXPECT_EQ(c.Count(RECT{10, 10, 28, 20}, kRed), 18 * 10);
}

TEST(ColorSwatch, PressedWithFocusHasOneGreyAndWhiteRing) {
  Canvas c(40, 30, Canvas::Log::kRecorded);
  Draw(c, ODS_FOCUS | ODS_SELECTED);
  ExpectRing(c, {0, 0x00808080, 0x00FFFFFF});
  // The second ring is gone: the face reaches the frame.
  EXPECT_EQ(c.at(6, 6), kRed);
  EXPECT_EQ(c.at(31, 23), kRed);
  // The focus mark is drawn again over the new face, so it shows once.
  EXPECT_EQ(c.Ops("DrawFocusRect").size(), 2u);
  EXPECT_EQ(c.at(9, 9), kInvertedRed);
  EXPECT_EQ(c.at(10, 9), kRed);
}

TEST(ColorSwatch, PressedWithoutFocusLooksReleased) {
  Canvas pressed(40, 30, Canvas::Log::kNotRecorded);
  Canvas released(40, 30, Canvas::Log::kNotRecorded);
  Draw(pressed, ODS_SELECTED);
  Draw(released, 0);
  EXPECT_EQ(pressed.pixels().pixels, released.pixels().pixels);
}

// The bounding box of the caption's pixels.
RECT Ink(const Canvas& c, COLORREF color) {
  RECT box{1000, 1000, -1, -1};
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.at(x, y) == color) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  return box;
}

TEST(ColorSwatch, CaptionIsCentredAndMovesOnePixelWhenPressed) {
  Canvas normal(40, 30, Canvas::Log::kRecorded);
  Draw(normal, ODS_FOCUS, u"Red");
  const auto texts = normal.Ops("DrawText");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["text"], "Red");
  EXPECT_EQ(texts[0]["format"], int(DT_CENTER | DT_VCENTER | DT_SINGLELINE));
  EXPECT_EQ(texts[0]["color"], "0x00010101");
  EXPECT_EQ(texts[0]["background"], "transparent");
  const RECT ink = Ink(normal, kText);
  ASSERT_LT(ink.left, ink.right);
  // Centred: as much face on the left as on the right, within a pixel.
  EXPECT_LE(std::abs((ink.left - kSwatch.left) - (kSwatch.right - ink.right)), 1);

  Canvas pressed(40, 30, Canvas::Log::kRecorded);
  Draw(pressed, ODS_FOCUS | ODS_SELECTED, u"Red");
  const auto moved = pressed.Ops("DrawText");
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1]["rect"], nlohmann::json({6, 6, 34, 26}));
  const RECT inkPressed = Ink(pressed, kText);
  EXPECT_EQ(inkPressed.left, ink.left + 1);
  EXPECT_EQ(inkPressed.top, ink.top + 1);
}

TEST(ColorSwatch, DisabledCaptionIsDrawnAgainInTheDisabledColour) {
  Canvas c(40, 30, Canvas::Log::kRecorded);
  Draw(c, ODS_DISABLED, u"Red");
  const auto texts = c.Ops("DrawText");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1]["color"], "0x00808080");
  EXPECT_EQ(c.Count(RECT{0, 0, 40, 30}, kText), 0);
  EXPECT_GT(c.Count(RECT{0, 0, 40, 30}, kDisabledText), 0);
}

TEST(ColorSwatch, LinesRunFromStartToEndInTheRingColours) {
  Canvas c(40, 30, Canvas::Log::kRecorded);
  Draw(c, 0);
  const auto lines = c.Ops("Line");
  ASSERT_EQ(lines.size(), 8u);  // two rings of four lines (the log shows the colours without the palette flag)
  EXPECT_EQ(lines[0]["pen"], "0x00FFFFFF");
  EXPECT_EQ(lines[2]["pen"], "0x007F7F7F");
  EXPECT_EQ(lines[4]["pen"], "0x00DFDFDF");
  EXPECT_EQ(lines[6]["pen"], "0x00555555");
  EXPECT_EQ(lines[0]["from"], nlohmann::json({5, 5}));
  EXPECT_EQ(lines[0]["to"], nlohmann::json({33, 5}));
}

}  // namespace
}  // namespace kiv

// Rounded rectangles: the corner shape pinned for the panel's 14 × 28
// ellipse, and for a table of sizes the properties every one must have.
#include <climits>

#include "tests/platform/gdi/fixture.h"

namespace {

using RoundRectTest = DibTest;

TEST_F(RoundRectTest, PanelCornersOf14By28) {
  usePen(kRed);
  useBrush(kBlue);
  EXPECT_TRUE(RoundRect(dc_, 1, 1, 21, 29, 14, 28));
  // The top 9 rows; the bottom mirrors them (checked below).
  EXPECT_EQ(picture(0, 10, 0, 22),
            "......................\n"
            "......oooooooooo......\n"
            ".....o##########o.....\n"
            "....o############o....\n"
            "...o##############o...\n"
            "...o##############o...\n"
            "..o################o..\n"
            "..o################o..\n"
            "..o################o..\n"
            ".o##################o.\n");
  EXPECT_EQ(px(1, 14), kRed);   // the straight sides
  EXPECT_EQ(px(20, 14), kRed);
  EXPECT_EQ(px(21, 14), kBlack);
  EXPECT_EQ(px(10, 28), kRed);  // the bottom edge is the last row inside
  EXPECT_EQ(px(10, 29), kBlack);
}

struct Size {
  int w, h, ew, eh;
};

// Symmetric left/right and top/bottom, inside the rectangle, touching all
// four sides, outline in the pen and inside in the brush with no gaps.
TEST_F(RoundRectTest, EveryShapeIsSymmetricContainedAndClosed) {
  const Size sizes[] = {{20, 28, 14, 28}, {30, 20, 14, 28}, {36, 28, 14, 28}, {10, 10, 10, 10},
                        {11, 7, 4, 4},    {9, 9, 100, 100}, {12, 5, 3, 20},   {2, 2, 2, 2},
                        {1, 1, 5, 5},     {15, 3, 15, 3},   {25, 20, 0, 0},   {25, 20, 1, 1},
                        {16, 20, 7, 9},   {17, 21, 6, 8},   {38, 28, -14, -28}};
  usePen(kRed);
  useBrush(kBlue);
  const int l = 1, t = 1;
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " ellipse " << s.ew << "x" << s.eh);
    fill(kBlack);
    RoundRect(dc_, l, t, l + s.w, t + s.h, s.ew, s.eh);
    const std::string pic = picture();
    auto at = [&](int x, int y) { return pic[size_t(y) * (kWidth + 1) + size_t(x)]; };
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x >= l && x < l + s.w && y >= t && y < t + s.h;
        if (!inside) {
          ASSERT_EQ(at(x, y), '.') << "outside at " << x << "," << y;
          continue;
        }
        const int mx = l + s.w - 1 - (x - l), my = t + s.h - 1 - (y - t);
        ASSERT_EQ(at(x, y), at(mx, y)) << "left/right at " << x << "," << y;
        ASSERT_EQ(at(x, y), at(x, my)) << "top/bottom at " << x << "," << y;
      }
    }
    bool top = false, bottom = false, left = false, right = false;
    for (int x = l; x < l + s.w; ++x) top |= at(x, t) == 'o', bottom |= at(x, t + s.h - 1) == 'o';
    for (int y = t; y < t + s.h; ++y) left |= at(l, y) == 'o', right |= at(l + s.w - 1, y) == 'o';
    EXPECT_TRUE(top && bottom && left && right);
    // Each row holds outline, then fill, then outline, with black only
    // outside the shape: no gaps in the outline and none in the fill.
    for (int y = t; y < t + s.h; ++y) {
      std::string row;
      for (int x = l; x < l + s.w; ++x) row += at(x, y);
      const auto a = row.find_first_not_of('.'), b = row.find_last_not_of('.');
      ASSERT_NE(a, std::string::npos) << "empty row " << y;
      EXPECT_EQ(row.find('.', a), b + 1 == row.size() ? std::string::npos : b + 1) << row;
      EXPECT_EQ(row[a], 'o') << row;
      EXPECT_EQ(row[b], 'o') << row;
    }
  }
}

TEST_F(RoundRectTest, EllipseLargerThanTheRectangleIsCutToIt) {
  usePen(kRed);
  useBrush(kBlue);
  RoundRect(dc_, 2, 3, 13, 10, 11, 7);
  const auto exact = pixels();
  fill(kBlack);
  RoundRect(dc_, 2, 3, 13, 10, 500, INT_MAX);
  EXPECT_EQ(pixels(), exact);
}

TEST_F(RoundRectTest, NoEllipseIsARectangle) {
  usePen(kRed);
  useBrush(kBlue);
  RoundRect(dc_, 2, 3, 13, 10, 0, 0);
  const auto round = pixels();
  fill(kBlack);
  Rectangle(dc_, 2, 3, 13, 10);
  EXPECT_EQ(pixels(), round);
}

TEST_F(RoundRectTest, NullPenFillsTheShapeOnePixelSmaller) {
  useStock(NULL_PEN);
  useBrush(kRed);
  RoundRect(dc_, 1, 1, 11, 8, 6, 6);
  EXPECT_EQ(picture(0, 9, 0, 12),
            "............\n"
            "..ooooooo...\n"
            ".ooooooooo..\n"
            ".ooooooooo..\n"
            ".ooooooooo..\n"
            ".ooooooooo..\n"
            "..ooooooo...\n"
            "............\n"
            "............\n");
}

}  // namespace

// Pixel geometry of fills, rectangles, lines, the focus rectangle and blits,
// and clipping of all of them whatever the coordinates.
#include <chrono>
#include <climits>

#include "tests/platform/gdi/fixture.h"

namespace {

using Raster = DibTest;

// RECT edges are half-open: {2, 3, 10, 8} covers columns 2 to 9 and rows 3 to 7. The probes sit on
// both extreme corners and just past each side.
TEST_F(Raster, FillRectLeavesOutRightColumnAndBottomRow) {
  RECT r{2, 3, 10, 8};
  HBRUSH red = made(CreateSolidBrush(kRed));
  EXPECT_NE(FillRect(dc_, &r, red), 0);
  EXPECT_EQ(px(2, 3), kRed);
  EXPECT_EQ(px(9, 7), kRed);
  EXPECT_EQ(px(10, 3), kBlack);
  EXPECT_EQ(px(2, 8), kBlack);
  EXPECT_EQ(px(1, 3), kBlack);
  EXPECT_EQ(px(2, 2), kBlack);
  int n = 0;
  // Counting over the whole bitmap catches stray pixels that the probes above would miss; 8
  // columns by 5 rows must give 40.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) n += px(x, y) == kRed;
  EXPECT_EQ(n, 8 * 5);
}

TEST_F(Raster, InvertedOrEmptyFillDrawsNothing) {
  HBRUSH red = made(CreateSolidBrush(kRed));
  // The first two rectangles are inverted on one axis each, the last two have zero width and zero
  // height. None may be normalised into something drawable, unlike what Rectangle does with
  // swapped corners.
  for (RECT r : {RECT{10, 3, 2, 8}, RECT{2, 8, 10, 3}, RECT{5, 5, 5, 9}, RECT{5, 5, 9, 5}}) {
    FillRect(dc_, &r, red);
  }
  EXPECT_EQ(picture().find('o'), std::string::npos);
}

TEST_F(Raster, StockBrushesHaveTheirColours) {
  const struct {
    int stock;
    COLORREF color;
  } cases[] = {{WHITE_BRUSH, 0x00FFFFFF}, {LTGRAY_BRUSH, 0x00C0C0C0}, {GRAY_BRUSH, 0x00808080},
               {DKGRAY_BRUSH, 0x00404040}, {BLACK_BRUSH, 0x00000000}, {NULL_BRUSH, kRed}};
  // The pixel is made red before each fill, so the NULL_BRUSH case expects red: that brush paints
  // nothing and the old colour survives.
  for (const auto& c : cases) {
    fill(kRed);
    RECT r{0, 0, 1, 1};
    FillRect(dc_, &r, HBRUSH(GetStockObject(c.stock)));
    EXPECT_EQ(px(0, 0), c.color) << c.stock;
  }
}

TEST_F(Raster, ColorRefIsStoredAsRgbWordInMemory) {
  // A COLORREF keeps red in its low byte, so this colour is 0x00563412 as a number, while the
  // bitmap word has red in bits 16 to 23 and reads 0x00123456. Reading the pixel back must undo
  // the swap.
  HBRUSH b = made(CreateSolidBrush(RGB(0x12, 0x34, 0x56)));
  RECT r{0, 0, 1, 1};
  FillRect(dc_, &r, b);
  EXPECT_EQ(GetContextPixels(dc_)->pixels[0], 0x00123456u);
  EXPECT_EQ(px(0, 0), RGB(0x12, 0x34, 0x56));
}

TEST_F(Raster, RectangleOutlinesInsideAndFillsWithin) {
  usePen(kRed);
  useBrush(kBlue);
  // The outline takes columns 2 and 7 and rows 1 and 4, all within the half-open rectangle; the
  // brush gets columns 3 to 6 and rows 2 to 3.
  EXPECT_TRUE(Rectangle(dc_, 2, 1, 8, 5));
  EXPECT_EQ(picture(0, 6, 0, 10),
            "..........\n"
            "..oooooo..\n"
            "..o####o..\n"
            "..o####o..\n"
            "..oooooo..\n"
            "..........\n");
  EXPECT_EQ(px(3, 2), kBlue);
}

TEST_F(Raster, RectangleWithNullPenOrNullBrush) {
  // Without a pen the brush covers the rectangle less its right column and
  // bottom row; without a brush the inside is left alone.
  useStock(NULL_PEN);
  useBrush(kRed);
  Rectangle(dc_, 2, 1, 8, 5);
  EXPECT_EQ(picture(0, 6, 0, 10),
            "..........\n"
            "..ooooo...\n"
            "..ooooo...\n"
            "..ooooo...\n"
            "..........\n"
            "..........\n");
  // A blue background shows up as '#', so an inside wrongly painted by the null brush would be
  // visible.
  fill(kBlue);
  usePen(kRed);
  useStock(NULL_BRUSH);
  Rectangle(dc_, 2, 1, 8, 5);
  EXPECT_EQ(picture(0, 6, 0, 10),
            "##########\n"
            "##oooooo##\n"
            "##o####o##\n"
            "##o####o##\n"
            "##oooooo##\n"
            "##########\n");
}

// Corners given bottom-right first must be put in order before drawing, so both calls give the
// same picture.
TEST_F(Raster, RectangleCoordinatesInAnyOrder) {
  usePen(kRed);
  Rectangle(dc_, 8, 5, 2, 1);
  const std::string swapped = picture();
  fill(kBlack);
  Rectangle(dc_, 2, 1, 8, 5);
  EXPECT_EQ(picture(), swapped);
}

// A line covers its start point and stops one short of its end point.
struct LineCase {
  POINT from, to;
  std::vector<POINT> expected;  // every pixel drawn
};

TEST_F(Raster, LinesLeaveOutTheirEndPoint) {
  // The slanted cases pin the rounding. From (5,0) to (1,2) the exact y values are 0, 0.5, 1 and
  // 1.5, drawn as 0, 0, 1 and 1: a half stays on the side of the start. Reversed lines are listed
  // separately because the omitted end changes with direction.
  const LineCase cases[] = {
      {{2, 2}, {6, 2}, {{2, 2}, {3, 2}, {4, 2}, {5, 2}}},
      {{6, 2}, {2, 2}, {{6, 2}, {5, 2}, {4, 2}, {3, 2}}},
      {{3, 1}, {3, 4}, {{3, 1}, {3, 2}, {3, 3}}},
      {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
      {{5, 0}, {1, 2}, {{5, 0}, {4, 0}, {3, 1}, {2, 1}}},
      {{1, 1}, {2, 5}, {{1, 1}, {1, 2}, {1, 3}, {2, 4}}},  // a half rounds back
      {{4, 4}, {4, 4}, {}},
  };
  usePen(kRed);
  for (const auto& c : cases) {
    fill(kBlack);
    POINT pts[2] = {c.from, c.to};
    EXPECT_TRUE(Polyline(dc_, pts, 2));
    // The expected text has the layout of picture(): kWidth characters and a newline per row,
    // hence the stride of kWidth + 1.
    std::string want(size_t(kHeight) * (kWidth + 1), '.');
    for (int y = 0; y < kHeight; ++y) want[size_t(y) * (kWidth + 1) + kWidth] = '\n';
    for (POINT p : c.expected) want[size_t(p.y) * (kWidth + 1) + size_t(p.x)] = 'o';
    EXPECT_EQ(picture(), want) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
  }
}

TEST_F(Raster, LongerLinesHaveOnePixelPerMajorStep) {
  usePen(kRed);
  // The line spans 6 columns and 27 rows, so y is the major axis: rows 1 to 27 get one pixel each
  // and row 28, the end point, gets none.
  POINT steep[2] = {{3, 1}, {9, 28}};
  Polyline(dc_, steep, 2);
  for (int y = 0; y < kHeight; ++y) {
    int n = 0;
    for (int x = 0; x < kWidth; ++x) n += px(x, y) == kRed;
    EXPECT_EQ(n, y >= 1 && y < 28 ? 1 : 0) << "row " << y;
  }
  EXPECT_EQ(px(3, 1), kRed);
}

TEST_F(Raster, PolylineAndLineToDrawTheSamePixels) {
  usePen(kRed);
  POINT pts[] = {{1, 1}, {20, 7}, {5, 25}, {30, 25}};
  EXPECT_TRUE(Polyline(dc_, pts, 4));
  const std::string poly = picture();
  fill(kBlack);
  // Seeding with -1 proves that MoveToEx writes the old position. It is still the origin here,
  // although Polyline has already drawn, so Polyline must not move the current position.
  POINT previous{-1, -1};
  EXPECT_TRUE(MoveToEx(dc_, 1, 1, &previous));
  EXPECT_EQ(previous.x, 0);
  EXPECT_EQ(previous.y, 0);
  // The loop starts at 1 because MoveToEx has already placed pts[0]; each LineTo continues from
  // the end of the one before.
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(LineTo(dc_, pts[i].x, pts[i].y));
  EXPECT_EQ(picture(), poly);
  // Interior vertices are drawn (as the start of the next segment); the
  // last end point is not, and LineTo moved the current position there.
  EXPECT_EQ(px(20, 7), kRed);
  EXPECT_EQ(px(30, 25), kBlack);
  MoveToEx(dc_, 0, 0, &previous);
  EXPECT_EQ(previous.x, 30);
  EXPECT_EQ(previous.y, 25);
  // One point makes no segment, and a null array is refused even with a valid count.
  EXPECT_FALSE(Polyline(dc_, pts, 1));
  EXPECT_FALSE(Polyline(dc_, nullptr, 2));
}

TEST_F(Raster, NullPenDrawsNoLine) {
  useStock(NULL_PEN);
  POINT pts[] = {{1, 1}, {20, 7}};
  EXPECT_TRUE(Polyline(dc_, pts, 2));
  EXPECT_EQ(picture().find('#'), std::string::npos);
}

TEST_F(Raster, FocusRectIsDottedAndDrawingItTwiceRestores) {
  fill(kBlue);
  RECT r{2, 2, 9, 6};
  // Drawing inverts pixels by XOR with white, so a second identical call has to bring back this
  // exact snapshot.
  const auto before = pixels();
  EXPECT_TRUE(DrawFocusRect(dc_, &r));
  // Pixels alternate along the edges: (2,2), (4,2), (2,4) and (8,2), with x + y even, are
  // inverted, while (3,2) and (2,3), with an odd sum, are not.
  EXPECT_EQ(px(2, 2), kBlue ^ 0x00FFFFFF);  // the corner is inverted
  EXPECT_EQ(px(3, 2), kBlue);
  EXPECT_EQ(px(4, 2), kBlue ^ 0x00FFFFFF);
  EXPECT_EQ(px(2, 3), kBlue);
  EXPECT_EQ(px(2, 4), kBlue ^ 0x00FFFFFF);
  EXPECT_EQ(px(9, 2), kBlue);  // right and bottom edges are inside the rectangle
  EXPECT_EQ(px(8, 2), kBlue ^ 0x00FFFFFF);
  EXPECT_EQ(px(5, 4), kBlue);  // the inside is untouched
  EXPECT_TRUE(DrawFocusRect(dc_, &r));
  EXPECT_EQ(pixels(), before);
  // Thin rectangles too: no pixel is inverted twice in one drawing.
  for (RECT thin : {RECT{3, 3, 4, 9}, RECT{3, 3, 12, 4}, RECT{3, 3, 4, 4}}) {
    // In a one-pixel-wide or one-pixel-high rectangle opposite edges coincide. If each edge were
    // inverted on its own, a shared pixel would flip back and the picture would equal the snapshot
    // after one call, which the next check rules out.
    DrawFocusRect(dc_, &thin);
    EXPECT_NE(pixels(), before);
    DrawFocusRect(dc_, &thin);
    EXPECT_EQ(pixels(), before);
  }
}

TEST_F(Raster, SetPixelAndGetPixel) {
  EXPECT_EQ(SetPixel(dc_, 3, 4, kGreen), kGreen);
  EXPECT_EQ(px(3, 4), kGreen);
  // kWidth and kHeight are the first coordinates outside. CLR_INVALID tells such a read apart from
  // a black pixel.
  for (POINT p : {POINT{-1, 0}, POINT{0, -1}, POINT{kWidth, 0}, POINT{0, kHeight},
                  POINT{INT_MIN, INT_MIN}, POINT{INT_MAX, INT_MAX}}) {
    EXPECT_EQ(SetPixel(dc_, p.x, p.y, kGreen), CLR_INVALID);
    EXPECT_EQ(GetPixel(dc_, p.x, p.y), CLR_INVALID);
  }
}

TEST_F(Raster, BitBltCopiesBetweenContextsAndClipsToBoth) {
  HDC src = CreateDIBContext(10, 10);
  HBRUSH red = made(CreateSolidBrush(kRed));
  RECT all{0, 0, 10, 10};
  FillRect(src, &all, red);
  SetPixel(src, 0, 0, kGreen);
  // Source runs out at its right and bottom edges: the rest stays as it was.
  EXPECT_TRUE(BitBlt(dc_, 5, 5, 20, 20, src, 2, 3, SRCCOPY));
  EXPECT_EQ(px(5, 5), kRed);
  EXPECT_EQ(px(12, 11), kRed);
  EXPECT_EQ(px(13, 11), kBlack);
  EXPECT_EQ(px(12, 12), kBlack);
  EXPECT_EQ(px(4, 5), kBlack);
  // Negative source coordinates start inside the source.
  EXPECT_TRUE(BitBlt(dc_, 20, 20, 5, 5, src, -1, -1, SRCCOPY));
  EXPECT_EQ(px(20, 20), kBlack);
  EXPECT_EQ(px(21, 21), kGreen);
  EXPECT_FALSE(BitBlt(dc_, 0, 0, 5, 5, src, 0, 0, 0x00EE0086));  // not a copy
  EXPECT_FALSE(BitBlt(dc_, 0, 0, 5, 5, nullptr, 0, 0, SRCCOPY));
  EXPECT_TRUE(DeleteDC(src));
}

TEST_F(Raster, BitBltWithinOneContextIsOverlapSafe) {
  // Each pixel's colour encodes its own position, so a pixel copied from the wrong place is
  // recognisable.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) SetPixel(dc_, x, y, RGB(x, y, 7));
  // Copying rows from the top would read rows already overwritten and smear pixel (0,0) down the
  // diagonal; (20,20) would then hold RGB(0, 0, 7) instead of RGB(19, 19, 7).
  BitBlt(dc_, 1, 1, 20, 20, dc_, 0, 0, SRCCOPY);  // down and right
  EXPECT_EQ(px(1, 1), RGB(0, 0, 7));
  EXPECT_EQ(px(20, 20), RGB(19, 19, 7));
  // Moving the other way needs the opposite row order. The first copy put the whole 20 by 20 block
  // at (1,1), so this one must restore it completely.
  BitBlt(dc_, 0, 0, 20, 20, dc_, 1, 1, SRCCOPY);  // back up and left
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(px(x, y), RGB(x, y, 7)) << x << "," << y;
}

// Every operation clips to the bitmap whatever its coordinates; extremes
// neither crash nor overflow nor take long.
TEST_F(Raster, ExtremeCoordinatesClip) {
  // The clock covers all the calls below. Walking such spans pixel by pixel would take about four
  // billion steps, so clipping has to come before the loops.
  const auto start = std::chrono::steady_clock::now();
  usePen(kRed);
  useBrush(kBlue);
  // The width, INT_MAX - INT_MIN, does not fit in an int, so sizes must be computed in a wider
  // type.
  RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  FillRect(dc_, &huge, made(CreateSolidBrush(kGreen)));
  EXPECT_EQ(px(0, 0), kGreen);
  EXPECT_EQ(px(kWidth - 1, kHeight - 1), kGreen);
  Rectangle(dc_, INT_MIN, INT_MIN, INT_MAX, INT_MAX);  // outline outside: all inside
  EXPECT_EQ(px(0, 0), kBlue);
  EXPECT_EQ(px(kWidth - 1, kHeight - 1), kBlue);
  RoundRect(dc_, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
  // INT_MIN has no positive counterpart in int, so taking the absolute ellipse size must not be
  // done in 32 bits.
  RoundRect(dc_, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MIN);
  RoundRect(dc_, INT_MAX, INT_MAX, INT_MIN, INT_MIN, 5, INT_MIN);
  Rectangle(dc_, -5, INT_MIN, 10, INT_MAX);
  EXPECT_EQ(px(9, 0), kRed);  // the right outline column
  fill(kBlack);
  POINT across[] = {{INT_MIN, 5}, {INT_MAX, 5}};
  Polyline(dc_, across, 2);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(px(x, 5), kRed);
  fill(kBlack);
  // Clipping must keep the line's exact course: entering the bitmap after some two billion steps,
  // it still has to pass through x = y.
  POINT diagonal[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
  Polyline(dc_, diagonal, 2);
  for (int i = 0; i < kHeight; ++i) EXPECT_EQ(px(i, i), kRed) << i;
  POINT far[] = {{INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MIN, 0}};
  Polyline(dc_, far, 4);
  MoveToEx(dc_, INT_MIN, INT_MAX, nullptr);
  LineTo(dc_, INT_MAX, INT_MIN);
  DrawFocusRect(dc_, &huge);
  DrawFocusRect(dc_, &huge);
  BitBlt(dc_, INT_MIN, INT_MIN, INT_MAX, INT_MAX, dc_, INT_MAX, INT_MAX, SRCCOPY);
  BitBlt(dc_, INT_MAX, INT_MAX, INT_MAX, INT_MAX, dc_, INT_MIN, INT_MIN, SRCCOPY);
  // Destination (0,0) takes its pixel from source (10,10), so the two areas overlap while the size
  // runs far beyond both edges.
  BitBlt(dc_, -10, -10, INT_MAX, INT_MAX, dc_, 0, 0, SRCCOPY);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(500));
}

}  // namespace

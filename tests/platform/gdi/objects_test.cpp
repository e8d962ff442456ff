// Contexts and drawing objects: initial selections, select/restore, the
// deletion rules, handle validation, surface contexts and rect helpers.
#include <climits>

#include "tests/platform/gdi/fixture.h"

namespace {

using Objects = DibTest;

// Checks the rules for contexts, drawing objects and rectangles mainly through return values: a
// selection hands back the previous object, and a refused call answers null, zero, FALSE or
// CLR_INVALID. Object tests follow a cycle of create, select, restore and delete, because an
// object still selected somewhere cannot be deleted. Surface tests draw into a caller's buffer and
// inspect its pixels directly. The rectangle helpers need no context and are tested at the limits
// of int.
TEST_F(Objects, ContextsStartWithStockSelections) {
  HDC mem = CreateCompatibleDC(nullptr);
  ASSERT_NE(mem, nullptr);
  for (HDC dc : {dc_, mem}) {
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
    // Even the memory context with no bitmap of its own reports a placeholder here, which callers
    // can save and restore.
    EXPECT_NE(GetCurrentObject(dc, OBJ_BITMAP), nullptr);
    EXPECT_EQ(GetTextColor(dc), 0x00000000u);
    EXPECT_EQ(GetBkColor(dc), 0x00FFFFFFu);
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
  }
  // A memory context without a bitmap of its own draws nothing and has no
  // pixels to show.
  EXPECT_EQ(GetContextPixels(mem), nullptr);
  RECT r{0, 0, 10, 10};
  // Drawing without a bitmap still reports success; only reading a pixel fails.
  EXPECT_NE(FillRect(mem, &r, HBRUSH(GetStockObject(GRAY_BRUSH))), 0);
  EXPECT_TRUE(Rectangle(mem, 0, 0, 5, 5));
  EXPECT_EQ(GetPixel(mem, 0, 0), CLR_INVALID);
  EXPECT_TRUE(DeleteDC(mem));
}

TEST_F(Objects, SelectReturnsPreviousAndSelectedObjectsAreNotDeleted) {
  HBRUSH red = CreateSolidBrush(kRed);
  HGDIOBJ old = SelectObject(dc_, red);
  EXPECT_EQ(old, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(dc_, OBJ_BRUSH), red);
  EXPECT_FALSE(DeleteObject(red));  // still selected
  // Putting the old brush back releases red, which is what lets the next deletion succeed.
  EXPECT_EQ(SelectObject(dc_, old), red);
  EXPECT_TRUE(DeleteObject(red));
  // The handle is dead now: refused everywhere, never dereferenced.
  EXPECT_FALSE(DeleteObject(red));
  EXPECT_EQ(SelectObject(dc_, red), nullptr);
  RECT r{0, 0, 5, 5};
  EXPECT_EQ(FillRect(dc_, &r, red), 0);
  // The refused selection left the current brush alone.
  EXPECT_EQ(GetCurrentObject(dc_, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
}

TEST_F(Objects, AnObjectSelectedInTwoContextsIsDeletableOnlyWhenFreeOfBoth) {
  HDC other = CreateDIBContext(4, 4);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ a = SelectObject(dc_, pen);
  HGDIOBJ b = SelectObject(other, pen);
  SelectObject(dc_, a);
  // The pen is out of dc_ but still in other, so one release is not enough.
  EXPECT_FALSE(DeleteObject(pen));
  SelectObject(other, b);
  EXPECT_TRUE(DeleteObject(pen));
  DeleteDC(other);
}

TEST_F(Objects, StockObjectsAreNeverDeleted) {
  for (int i : {WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH,
                WHITE_PEN, BLACK_PEN, NULL_PEN, SYSTEM_FONT}) {
    HGDIOBJ o = GetStockObject(i);
    ASSERT_NE(o, nullptr) << i;
    EXPECT_FALSE(DeleteObject(o)) << i;
    // The refused deletion must leave the same handle in use.
    EXPECT_EQ(GetStockObject(i), o);
  }
  EXPECT_EQ(GetStockObject(HOLLOW_BRUSH), GetStockObject(NULL_BRUSH));
  EXPECT_EQ(GetStockObject(99), nullptr);
}

TEST_F(Objects, ForeignAndDeletedHandlesAreRefused) {
  int notAnObject = 0;
  // The address of a local int is non-null but was never handed out as a handle, so it has to be
  // recognised without reading an object through it.
  auto foreign = reinterpret_cast<HGDIOBJ>(&notAnObject);
  auto foreignDc = reinterpret_cast<HDC>(&notAnObject);
  EXPECT_FALSE(DeleteObject(foreign));
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_EQ(SelectObject(dc_, foreign), nullptr);
  EXPECT_EQ(SelectObject(dc_, nullptr), nullptr);
  RECT r{0, 0, 5, 5};
  EXPECT_EQ(FillRect(foreignDc, &r, HBRUSH(GetStockObject(GRAY_BRUSH))), 0);
  EXPECT_FALSE(Rectangle(foreignDc, 0, 0, 5, 5));
  EXPECT_FALSE(DeleteDC(foreignDc));
  EXPECT_EQ(GetContextPixels(foreignDc), nullptr);
  EXPECT_EQ(GetPixel(foreignDc, 0, 0), CLR_INVALID);
  EXPECT_EQ(SetTextColor(foreignDc, 0), CLR_INVALID);
  EXPECT_EQ(CreateCompatibleDC(foreignDc), nullptr);
  HDC dead = CreateCompatibleDC(nullptr);
  EXPECT_TRUE(DeleteDC(dead));
  EXPECT_FALSE(DeleteDC(dead));
  EXPECT_FALSE(LineTo(dead, 1, 1));
  EXPECT_EQ(SelectObject(dead, GetStockObject(GRAY_BRUSH)), nullptr);
}

TEST_F(Objects, BitmapsLiveInOneMemoryContextAtATime) {
  HDC mem = CreateCompatibleDC(dc_);
  HBITMAP bmp = CreateCompatibleBitmap(dc_, 8, 6);
  ASSERT_NE(bmp, nullptr);
  HGDIOBJ placeholder = SelectObject(mem, bmp);
  ASSERT_NE(placeholder, nullptr);
  const PixelBuffer* pixels = GetContextPixels(mem);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->width, 8);
  EXPECT_EQ(pixels->height, 6);
  EXPECT_EQ(GetPixel(mem, 0, 0), 0u);  // starts black
  // The fill is cut to the 8 by 6 bitmap: (7,5) is its last pixel and (8,5) is already outside.
  RECT r{0, 0, 100, 100};
  FillRect(mem, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetPixel(mem, 7, 5), kWhite);
  EXPECT_EQ(GetPixel(mem, 8, 5), CLR_INVALID);
  HDC second = CreateCompatibleDC(dc_);
  EXPECT_EQ(SelectObject(second, bmp), nullptr);  // already in mem
  EXPECT_FALSE(DeleteObject(bmp));
  EXPECT_EQ(SelectObject(mem, placeholder), bmp);
  EXPECT_NE(SelectObject(second, bmp), nullptr);  // free again
  // Deleting the context releases the bitmap still selected in it, so the bitmap can be deleted
  // next without being selected out.
  DeleteDC(second);
  EXPECT_TRUE(DeleteObject(bmp));
  DeleteDC(mem);
  // Zero and negative sizes are refused, and so is a size whose pixel count would overflow an int.
  for (auto size : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 5}, std::pair{INT_MAX, INT_MAX}}) {
    EXPECT_EQ(CreateCompatibleBitmap(dc_, size.first, size.second), nullptr);
  }
  EXPECT_EQ(CreateDIBContext(0, 10), nullptr);
}

TEST_F(Objects, ADibContextsBitmapSelectedOutOutlivesTheContext) {
  HDC dib = CreateDIBContext(3, 3);
  SetPixel(dib, 1, 1, kGreen);
  HDC mem = CreateCompatibleDC(nullptr);
  // The placeholder is still selected in mem, yet dib accepts it: the one-context rule tested
  // above does not hold for placeholders.
  HGDIOBJ own = SelectObject(dib, GetCurrentObject(mem, OBJ_BITMAP));
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(DeleteDC(dib));
  SelectObject(mem, own);
  EXPECT_EQ(GetPixel(mem, 1, 1), kGreen);
  SelectObject(mem, GetCurrentObject(dc_, OBJ_FONT));  // not a bitmap: keeps `own`
  EXPECT_EQ(GetCurrentObject(mem, OBJ_BITMAP), own);
  DeleteDC(mem);
  // Once selected out, the bitmap belongs to the caller, and neither DeleteDC call destroyed it.
  EXPECT_TRUE(DeleteObject(own));
}

TEST_F(Objects, StateSettersReturnThePreviousValue) {
  EXPECT_EQ(SetTextColor(dc_, kRed), 0u);
  EXPECT_EQ(SetTextColor(dc_, kBlue), kRed);
  EXPECT_EQ(SetBkColor(dc_, kRed), kWhite);
  EXPECT_EQ(SetBkMode(dc_, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(dc_, 7), 0);  // not a mode
  EXPECT_EQ(GetBkMode(dc_), TRANSPARENT);
}

TEST(SurfaceContext, DrawsAtItsOriginAndOnlyInsideItsClip) {
  PixelBuffer frame;
  frame.width = 20;
  frame.height = 10;
  frame.pixels.assign(200, 0);
  // The clip is in frame coordinates with right and bottom excluded: x 5 to 11 and y 2 to 7, so 7
  // * 6 = 42 pixels.
  HDC dc = CreateSurfaceContext(&frame, 5, 2, RECT{5, 2, 12, 8});
  ASSERT_NE(dc, nullptr);
  // The context draws into the caller's buffer itself, so frame must outlive it.
  EXPECT_EQ(GetContextPixels(dc), &frame);
  RECT all{-100, -100, 100, 100};
  FillRect(dc, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
  int inside = 0, outside = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 5 && x < 12 && y >= 2 && y < 8;
      (in ? inside : outside) += frame.pixels[size_t(y) * 20 + size_t(x)] == 0x00FFFFFFu;
    }
  EXPECT_EQ(inside, 7 * 6);
  EXPECT_EQ(outside, 0);
  SetPixel(dc, 0, 0, RGB(1, 2, 3));
  // Context point (0,0) is frame point (5,2). The frame stores red in the high colour byte, the
  // reverse of COLORREF, where RGB(1, 2, 3) is 0x00030201.
  EXPECT_EQ(frame.pixels[2 * 20 + 5], 0x00010203u);
  // Context x 7 is frame x 12, the first column the clip excludes.
  EXPECT_EQ(GetPixel(dc, 7, 0), CLR_INVALID);  // past the clip
  EXPECT_EQ(GetPixel(dc, -1, 0), CLR_INVALID);
  // A clip reaching past the frame buffer is cut to it.
  HDC wide = CreateSurfaceContext(&frame, -3, -3, RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX});
  FillRect(wide, &all, HBRUSH(GetStockObject(GRAY_BRUSH)));
  EXPECT_EQ(GetPixel(wide, 3, 3), 0x00808080u);
  EXPECT_EQ(GetPixel(wide, 22, 12), 0x00808080u);
  EXPECT_EQ(GetPixel(wide, 23, 12), CLR_INVALID);
  EXPECT_EQ(SelectObject(dc, CreateCompatibleBitmap(dc, 2, 2)) , nullptr);
  EXPECT_EQ(CreateSurfaceContext(nullptr, 0, 0, RECT{0, 0, 1, 1}), nullptr);
  DeleteDC(dc);
  DeleteDC(wide);
}

TEST(Rects, HelpersSaturateAndIntersect) {
  RECT r;
  SetRect(&r, 1, 2, 3, 4);
  InflateRect(&r, 1, 2);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 4, 6}));
  SetRect(&r, INT_MIN + 1, INT_MIN, INT_MAX - 1, INT_MAX);
  // Each edge would pass the int range and stops at its limit instead of wrapping.
  InflateRect(&r, 5, 5);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
            (std::vector<LONG>{INT_MIN, INT_MIN, INT_MAX, INT_MAX}));
  SetRect(&r, 0, 0, 10, 10);
  // The left edge, 0 - INT_MIN, is one more than INT_MAX and saturates; the right edge, 10 +
  // INT_MIN, fits and stays exact.
  InflateRect(&r, INT_MIN, INT_MIN);  // inward by more than there is
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
            (std::vector<LONG>{INT_MAX, INT_MAX, INT_MIN + 10, INT_MIN + 10}));
  EXPECT_TRUE(IsRectEmpty(&r));
  SetRect(&r, 0, 0, 10, 10);
  // Left reaches INT_MAX exactly while right saturates there, so the width shrinks to zero; the
  // vertical move keeps its height.
  OffsetRect(&r, INT_MAX, -3);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
            (std::vector<LONG>{INT_MAX, -3, INT_MAX, 7}));
  RECT a{0, 0, 10, 10}, b{5, 5, 20, 20}, out;
  EXPECT_TRUE(IntersectRect(&out, &a, &b));
  EXPECT_EQ((std::vector<LONG>{out.left, out.top, out.right, out.bottom}),
            (std::vector<LONG>{5, 5, 10, 10}));
  RECT c{10, 0, 20, 10};
  // An empty intersection also overwrites out with zeros, clearing the previous result.
  EXPECT_FALSE(IntersectRect(&out, &a, &c));  // touching edges do not overlap
  EXPECT_EQ((std::vector<LONG>{out.left, out.top, out.right, out.bottom}),
            (std::vector<LONG>{0, 0, 0, 0}));
  // A null rectangle counts as empty.
  EXPECT_TRUE(IsRectEmpty(nullptr));
  EXPECT_FALSE(IsRectEmpty(&a));
}

}  // namespace

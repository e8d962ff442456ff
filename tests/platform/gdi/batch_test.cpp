// Batched drawing draws exactly what drawing each operation at once draws.
// GetPixel reads the target, so reading after every operation draws the
// operations one at a time, in order; the same operations without reading
// are resolved together (front to back, straight into a BitBlt's
// destination). The two pictures must be equal pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

// One random picture's operations, replayable on any context.
class RandomPicture {
 public:
  RandomPicture(unsigned seed, int width, int height, int count) {
    std::mt19937 rng(seed);
    auto coord = [&](int extent) {
      return std::uniform_int_distribution<int>(-extent / 4, extent + extent / 4)(rng);
    };
    const COLORREF palette[] = {RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 160, 0), RGB(255, 255, 255),
                                RGB(0, 0, 0), RGB(20, 30, 40)};
    for (int i = 0; i < count; ++i) {
      Op op;
      op.kind = std::uniform_int_distribution<int>(0, 5)(rng);
      op.l = coord(width), op.t = coord(height), op.r = coord(width), op.b = coord(height);
      op.ew = std::uniform_int_distribution<int>(0, 30)(rng);
      op.eh = std::uniform_int_distribution<int>(0, 30)(rng);
      op.pen = palette[rng() % 6];
      op.brush = palette[rng() % 6];
      op.nullPen = rng() % 5 == 0;
      op.nullBrush = rng() % 5 == 0;
      ops_.push_back(op);
    }
  }

  // The same picture with `changes` of its operations changed as a
  // control's value changes them: moved up or down (a bar's top), made
  // taller or shorter, or given another colour.
  RandomPicture Varied(unsigned seed, int height, int changes) const {
    RandomPicture v = *this;
    std::mt19937 rng(seed);
    for (int i = 0; i < changes; ++i) {
      Op& op = v.ops_[rng() % v.ops_.size()];
      const int by = std::uniform_int_distribution<int>(-height / 3, height / 3)(rng);
      switch (rng() % 3) {
        case 0: op.t += by, op.b += by; break;
        case 1: op.t += by; break;
        case 2: op.brush = op.brush == RGB(255, 0, 0) ? RGB(0, 0, 255) : RGB(255, 0, 0); break;
      }
    }
    return v;
  }

  // Draws every operation; with `oneByOne`, reads a pixel after each, so
  // that each is drawn before the next is made.
  void Draw(HDC dc, bool oneByOne) const {
    LOGFONTW lf{};
    lf.lfHeight = 14;
    lf.lfWeight = FW_BOLD;
    const char16_t face[] = u"Courier New";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    for (const Op& op : ops_) {
      HPEN pen = op.nullPen ? HPEN(GetStockObject(NULL_PEN)) : CreatePen(PS_SOLID, 1, op.pen);
      HBRUSH brush = op.nullBrush ? HBRUSH(GetStockObject(NULL_BRUSH)) : CreateSolidBrush(op.brush);
      HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, brush);
      const RECT r{op.l, op.t, op.r, op.b};
      switch (op.kind) {
        case 0: FillRect(dc, &r, brush); break;
        case 1: Rectangle(dc, op.l, op.t, op.r, op.b); break;
        case 2: RoundRect(dc, op.l, op.t, op.r, op.b, op.ew, op.eh); break;
        case 3:
          MoveToEx(dc, op.l, op.t, nullptr);
          LineTo(dc, op.r, op.b);
          break;
        case 4: {
          SetTextColor(dc, op.pen);
          SetBkColor(dc, op.brush);
          SetBkMode(dc, op.nullBrush ? TRANSPARENT : OPAQUE);
          RECT box{std::min(op.l, op.r), std::min(op.t, op.b), std::max(op.l, op.r), std::max(op.t, op.b)};
          DrawTextW(dc, u"Ag4#", -1, &box, DT_SINGLELINE | (op.ew % 3 == 0 ? DT_CENTER : DT_LEFT) |
                                               (op.eh % 2 ? DT_VCENTER : 0) | (op.ew % 5 == 0 ? DT_NOCLIP : 0));
          break;
        }
        case 5: SetPixel(dc, op.l, op.t, op.pen); break;
      }
      SelectObject(dc, oldPen);
      SelectObject(dc, oldBrush);
      if (!op.nullPen) DeleteObject(pen);
      if (!op.nullBrush) DeleteObject(brush);
      if (oneByOne) GetPixel(dc, 0, 0);
    }
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }

 private:
  struct Op {
    int kind, l, t, r, b, ew, eh;
    COLORREF pen, brush;
    bool nullPen, nullBrush;
  };
  std::vector<Op> ops_;
};

std::vector<std::uint32_t> PixelsOf(HDC dc) { return GetContextPixels(dc)->pixels; }

// The first differing pixel, for the failure message.
std::string FirstDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i])
      return "at (" + std::to_string(i % std::size_t(width)) + ", " + std::to_string(i / std::size_t(width)) + ")";
  }
  return a.size() == b.size() ? "none" : "sizes differ";
}

struct Size {
  int width, height;
};

TEST(Batching, ResolvedPicturesEqualPicturesDrawnOneByOne) {
  for (const Size size : {Size{40, 30}, Size{120, 100}, Size{333, 77}}) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      const RandomPicture picture(seed, size.width, size.height, 40);
      HDC oneByOne = CreateDIBContext(size.width, size.height);
      HDC batched = CreateDIBContext(size.width, size.height);
      picture.Draw(oneByOne, true);
      picture.Draw(batched, false);
      const auto a = PixelsOf(oneByOne), b = PixelsOf(batched);
      EXPECT_EQ(a, b) << size.width << "x" << size.height << " seed " << seed << ": "
                      << FirstDifference(a, b, size.width);
      DeleteDC(oneByOne);
      DeleteDC(batched);
    }
  }
}

// A picture repainted with a few operations changed each time, going back
// and forth between a few such states and others never seen (a bar that
// moves, an indicator that changes colour), with the buffer drawn over in
// between: resolved again from what was kept of the earlier states, it
// still shows exactly what drawing it one operation at a time shows.
TEST(Batching, APictureRepaintedWithAFewChangesShowsEachState) {
  for (const Size size : {Size{40, 30}, Size{120, 170}, Size{333, 77}}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      const RandomPicture base(seed, size.width, size.height, 24);
      HDC oneByOne = CreateDIBContext(size.width, size.height);
      HDC batched = CreateDIBContext(size.width, size.height);
      for (int paint = 0; paint < 40; ++paint) {
        // States 0 to 3 come back; the others are new each time.
        const unsigned state = paint % 2 == 0 ? unsigned(paint / 2 % 4) : unsigned(100 + paint);
        const int changes = 1 + int(state % 3);
        const RandomPicture picture = base.Varied(seed * 1000 + state, size.height, changes);
        // Something else drew over both buffers since the last paint.
        const RECT all{0, 0, size.width, size.height};
        HBRUSH scribble = CreateSolidBrush(RGB(7 * paint, 50, 200));
        for (HDC dc : {oneByOne, batched}) {
          FillRect(dc, &all, scribble);
          GetPixel(dc, 0, 0);
        }
        DeleteObject(scribble);
        // Half the pictures cover their whole buffer (as a control's panel
        // does), half leave parts of it showing.
        HBRUSH back = CreateSolidBrush(RGB(240, 240, 240));
        for (HDC dc : {oneByOne, batched}) {
          if (seed % 2 == 0) FillRect(dc, &all, back);
        }
        DeleteObject(back);
        picture.Draw(oneByOne, true);
        picture.Draw(batched, false);
        const auto a = PixelsOf(oneByOne), b = PixelsOf(batched);
        ASSERT_EQ(a, b) << size.width << "x" << size.height << " seed " << seed << " paint " << paint << ": "
                        << FirstDifference(a, b, size.width);
      }
      DeleteDC(oneByOne);
      DeleteDC(batched);
    }
  }
}

// The off-screen composition: a bitmap drawn without reading, copied to a
// window surface (partly, at an offset, clipped) and deleted. Its pending
// drawing goes straight into the surface; a bitmap read once and drawn on
// again keeps what it showed where nothing new covers it.
TEST(Batching, ABitBltFromAPendingBitmapCopiesWhatItWouldShow) {
  constexpr int W = 90, H = 70;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    for (bool readFirst : {false, true}) {
      std::vector<std::uint32_t> results[2];
      for (int pass = 0; pass < 2; ++pass) {
        PixelBuffer frame;
        frame.width = 130;
        frame.height = 100;
        frame.pixels.assign(std::size_t(frame.width) * frame.height, 0x00123456u);
        HDC window = CreateSurfaceContext(&frame, 10, 5, RECT{10, 5, 120, 90});
        SetSurfaceBatching(window, TRUE);
        HDC memory = CreateCompatibleDC(window);
        HBITMAP bitmap = CreateCompatibleBitmap(window, W, H);
        HGDIOBJ old = SelectObject(memory, bitmap);
        const RandomPicture first(seed, W, H, 6), second(seed + 100, W, H, 10);
        first.Draw(memory, pass == 0);
        if (readFirst) GetPixel(memory, 0, 0);
        second.Draw(memory, pass == 0);
        BitBlt(window, -7, 3, W, H - 10, memory, 4, 2, SRCCOPY);
        BitBlt(window, 50, 40, 30, 30, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        DeleteDC(window);
        results[pass] = frame.pixels;
      }
      EXPECT_EQ(results[0], results[1]) << "seed " << seed << (readFirst ? " read first" : "") << ": "
                                        << FirstDifference(results[0], results[1], 130);
    }
  }
}

// A picture resolved again (the same operations to the same place, as in
// every repaint of a control) shows its target as it is now: the bitmap's
// earlier contents under a BitBlt, or a black new bitmap, and the window's
// pixels where the picture leaves them alone, each changed between repaints.
TEST(Batching, APictureResolvedAgainShowsItsTargetAsItIsNow) {
  constexpr int W = 90, H = 70;
  const COLORREF under[] = {RGB(10, 200, 30), RGB(250, 250, 0), RGB(1, 2, 3), RGB(90, 0, 90)};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const RandomPicture picture(seed, W, H, 8);
    std::vector<std::uint32_t> shown[2][4];  // [pass][repaint]
    for (int pass = 0; pass < 2; ++pass) {
      PixelBuffer frame;
      frame.width = 130;
      frame.height = 100;
      frame.pixels.resize(std::size_t(frame.width) * frame.height);
      for (int repaint = 0; repaint < 4; ++repaint) {
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0x00010101u * std::uint32_t(repaint + 1));
        HDC window = CreateSurfaceContext(&frame, 0, 0, RECT{0, 0, 130, 100});
        SetSurfaceBatching(window, TRUE);
        HDC memory = CreateCompatibleDC(window);
        HBITMAP bitmap = CreateCompatibleBitmap(window, W, H);
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (repaint % 2) {  // contents drawn before, under the picture
          HBRUSH b = CreateSolidBrush(under[repaint]);
          const RECT r{0, 0, W, H / 2 + repaint};
          FillRect(memory, &r, b);
          DeleteObject(b);
          GetPixel(memory, 0, 0);
        }
        picture.Draw(memory, pass == 0);
        BitBlt(window, 5, 5, W, H, memory, 0, 0, SRCCOPY);
        picture.Draw(window, pass == 0);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        DeleteDC(window);
        shown[pass][repaint] = frame.pixels;
      }
    }
    for (int repaint = 0; repaint < 4; ++repaint) {
      EXPECT_EQ(shown[0][repaint], shown[1][repaint]) << "seed " << seed << " repaint " << repaint << ": "
                                                      << FirstDifference(shown[0][repaint], shown[1][repaint], 130);
    }
  }
}

// A batched window context draws nothing on its surface until the context
// is deleted or GdiFlush runs; then exactly what it would have drawn.
TEST(Batching, AWindowContextsDrawingLandsAtDeleteOrGdiFlush) {
  PixelBuffer frame;
  frame.width = 20;
  frame.height = 10;
  frame.pixels.assign(200, 0);
  HDC dc = CreateSurfaceContext(&frame, 0, 0, RECT{0, 0, 20, 10});
  SetSurfaceBatching(dc, TRUE);
  const RECT r{2, 2, 8, 8};
  FillRect(dc, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(frame.pixels[2 * 20 + 2], 0u);
  GdiFlush();
  EXPECT_EQ(frame.pixels[2 * 20 + 2], 0x00FFFFFFu);
  const RECT s{10, 2, 12, 4};
  FillRect(dc, &s, HBRUSH(GetStockObject(GRAY_BRUSH)));
  DeleteDC(dc);
  EXPECT_EQ(frame.pixels[2 * 20 + 10], 0x00808080u);
}

// A context's size comes without drawing what is pending on it: a text box
// asks for it in the middle of a paint. A memory context with no bitmap of
// its own has none.
TEST(Batching, AContextsSizeLeavesItsDrawingPending) {
  PixelBuffer frame;
  frame.width = 20;
  frame.height = 10;
  frame.pixels.assign(200, 0);
  HDC dc = CreateSurfaceContext(&frame, 0, 0, RECT{0, 0, 20, 10});
  SetSurfaceBatching(dc, TRUE);
  const RECT r{2, 2, 8, 8};
  FillRect(dc, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
  SIZE size{};
  ASSERT_TRUE(GetContextSize(dc, &size));
  EXPECT_EQ(size.cx, 20);
  EXPECT_EQ(size.cy, 10);
  EXPECT_EQ(frame.pixels[2 * 20 + 2], 0u);
  HDC memory = CreateCompatibleDC(dc);
  EXPECT_FALSE(GetContextSize(memory, &size));
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 7, 3);
  HGDIOBJ old = SelectObject(memory, bitmap);
  ASSERT_TRUE(GetContextSize(memory, &size));
  EXPECT_EQ(size.cx, 7);
  EXPECT_EQ(size.cy, 3);
  EXPECT_FALSE(GetContextSize(nullptr, &size));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  DeleteDC(dc);
  EXPECT_EQ(frame.pixels[2 * 20 + 2], 0x00FFFFFFu);
}

// Past its length limit a list is drawn and started again; the picture is
// the same.
TEST(Batching, AVeryLongListIsDrawnInParts) {
  HDC batched = CreateDIBContext(64, 64), oneByOne = CreateDIBContext(64, 64);
  HBRUSH brushes[2] = {CreateSolidBrush(RGB(200, 10, 10)), CreateSolidBrush(RGB(10, 10, 200))};
  for (HDC dc : {batched, oneByOne}) {
    for (int i = 0; i < 40000; ++i) {
      const RECT r{i % 61, (i / 61) % 61, i % 61 + 3, (i / 61) % 61 + 3};
      FillRect(dc, &r, brushes[i % 2]);
      if (dc == oneByOne) GetPixel(dc, 0, 0);
    }
  }
  EXPECT_EQ(PixelsOf(batched), PixelsOf(oneByOne));
  DeleteObject(brushes[0]);
  DeleteObject(brushes[1]);
  DeleteDC(batched);
  DeleteDC(oneByOne);
}

// Pending text refers to the font cache's glyphs; a text of more glyphs
// than the cache holds makes it drop them all, and the pending text must
// still draw (under the sanitizers, a dropped glyph read is an error).
// Glyphs found again after the cache let them go (too many characters,
// then too many sizes of face): the same text draws the same pixels.
TEST(Batching, TextDrawsAlikeAfterTheGlyphCacheAndItsFacesWereEmptied) {
  HDC dc = CreateDIBContext(200, 20), other = CreateDIBContext(200, 40);
  LOGFONTW lf{};
  lf.lfHeight = 8;
  HFONT font = CreateFontIndirectW(&lf);
  const RECT all{0, 0, 200, 20};
  auto draw = [&] {
    FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    RECT box = all;
    DrawTextW(dc, u"glyphs 42 ~", -1, &box, DT_SINGLELINE);
    SelectObject(dc, old);
    return PixelsOf(dc);
  };
  const auto first = draw();
  HGDIOBJ old = SelectObject(other, font);
  for (char16_t c = 0x4E00; c < 0x4E00 + 4200; ++c) {
    RECT cell{(c % 40) * 5, 0, 200, 40};
    DrawTextW(other, &c, 1, &cell, DT_SINGLELINE);
  }
  SelectObject(other, old);
  EXPECT_EQ(draw(), first) << "after the glyph cache was emptied";
  for (int height = 9; height < 9 + 20; ++height) {  // more sizes than the faces kept
    LOGFONTW sized = lf;
    sized.lfHeight = height;
    HFONT f = CreateFontIndirectW(&sized);
    old = SelectObject(other, f);
    RECT cell{0, 0, 200, 40};
    DrawTextW(other, u"g", 1, &cell, DT_SINGLELINE);
    GetPixel(other, 0, 0);
    SelectObject(other, old);
    DeleteObject(f);
  }
  EXPECT_EQ(draw(), first) << "after its face was dropped";
  DeleteObject(font);
  DeleteDC(dc);
  DeleteDC(other);
}

TEST(Batching, PendingTextSurvivesTheGlyphCacheBeingEmptied) {
  HDC batched = CreateDIBContext(200, 40), oneByOne = CreateDIBContext(200, 40);
  LOGFONTW lf{};
  lf.lfHeight = 8;
  HFONT font = CreateFontIndirectW(&lf);
  for (HDC dc : {batched, oneByOne}) {
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    RECT top{0, 0, 200, 20};
    DrawTextW(dc, u"glyphs", -1, &top, DT_SINGLELINE);
    if (dc == oneByOne) GetPixel(dc, 0, 0);
    // More distinct characters than the cache keeps, each one drawn.
    for (char16_t c = 0x4E00; c < 0x4E00 + 4200; ++c) {
      RECT cell{(c % 40) * 5, 20 + (c / 40) % 4 * 5, 200, 40};
      DrawTextW(dc, &c, 1, &cell, DT_SINGLELINE);
    }
    SelectObject(dc, old);
  }
  EXPECT_EQ(PixelsOf(batched), PixelsOf(oneByOne));
  DeleteObject(font);
  DeleteDC(batched);
  DeleteDC(oneByOne);
}

}  // namespace

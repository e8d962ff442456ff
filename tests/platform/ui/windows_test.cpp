// The windows layer: focus messages, invalidation, painting order, window
// contexts and destruction, observed through a handler that records what
// it is sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/testing/testing.h"

namespace {

// Records "name:MESSAGE" lines into a shared journal; WM_PAINT paints
// through BeginPaint/EndPaint and runs an optional drawing step.
struct Recorder : WindowHandler {
  std::string name;
  std::vector<std::string>* journal;
  std::function<void(HDC, const PAINTSTRUCT&)> draw;
  RECT last_paint{};

  Recorder(std::string n, std::vector<std::string>* j) : name(std::move(n)), journal(j) {}

  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case WM_SETFOCUS:
        journal->push_back(name + ":SETFOCUS");
        break;
      case WM_KILLFOCUS:
        journal->push_back(name + ":KILLFOCUS");
        break;
      case WM_DESTROY:
        journal->push_back(name + ":DESTROY");
        break;
      case WM_PAINT: {
        journal->push_back(name + ":PAINT");
        PAINTSTRUCT ps{};
        HDC hdc = BeginPaint(hwnd, &ps);
        last_paint = ps.rcPaint;
        if (draw && hdc) draw(hdc, ps);
        EndPaint(hwnd, &ps);
        return 0;
      }
      default:
        break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
};

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { top_ = CreateTopLevelWindow(120, 100); }
  // The tests' handlers live on their stacks: detach them before the tree goes.
  static void DetachHandlers(HWND w) {
    SetWindowHandler(w, nullptr);
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) DetachHandlers(c);
  }
  void TearDown() override {
    DetachHandlers(top_);
    DestroyWindow(top_);
    SetFocus(nullptr);
  }
  HWND Child(HWND parent, RECT r, Recorder* rec) { return CreateChildWindow(parent, r, rec); }

  HWND top_ = nullptr;
  std::vector<std::string> journal_;
};

TEST_F(WindowsTest, FocusMovesWithKillBeforeSetAndCarriesTheOtherWindow) {
  struct FocusSpy : Recorder {
    using Recorder::Recorder;
    std::vector<WPARAM> params;
    LRESULT WindowProc(HWND h, UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_SETFOCUS || m == WM_KILLFOCUS) params.push_back(w);
      return Recorder::WindowProc(h, m, w, l);
    }
  };
  FocusSpy a("a", &journal_), b("b", &journal_);
  HWND ha = Child(top_, {0, 0, 10, 10}, &a);
  HWND hb = Child(top_, {10, 0, 20, 10}, &b);

  EXPECT_EQ(SetFocus(ha), nullptr);
  EXPECT_EQ(SetFocus(ha), ha);  // already there: no messages
  EXPECT_EQ(SetFocus(hb), ha);
  EXPECT_EQ(GetFocus(), hb);
  EXPECT_EQ(SetFocus(nullptr), hb);
  EXPECT_EQ(GetFocus(), nullptr);

  EXPECT_EQ(journal_, (std::vector<std::string>{"a:SETFOCUS", "a:KILLFOCUS", "b:SETFOCUS",
                                                "b:KILLFOCUS"}));
  EXPECT_EQ(a.params, (std::vector<WPARAM>{0, reinterpret_cast<WPARAM>(hb)}));
  EXPECT_EQ(b.params, (std::vector<WPARAM>{reinterpret_cast<WPARAM>(ha), 0}));

  // A handle that is no window leaves the focus where it is.
  SetFocus(ha);
  EXPECT_EQ(SetFocus(reinterpret_cast<HWND>(std::uintptr_t(0x7))), nullptr);
  EXPECT_EQ(GetFocus(), ha);
}

TEST_F(WindowsTest, InvalidationUnitesIntoOneRectangleAndCountsEveryRequest) {
  Recorder a("a", &journal_);
  HWND h = Child(top_, {10, 10, 60, 40}, &a);  // client 50 x 30
  RECT r{};
  ValidateRect(h, nullptr);  // its first paint is not what this test is about
  EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));

  RECT r1{2, 3, 10, 8}, r2{20, 1, 25, 5};
  InvalidateRect(h, &r1, TRUE);
  InvalidateRect(h, &r2, FALSE);
  ASSERT_TRUE(GetUpdateRect(h, &r, FALSE));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{2, 1, 25, 8}));

  // Outside the client area: counted as a request, but nothing more to paint.
  RECT outside{100, 100, 120, 120};
  InvalidateRect(h, &outside, FALSE);
  InvalidateRect(h, nullptr, FALSE);  // the whole client area
  ASSERT_TRUE(GetUpdateRect(h, &r, FALSE));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 50, 30}));

  EXPECT_EQ(TakeInvalidateCount(h), 4);
  EXPECT_EQ(TakeInvalidateCount(h), 0);

  ValidateRect(h, nullptr);
  EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
  EXPECT_EQ(TakeInvalidateCount(h), 0);  // validation is no request
}

TEST_F(WindowsTest, ValidatingABandShrinksTheInvalidRectangle) {
  HWND h = Child(top_, {0, 0, 50, 30}, nullptr);
  InvalidateRect(h, nullptr, FALSE);
  RECT top_band{0, 0, 50, 10};
  ValidateRect(h, &top_band);
  RECT r{};
  ASSERT_TRUE(GetUpdateRect(h, &r, FALSE));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 10, 50, 30}));
  RECT middle{10, 12, 20, 14};  // a hole cannot be kept: the rectangle stays
  ValidateRect(h, &middle);
  ASSERT_TRUE(GetUpdateRect(h, &r, FALSE));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 10, 50, 30}));
}

TEST_F(WindowsTest, PendingPaintsRunParentsBeforeChildrenOnceEach) {
  Recorder p("p", &journal_), c1("c1", &journal_), g("g", &journal_), c2("c2", &journal_);
  HWND hp = Child(top_, {0, 0, 100, 80}, &p);
  HWND hc1 = Child(hp, {0, 0, 40, 40}, &c1);
  HWND hg = Child(hc1, {5, 5, 20, 20}, &g);
  HWND hc2 = Child(hp, {50, 0, 90, 40}, &c2);
  // Requested in an order unlike the tree's.
  InvalidateRect(hc2, nullptr, FALSE);
  InvalidateRect(hg, nullptr, FALSE);
  InvalidateRect(hp, nullptr, FALSE);
  InvalidateRect(hc1, nullptr, FALSE);

  EXPECT_EQ(PaintPendingWindows(top_), 4);
  EXPECT_EQ(journal_, (std::vector<std::string>{"p:PAINT", "c1:PAINT", "g:PAINT", "c2:PAINT"}));
  EXPECT_EQ(PaintPendingWindows(top_), 0);  // BeginPaint validated them

  RECT part{3, 4, 9, 7};
  InvalidateRect(hc1, &part, FALSE);
  EXPECT_TRUE(UpdateWindow(hc1));
  EXPECT_EQ((std::vector<LONG>{c1.last_paint.left, c1.last_paint.top, c1.last_paint.right,
                               c1.last_paint.bottom}),
            (std::vector<LONG>{3, 4, 9, 7}));
  journal_.clear();
  EXPECT_TRUE(UpdateWindow(hc1));  // nothing invalid: no paint
  EXPECT_TRUE(journal_.empty());
}

TEST_F(WindowsTest, APaintedWindowIsPaintedOverAgainBySiblingsAboveItThatItOverlaps) {
  Recorder low("low", &journal_), high("high", &journal_), apart("apart", &journal_);
  HWND hl = Child(top_, {10, 10, 60, 50}, &low);
  HWND hh = Child(top_, {40, 30, 90, 80}, &high);
  HWND ha = Child(top_, {95, 0, 120, 20}, &apart);
  ASSERT_TRUE(hh && ha);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  auto fill = [](HBRUSH b) {
    return [b](HDC hdc, const PAINTSTRUCT&) {
      RECT all{0, 0, 1000, 1000};
      FillRect(hdc, &all, b);
    };
  };
  low.draw = fill(red);
  high.draw = fill(green);
  PaintPendingWindows(top_);
  journal_.clear();

  // Only the lower one asks; the one above it is painted again where they
  // overlap, and stays on top. The window apart from them is left alone.
  InvalidateRect(hl, nullptr, TRUE);
  EXPECT_EQ(PaintPendingWindows(top_), 2);
  EXPECT_EQ(journal_, (std::vector<std::string>{"low:PAINT", "high:PAINT"}));
  EXPECT_EQ((std::vector<LONG>{high.last_paint.left, high.last_paint.top, high.last_paint.right,
                               high.last_paint.bottom}),
            (std::vector<LONG>{0, 0, 20, 20}));
  const PixelBuffer* fb = GetWindowSurface(hl);
  auto px = [&](int x, int y) { return fb->pixels[std::size_t(y) * fb->width + x]; };
  EXPECT_EQ(px(50, 40), 0x0000FF00u);  // the overlap shows the window above
  EXPECT_EQ(px(20, 20), 0x00FF0000u);  // the lower one's own part
  // The platform's own repaint is no redraw request of the window above.
  EXPECT_EQ(TakeInvalidateCount(hh), 0);
  DeleteObject(red);
  DeleteObject(green);
}

TEST_F(WindowsTest, ANewWindowAwaitsItsFirstPaintWithoutARedrawRequest) {
  Recorder a("a", &journal_), b("b", &journal_);
  HWND ha = Child(top_, {0, 0, 30, 20}, &a);
  HWND hb = Child(top_, {30, 0, 60, 20}, &b);
  RECT r{};
  ASSERT_TRUE(GetUpdateRect(ha, &r, FALSE));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 30, 20}));
  EXPECT_EQ(TakeInvalidateCount(ha), 0);
  EXPECT_EQ(PaintPendingWindows(top_), 2);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a:PAINT", "b:PAINT"}));
  EXPECT_FALSE(GetUpdateRect(hb, &r, FALSE));
}

TEST_F(WindowsTest, AWindowWithoutHandlerIsValidatedByTheDefaultPaint) {
  HWND h = Child(top_, {0, 0, 10, 10}, nullptr);
  InvalidateRect(h, nullptr, FALSE);
  EXPECT_EQ(PaintPendingWindows(top_), 1);
  EXPECT_EQ(PaintPendingWindows(top_), 0);
}

TEST_F(WindowsTest, WindowContextDrawsOnlyInsideItsWindow) {
  Recorder a("a", &journal_), b("b", &journal_), inner("inner", &journal_);
  HWND ha = Child(top_, {10, 10, 40, 30}, &a);
  HWND hb = Child(top_, {40, 10, 70, 30}, &b);
  // A child reaching out of its parent is cut at the parent's edge.
  HWND hinner = Child(ha, {20, 5, 60, 15}, &inner);
  ASSERT_TRUE(hb);

  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  // Far beyond the window in every direction.
  a.draw = [&](HDC hdc, const PAINTSTRUCT&) {
    RECT huge{-1000, -1000, 1000, 1000};
    FillRect(hdc, &huge, red);
  };
  inner.draw = [&](HDC hdc, const PAINTSTRUCT&) {
    RECT huge{-1000, -1000, 1000, 1000};
    FillRect(hdc, &huge, green);
  };
  InvalidateRect(ha, nullptr, FALSE);
  InvalidateRect(hinner, nullptr, FALSE);
  PaintPendingWindows(top_);

  const PixelBuffer* fb = GetWindowSurface(ha);
  ASSERT_NE(fb, nullptr);
  auto px = [&](int x, int y) { return fb->pixels[std::size_t(y) * fb->width + x]; };
  EXPECT_EQ(px(10, 10), 0x00FF0000u);  // a's top-left
  EXPECT_EQ(px(29, 29), 0x00FF0000u);  // a's bottom-right, left of inner
  EXPECT_EQ(px(9, 10), 0u);            // left neighbour
  EXPECT_EQ(px(10, 9), 0u);            // above
  EXPECT_EQ(px(10, 30), 0u);           // below
  EXPECT_EQ(px(30, 15), 0x0000FF00u);  // inner, at (20,5) in a
  EXPECT_EQ(px(39, 24), 0x0000FF00u);  // inner's last pixel inside a
  EXPECT_EQ(px(40, 15), 0u);           // b, untouched by inner
  EXPECT_EQ(px(40, 10), 0u);           // b, untouched by a
  DeleteObject(red);
  DeleteObject(green);
}

TEST_F(WindowsTest, GetDCHasItsOriginAtTheWindowAndClipsAtTheFrameBuffer) {
  HWND h = Child(top_, {110, 90, 140, 120}, nullptr);  // hangs over the corner
  HDC hdc = GetDC(h);
  ASSERT_NE(hdc, nullptr);
  SetPixel(hdc, 0, 0, RGB(0, 0, 255));
  SetPixel(hdc, 20, 20, RGB(0, 0, 255));  // beyond the frame buffer: ignored
  EXPECT_EQ(ReleaseDC(h, hdc), 1);
  const PixelBuffer* fb = GetWindowSurface(top_);
  EXPECT_EQ(fb->pixels[std::size_t(90) * 120 + 110], 0x000000FFu);
  RECT wr{};
  GetWindowRect(h, &wr);
  EXPECT_EQ((std::vector<LONG>{wr.left, wr.top, wr.right, wr.bottom}),
            (std::vector<LONG>{110, 90, 140, 120}));
  EXPECT_EQ(ReleaseDC(h, hdc), 0);  // not twice
}

TEST_F(WindowsTest, DestroyTakesChildrenFirstAndSilencesTheHandler) {
  Recorder p("p", &journal_), c("c", &journal_), g("g", &journal_);
  HWND hp = Child(top_, {0, 0, 50, 50}, &p);
  HWND hc = Child(hp, {0, 0, 20, 20}, &c);
  HWND hg = Child(hc, {0, 0, 5, 5}, &g);
  SetFocus(hg);
  journal_.clear();

  EXPECT_TRUE(DestroyWindow(hp));
  EXPECT_EQ(journal_, (std::vector<std::string>{"g:KILLFOCUS", "g:DESTROY", "c:DESTROY",
                                                "p:DESTROY"}));
  EXPECT_EQ(GetFocus(), nullptr);
  for (HWND h : {hp, hc, hg}) {
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(InvalidateRect(h, nullptr, FALSE));
    EXPECT_EQ(GetDC(h), nullptr);
  }
  journal_.clear();
  EXPECT_EQ(SendMessage(hc, WM_PAINT, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(hp));
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(PaintPendingWindows(top_), 0);
}

TEST_F(WindowsTest, AWindowRefusingCreationIsNotMade) {
  struct Refuser : WindowHandler {
    LRESULT WindowProc(HWND h, UINT m, WPARAM w, LPARAM l) override {
      return m == WM_CREATE ? -1 : DefWindowProc(h, m, w, l);
    }
  } refuser;
  EXPECT_EQ(CreateChildWindow(top_, {0, 0, 5, 5}, &refuser), nullptr);
  EXPECT_EQ(CreateChildWindow(nullptr, {0, 0, 5, 5}, nullptr), nullptr);
  EXPECT_EQ(CreateTopLevelWindow(0, 10), nullptr);
  EXPECT_EQ(CreateTopLevelWindow(1 << 20, 1 << 20), nullptr);
}

TEST_F(WindowsTest, MoveWindowChangesGeometryAndSendsSize) {
  struct SizeSpy : WindowHandler {
    std::vector<LPARAM> sizes;
    LRESULT WindowProc(HWND h, UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_SIZE) sizes.push_back(l);
      return DefWindowProc(h, m, w, l);
    }
  } spy;
  HWND p = CreateChildWindow(top_, {5, 6, 100, 90}, nullptr);
  HWND h = CreateChildWindow(p, {0, 0, 10, 10}, &spy);
  EXPECT_TRUE(MoveWindow(h, 3, 4, 20, 30, FALSE));
  RECT cr{}, wr{};
  GetClientRect(h, &cr);
  GetWindowRect(h, &wr);
  EXPECT_EQ((std::vector<LONG>{cr.left, cr.top, cr.right, cr.bottom}), (std::vector<LONG>{0, 0, 20, 30}));
  EXPECT_EQ((std::vector<LONG>{wr.left, wr.top, wr.right, wr.bottom}), (std::vector<LONG>{8, 10, 28, 40}));
  EXPECT_EQ(spy.sizes, (std::vector<LPARAM>{MAKELPARAM(20, 30)}));
  EXPECT_EQ(GetParent(h), p);
  EXPECT_EQ(TakeInvalidateCount(h), 0);  // a move is no redraw request of the window
}

// A new size of the top-level window: a new black buffer of that size in
// which every child paints again where it was; a child or a size beyond the
// buffer's limits changes nothing.
TEST_F(WindowsTest, ATopLevelWindowTakesANewSizeAndItsChildrenPaintAgain) {
  Recorder rec("child", &journal_);
  rec.draw = [](HDC hdc, const PAINTSTRUCT&) {
    RECT r{0, 0, 10, 10};
    FillRect(hdc, &r, (HBRUSH)GetStockObject(WHITE_BRUSH));
  };
  HWND child = Child(top_, {100, 80, 110, 90}, &rec);
  PaintPendingWindows(top_);
  journal_.clear();
  EXPECT_FALSE(ResizeTopLevelWindow(child, 50, 50));
  EXPECT_FALSE(ResizeTopLevelWindow(top_, 0, 50));
  EXPECT_FALSE(ResizeTopLevelWindow(top_, 50, 1 << 20));
  EXPECT_EQ(GetWindowSurface(top_)->width, 120);
  ASSERT_TRUE(ResizeTopLevelWindow(top_, 200, 150));
  PixelBuffer* fb = GetWindowSurface(top_);
  ASSERT_EQ(fb->pixels.size(), 200u * 150u);
  EXPECT_EQ(fb->width, 200);
  EXPECT_EQ(fb->pixels[0], 0u) << "the new buffer starts black";
  PaintPendingWindows(top_);
  EXPECT_EQ(journal_, (std::vector<std::string>{"child:PAINT"}));
  fb = GetWindowSurface(top_);
  EXPECT_EQ(fb->pixels[85 * 200 + 105] & 0xFFFFFFu, 0xFFFFFFu) << "the child painted at its place in the new row length";
  RECT cr{};
  GetClientRect(top_, &cr);
  EXPECT_EQ(cr.right, 200);
  EXPECT_EQ(cr.bottom, 150);
}

// A child made at any rectangle (a host may pass any 32-bit position) keeps
// its coordinates in the range MoveWindow keeps, so its size, invalidation
// and painting never overflow; ordinary rectangles stay as given.
TEST_F(WindowsTest, ChildRectanglesOutsideTheCoordinateRangeAreClamped) {
  constexpr LONG kMax = 1 << 28;
  struct Case {
    RECT given;
    RECT client;
  } cases[] = {
      {{5, 6, 100, 90}, {0, 0, 95, 84}},
      {{1162167713, 0, -1445253983, 10}, {0, 0, 0, 10}},
      {{-2147483647 - 1, -2000000000, 2147483647, 2000000000}, {0, 0, 2 * kMax, 2 * kMax}},
      {{-1445253983, 3, 1162167713, 4}, {0, 0, 2 * kMax, 1}},
  };
  for (const Case& c : cases) {
    Recorder rec("c", &journal_);
    HWND h = Child(top_, c.given, &rec);
    ASSERT_NE(h, nullptr);
    RECT cr{};
    GetClientRect(h, &cr);
    EXPECT_EQ((std::vector<LONG>{cr.left, cr.top, cr.right, cr.bottom}),
              (std::vector<LONG>{c.client.left, c.client.top, c.client.right, c.client.bottom}));
    EXPECT_TRUE(InvalidateRect(h, nullptr, FALSE));
    PaintPendingWindows(top_);
    SetWindowHandler(h, nullptr);
    DestroyWindow(h);
  }
}

}  // namespace

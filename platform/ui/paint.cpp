// Windows: window contexts, invalidation and painting.
#include <algorithm>
#include <new>
#include <vector>

#include "platform/gdi/gdi_p.h"
#include "platform/com/com.h"
#include "platform/ui/ui.h"
#include "platform/testing/access_p.h"
#include "platform/ui/window_p.h"

namespace kiv::ui {
namespace {

// The contexts handed out by GetDC / BeginPaint, so that ReleaseDC deletes
// nothing else. A few are out at a time; a vector keeps its capacity, so a
// paint's GetDC and ReleaseDC allocate nothing.
std::vector<HDC>& WindowContexts() {
  static auto* contexts = new std::vector<HDC>;
  return *contexts;
}

// A context on w's part of the frame buffer, its drawing limited to
// clip_client (client coordinates) as well as to the visible window.
HDC MakeWindowContext(Window* w, const RECT* clip_client) {
  Window* top = TopOf(w);
  if (!top) return nullptr;
  const RECT origin = SurfaceRect(w);
  RECT clip = VisibleSurfaceRect(w);
  if (clip_client) {
    RECT c = *clip_client;
    OffsetRect(&c, origin.left, origin.top);
    RECT out{};
    if (!IntersectRect(&out, &clip, &c)) out = RECT{0, 0, 0, 0};
    clip = out;
  }
  HDC hdc = CreateSurfaceContext(&top->surface, origin.left, origin.top, clip);
  if (!hdc) return nullptr;
  // The surface is read only through GetWindowSurface and freed only by
  // DestroyWindow, which both flush: the paint's drawing can be batched.
  SetSurfaceBatching(hdc, TRUE);
  try {
    WindowContexts().push_back(hdc);
  } catch (const std::bad_alloc&) {
    DeleteDC(hdc);
    return nullptr;
  }
  return hdc;
}

RECT ClientOf(Window* w) {
  return RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
}

void Union(Window* w, const RECT& r) {
  if (!w->invalid) {
    w->invalid = r;
    return;
  }
  RECT& u = *w->invalid;
  u.left = std::min(u.left, r.left);
  u.top = std::min(u.top, r.top);
  u.right = std::max(u.right, r.right);
  u.bottom = std::max(u.bottom, r.bottom);
}

void CollectPreorder(HWND hwnd, std::vector<HWND>* out) {
  Window* w = Find(hwnd);
  if (!w) return;
  out->push_back(hwnd);
  for (HWND c : w->children) CollectPreorder(c, out);
}

}  // namespace

BOOL InvalidateWithoutCounting(HWND hwnd, const RECT* r, BOOL erase) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  const RECT client = ClientOf(w);
  RECT area = r ? *r : client;
  RECT clipped{};
  // Only the client area can be invalid; a rectangle outside it asks for nothing.
  if (IntersectRect(&clipped, &area, &client)) {
    Union(w, clipped);
    if (erase) w->erase = true;
  }
  return TRUE;
}

}  // namespace kiv::ui

using namespace kiv::ui;

HDC GetDC(HWND hwnd) {
  if (!IsApartmentThread()) return nullptr;
  Window* w = Find(hwnd);
  return w ? MakeWindowContext(w, nullptr) : nullptr;
}

// No window has a non-client area, so DCX_WINDOW gives the same context;
// clip regions are not supported and leave the window's own clipping.
HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) { return GetDC(hwnd); }

int ReleaseDC(HWND hwnd, HDC hdc) {
  if (!IsApartmentThread()) return 0;
  auto& contexts = WindowContexts();
  auto it = std::find(contexts.begin(), contexts.end(), hdc);
  if (it == contexts.end()) return 0;
  *it = contexts.back();
  contexts.pop_back();
  DeleteDC(hdc);
  return 1;
}

BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  ++w->invalidate_count;
  return InvalidateWithoutCounting(hwnd, r, erase);
}

BOOL ValidateRect(HWND hwnd, const RECT* r) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (!w->invalid) return TRUE;
  if (!r) {
    w->invalid.reset();
    w->erase = false;
    return TRUE;
  }
  // The invalid area is one rectangle: it shrinks only where r covers a
  // whole band of it, else it stays (a paint of too much, never too little).
  RECT& u = *w->invalid;
  const bool spans_x = r->left <= u.left && r->right >= u.right;
  const bool spans_y = r->top <= u.top && r->bottom >= u.bottom;
  if (spans_x && spans_y) {
    w->invalid.reset();
    w->erase = false;
  } else if (spans_x && r->top <= u.top && r->bottom > u.top) {
    u.top = r->bottom;
  } else if (spans_x && r->bottom >= u.bottom && r->top < u.bottom) {
    u.bottom = r->top;
  } else if (spans_y && r->left <= u.left && r->right > u.left) {
    u.left = r->right;
  } else if (spans_y && r->right >= u.right && r->left < u.right) {
    u.right = r->left;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* r, BOOL erase) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (r) *r = w->invalid ? *w->invalid : RECT{0, 0, 0, 0};
  return w->invalid ? TRUE : FALSE;
}

// For tests and kivhost's `redraws`, through the testing seam.
int kiv::test_access::TakeInvalidateCount(HWND hwnd) {
  if (!IsApartmentThread()) return 0;
  Window* w = Find(hwnd);
  if (!w) return 0;
  const int n = w->invalidate_count;
  w->invalidate_count = 0;
  return n;
}

namespace {
// A paint makes a hundred calls or so into the graphics layer, each taking
// its lock; held over the whole WM_PAINT, they find it held by their own
// thread and only count. Windows belong to the UI thread, and other
// threads reach them through it, so no thread waits on this one's paint
// while holding anything the paint needs.
LRESULT SendPaint(HWND hwnd) {
  kiv::gdi::Lock lock(kiv::gdi::gdiMutex());
  return SendMessage(hwnd, WM_PAINT, 0, 0);
}
}  // namespace

BOOL UpdateWindow(HWND hwnd) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (w->invalid) SendPaint(hwnd);
  return TRUE;
}

namespace {

// Siblings do not clip each other: a window painted draws over whatever
// part of a later sibling (one above it) it overlaps. That sibling is then
// painted again, after it, so the windows stay stacked in creation order
// whichever of them asked for a paint. Going in order carries this on to the
// siblings above the ones marked here.
void InvalidateSiblingsAbove(const std::vector<HWND>& order) {
  for (HWND h : order) {
    Window* w = Find(h);
    if (!w || !w->invalid || !ShownOnScreen(w)) continue;
    Window* parent = Find(w->parent);
    if (!parent) continue;
    RECT dirty = *w->invalid;
    const RECT origin = SurfaceRect(w);
    OffsetRect(&dirty, origin.left, origin.top);
    bool above = false;
    for (HWND s : parent->children) {
      if (s == h) {
        above = true;
        continue;
      }
      Window* o = above ? Find(s) : nullptr;
      if (!o || !ShownOnScreen(o)) continue;
      const RECT so = SurfaceRect(o);
      RECT part{};
      if (!IntersectRect(&part, &dirty, &so)) continue;
      OffsetRect(&part, -so.left, -so.top);
      InvalidateWithoutCounting(s, &part, TRUE);
    }
  }
}

}  // namespace

int PaintPendingWindows(HWND top) {
  if (!IsApartmentThread()) return 0;
  std::vector<HWND> order;
  CollectPreorder(top, &order);
  InvalidateSiblingsAbove(order);
  int painted = 0;
  // Each window is sent one WM_PAINT at most: a handler that does not
  // validate is painted again next time, not in a loop now.
  for (HWND h : order) {
    Window* w = Find(h);
    if (!w || !w->invalid || !ShownOnScreen(w)) continue;
    SendPaint(h);
    ++painted;
  }
  return painted;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (!IsApartmentThread()) return nullptr;
  Window* w = Find(hwnd);
  if (!w || !ps) return nullptr;
  const RECT client = ClientOf(w);
  const RECT paint = w->invalid ? *w->invalid : client;
  const bool erase = w->erase;
  w->invalid.reset();
  w->erase = false;
  *ps = PAINTSTRUCT{};
  ps->rcPaint = paint;
  ps->hdc = MakeWindowContext(w, &paint);
  if (!ps->hdc) return nullptr;
  if (erase) {
    // As the platform does: the window may erase its background first;
    // fErase tells the painter whether that is still to be done.
    ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) ? FALSE
                                                                                        : TRUE;
  }
  return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!IsApartmentThread()) return FALSE;
  if (!ps || !ps->hdc) return FALSE;
  ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

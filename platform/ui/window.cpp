// Windows: the window tree, its geometry, messages and focus. Painting and
// invalidation live in paint.cpp; both share the table in window_p.h.
#include <algorithm>
#include <new>

#include "platform/com/com.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_p.h"

namespace kiv::ui {

WindowTable& Table() {
  static WindowTable table;
  return table;
}

Window* Find(HWND hwnd) {
  auto& t = Table();
  auto it = t.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == t.windows.end() ? nullptr : it->second.get();
}

Window* TopOf(Window* w) {
  while (w && w->parent) w = Find(w->parent);
  return w;
}

LONG ClampCoord(std::int64_t v) {
  return LONG(std::clamp<std::int64_t>(v, kMinCoord, kMaxCoord));
}

RECT SurfaceRect(Window* w) {
  std::int64_t x = 0, y = 0;
  const std::int64_t width = w->rect.right - w->rect.left;
  const std::int64_t height = w->rect.bottom - w->rect.top;
  for (Window* p = w; p && p->parent; p = Find(p->parent)) {
    x += p->rect.left;
    y += p->rect.top;
  }
  return RECT{ClampCoord(x), ClampCoord(y), ClampCoord(x + width), ClampCoord(y + height)};
}

RECT VisibleSurfaceRect(Window* w) {
  if (!ShownOnScreen(w)) return RECT{0, 0, 0, 0};
  RECT visible = SurfaceRect(w);
  // A child never draws outside its parent's client area.
  for (Window* p = w->parent ? Find(w->parent) : nullptr; p; p = p->parent ? Find(p->parent) : nullptr) {
    RECT pr = SurfaceRect(p);
    RECT out{};
    if (!IntersectRect(&out, &visible, &pr)) return RECT{0, 0, 0, 0};
    visible = out;
  }
  if (Window* top = TopOf(w)) {
    RECT fb{0, 0, top->surface.width, top->surface.height};
    RECT out{};
    if (!IntersectRect(&out, &visible, &fb)) return RECT{0, 0, 0, 0};
    visible = out;
  }
  return visible;
}

namespace {

// Empty when inverted, and inside the coordinate range (as MoveWindow keeps
// it), so that no width, height or offset computed from it overflows.
RECT Normalised(const RECT& r) {
  RECT n{ClampCoord(r.left), ClampCoord(r.top), ClampCoord(r.right), ClampCoord(r.bottom)};
  if (n.right < n.left) n.right = n.left;
  if (n.bottom < n.top) n.bottom = n.top;
  return n;
}

HWND NewHandle(std::unique_ptr<Window> w) {
  auto& t = Table();
  const std::uintptr_t id = t.next_id;
  t.next_id += 0x10;  // handles are never reused, so a stale one stays invalid
  w->self = reinterpret_cast<HWND>(id);
  HWND h = w->self;
  t.windows.emplace(id, std::move(w));
  return h;
}

// True when w is hwnd or lies below it.
bool IsSelfOrDescendant(HWND w, HWND ancestor) {
  for (Window* p = Find(w); p; p = Find(p->parent))
    if (p->self == ancestor) return true;
  return false;
}

}  // namespace

}  // namespace kiv::ui

using namespace kiv::ui;

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 0;
    default:
      return 0;
  }
}

HWND CreateTopLevelWindow(int width, int height) {
  if (!IsApartmentThread()) return nullptr;
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide)
    return nullptr;
  try {
    auto w = std::make_unique<Window>();
    w->rect = RECT{0, 0, width, height};
    w->surface.width = width;
    w->surface.height = height;
    w->surface.pixels.assign(std::size_t(width) * std::size_t(height), 0u);
    return NewHandle(std::move(w));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HWND CreateChildWindow(HWND parent, const RECT& r, WindowHandler* handler) {
  if (!IsApartmentThread()) return nullptr;
  Window* p = Find(parent);
  if (!p) return nullptr;
  HWND h = nullptr;
  try {
    p->children.reserve(p->children.size() + 1);  // so that adding h below cannot fail
    auto w = std::make_unique<Window>();
    w->parent = parent;
    w->rect = Normalised(r);
    w->handler = handler;
    h = NewHandle(std::move(w));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  p->children.push_back(h);
  // As the platform does: a window that answers WM_CREATE with -1 is not made.
  if (SendMessage(h, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  // A new window is shown at once, so all of it awaits its first paint; that
  // is the platform's paint, not a redraw request of the window's.
  InvalidateWithoutCounting(h, nullptr, TRUE);
  return h;
}

BOOL DestroyWindow(HWND hwnd) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w || w->destroying) return FALSE;
  w->destroying = true;
  GdiFlush();  // nothing batched may still be meant for a surface about to go
  auto& t = Table();
  // The focus leaves a window that goes away; it gets the usual notice first.
  if (t.focus && IsSelfOrDescendant(t.focus, hwnd)) {
    HWND old = t.focus;
    t.focus = nullptr;
    SendMessage(old, WM_KILLFOCUS, 0, 0);
  }
  // Children first; a handler may destroy windows itself, so take a copy.
  const std::vector<HWND> children = w->children;
  for (HWND c : children) DestroyWindow(c);
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  w = Find(hwnd);
  if (!w) return TRUE;
  if (Window* p = Find(w->parent)) std::erase(p->children, hwnd);
  t.windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

HWND GetParent(HWND hwnd) {
  if (!IsApartmentThread()) return nullptr;
  Window* w = Find(hwnd);
  return w ? w->parent : nullptr;
}

void SetWindowHandler(HWND hwnd, WindowHandler* handler) {
  if (!IsApartmentThread()) return;
  if (Window* w = Find(hwnd)) w->handler = handler;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (!w->parent) return FALSE;  // the top-level window keeps its frame buffer's size
  cx = std::max(cx, 0);
  cy = std::max(cy, 0);
  const RECT old_rect = w->rect;
  w->rect = RECT{ClampCoord(x), ClampCoord(y), ClampCoord(std::int64_t(x) + cx),
                 ClampCoord(std::int64_t(y) + cy)};
  const RECT new_rect = w->rect;
  if (old_rect.left != new_rect.left || old_rect.top != new_rect.top)
    SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(new_rect.left, new_rect.top));
  if (!IsWindow(hwnd)) return TRUE;
  if (old_rect.right - old_rect.left != new_rect.right - new_rect.left ||
      old_rect.bottom - old_rect.top != new_rect.bottom - new_rect.top)
    SendMessage(hwnd, WM_SIZE, 0,
                MAKELPARAM(new_rect.right - new_rect.left, new_rect.bottom - new_rect.top));
  if (repaint && IsWindow(hwnd)) {
    // The window itself and the part of its parent it uncovered; these are
    // the platform's own repaints, not redraw requests of the window.
    InvalidateWithoutCounting(hwnd, nullptr, TRUE);
    RECT uncovered = old_rect;
    InvalidateWithoutCounting(GetParent(hwnd), &uncovered, TRUE);
  }
  return TRUE;
}

BOOL ResizeTopLevelWindow(HWND hwnd, int width, int height) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w || w->parent) return FALSE;
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return FALSE;
  // Drawing still batched for the old buffer lands there, not in the new one.
  GdiFlush();
  try {
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height), 0u);
    w->surface.pixels.swap(pixels);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  w->surface.width = width;
  w->surface.height = height;
  w->rect = RECT{0, 0, width, height};
  SendMessage(hwnd, WM_SIZE, 0, MAKELPARAM(width, height));
  if (!(w = Find(hwnd))) return TRUE;
  // The new buffer holds nothing any child painted.
  for (HWND c : std::vector<HWND>(w->children)) InvalidateWithoutCounting(c, nullptr, TRUE);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* r) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w || !r) return FALSE;
  *r = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* r) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w || !r) return FALSE;
  *r = SurfaceRect(w);
  return TRUE;
}

PixelBuffer* GetWindowSurface(HWND hwnd) {
  if (!IsApartmentThread()) return nullptr;
  GdiFlush();  // the caller reads the pixels directly
  Window* top = TopOf(Find(hwnd));
  return top ? &top->surface : nullptr;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsApartmentThread()) return 0;
  Window* w = Find(hwnd);
  if (!w) return 0;
  // After WM_DESTROY the handler is not called again.
  if (w->destroyed) return 0;
  WindowHandler* handler = w->handler;
  if (msg == WM_DESTROY) w->destroyed = true;
  if (!handler) return DefWindowProc(hwnd, msg, wParam, lParam);
  return handler->WindowProc(hwnd, msg, wParam, lParam);
}

HWND SetFocus(HWND hwnd) {
  if (!IsApartmentThread()) return nullptr;
  auto& t = Table();
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  HWND old = t.focus;
  if (old && !IsWindow(old)) old = nullptr;
  if (old == hwnd) return old;
  if (old) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // A handler of WM_KILLFOCUS may have destroyed the window gaining focus.
  if (hwnd && !IsWindow(hwnd)) {
    t.focus = nullptr;
    return old;
  }
  t.focus = hwnd;
  if (hwnd) SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  if (!IsApartmentThread()) return nullptr;
  HWND f = Table().focus;
  return IsWindow(f) ? f : nullptr;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  if (!IsApartmentThread()) return nullptr;
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd != GW_HWNDNEXT) return nullptr;
  Window* p = Find(w->parent);
  if (!p) return nullptr;
  auto it = std::find(p->children.begin(), p->children.end(), hwnd);
  if (it == p->children.end() || ++it == p->children.end()) return nullptr;
  return *it;
}

BOOL SetWindowOrder(HWND hwnd, HWND after) {
  if (!IsApartmentThread() || hwnd == after) return FALSE;
  Window* w = Find(hwnd);
  Window* p = w ? Find(w->parent) : nullptr;
  if (!p) return FALSE;
  auto& list = p->children;
  if (after && std::find(list.begin(), list.end(), after) == list.end()) return FALSE;
  // Erased and inserted in place: the vector keeps its size, nothing is allocated.
  auto it = std::find(list.begin(), list.end(), hwnd);
  if (it == list.end()) return FALSE;
  list.erase(it);
  auto at = after ? std::find(list.begin(), list.end(), after) + 1 : list.begin();
  list.insert(at, hwnd);
  return TRUE;
}

// ---- state ---------------------------------------------------------------------------------

namespace kiv::ui {
bool ShownOnScreen(Window* w) {
  for (; w; w = w->parent ? Find(w->parent) : nullptr)
    if (!w->visible) return false;
  return true;
}
}  // namespace kiv::ui

BOOL ShowWindow(HWND hwnd, int nCmdShow) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  const bool was = w->visible;
  const bool show = nCmdShow != SW_HIDE;
  if (was == show) return was;
  SendMessage(hwnd, WM_SHOWWINDOW, show, 0);
  if (!(w = Find(hwnd))) return was;
  w->visible = show;
  if (!show && Table().focus && IsSelfOrDescendant(Table().focus, hwnd)) SetFocus(nullptr);
  if ((w = Find(hwnd))) {
    InvalidateWithoutCounting(hwnd, nullptr, TRUE);
    RECT area = w->rect;
    InvalidateWithoutCounting(w->parent, &area, TRUE);
  }
  return was;
}

BOOL IsWindowVisible(HWND hwnd) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  return w && ShownOnScreen(w);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  const bool wasDisabled = !w->enabled;
  if (w->enabled == (enable != 0)) return wasDisabled;
  w->enabled = enable != 0;
  if (!enable && Table().focus == hwnd) SetFocus(nullptr);
  SendMessage(hwnd, WM_ENABLE, enable, 0);
  InvalidateWithoutCounting(hwnd, nullptr, TRUE);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  return w && w->enabled;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsApartmentThread()) return FALSE;
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  try {
    w->text = text ? std::u16string(text) : std::u16string();
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  if (IsWindow(hwnd)) InvalidateWithoutCounting(hwnd, nullptr, TRUE);
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int cchMax) {
  if (!IsApartmentThread()) return 0;
  Window* w = Find(hwnd);
  if (!w || !buffer || cchMax <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(w->text.size(), std::size_t(cchMax - 1));
  std::copy_n(w->text.data(), n, buffer);
  buffer[n] = 0;
  return int(n);
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!IsApartmentThread()) return 0;
  Window* w = Find(hwnd);
  return w ? int(std::min<std::size_t>(w->text.size(), INT32_MAX)) : 0;
}

std::u16string GetWindowTextU16(HWND hwnd) {
  if (!IsApartmentThread()) return {};
  Window* w = Find(hwnd);
  return w ? w->text : std::u16string();
}

int GetDlgCtrlID(HWND hwnd) {
  if (!IsApartmentThread()) return 0;
  Window* w = Find(hwnd);
  return w ? w->id : 0;
}

void SetWindowId(HWND hwnd, int id) {
  if (!IsApartmentThread()) return;
  if (Window* w = Find(hwnd)) w->id = id;
}

DWORD GetWindowStyle(HWND hwnd) {
  if (!IsApartmentThread()) return 0;
  Window* w = Find(hwnd);
  return w ? w->style : 0;
}

void SetWindowStyle(HWND hwnd, DWORD style) {
  if (!IsApartmentThread()) return;
  if (Window* w = Find(hwnd)) w->style = style;
}

HWND ChildWindowFromPointDeep(HWND parent, POINT pt) {
  if (!IsApartmentThread()) return nullptr;
  Window* p = Find(parent);
  if (!p) return nullptr;
  RECT client{0, 0, p->rect.right - p->rect.left, p->rect.bottom - p->rect.top};
  if (pt.x < client.left || pt.y < client.top || pt.x >= client.right || pt.y >= client.bottom)
    return nullptr;
  // Later children lie above earlier ones.
  for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) {
    Window* c = Find(*it);
    if (!c || !c->visible) continue;
    if (pt.x >= c->rect.left && pt.x < c->rect.right && pt.y >= c->rect.top && pt.y < c->rect.bottom)
      return ChildWindowFromPointDeep(*it, POINT{pt.x - c->rect.left, pt.y - c->rect.top});
  }
  return parent;
}

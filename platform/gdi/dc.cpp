// Device contexts: memory contexts, DIB contexts whose pixels the host
// reads, surface contexts on a window's frame buffer, their state and the
// drawing target each one resolves to.
#include <algorithm>
#include <new>
#include <utility>

#include "platform/gdi/gdi_p.h"

namespace kiv::gdi {
namespace {

// Set by the host around one paint; contexts made meanwhile record into it.
std::shared_ptr<const DrawingLogSink>& globalLog() {
  static auto* s = new std::shared_ptr<const DrawingLogSink>;
  return *s;
}

// Runs with gdiMutex held by its callers. A memory context starts on the placeholder bitmap, which
// targetOf treats as nothing to draw on; a window context gets its surface from its creator
// afterwards.
HDC__* makeContext(bool window) {
  HDC__* dc = kiv::gdi::newContext();
  if (!dc) return nullptr;
  dc->window = window;
  selectInto(dc, stockBrush(WHITE_BRUSH));
  selectInto(dc, stockPen(BLACK_PEN - WHITE_PEN));
  selectInto(dc, systemFont());
  if (!window) selectInto(dc, placeholderBitmap());
  dc->log = globalLog();
  return dc;
}

}  // namespace

// The arguments are in the context's coordinates, and dx and dy move them onto the buffer. The box
// can only shrink and may end up empty. With x0 = 0, x1 = 100 and dx = 20, l = -30 and r = 50
// leave columns 0 to 69.
Target Target::narrowed(i64 l, i64 t, i64 r, i64 b) const {
  Target n = *this;
  n.x0 = std::max(x0, l + dx);
  n.y0 = std::max(y0, t + dy);
  n.x1 = std::min(x1, r + dx);
  n.y1 = std::min(y1, b + dy);
  return n;
}

// Finds the buffer, then either attaches a list to record into or brings the pixels up to date for
// direct access. Even with record set the list can be null, which leaves the caller to draw
// directly.
Target targetOf(const HDC__* dc, bool record) {
  Target t;
  PixelBuffer* buf = nullptr;
  Bitmap* bitmap = nullptr;
  if (dc->window) {
    buf = dc->surface;
  } else if (dc->bitmap && !dc->bitmap->placeholder) {
    bitmap = dc->bitmap;
    buf = &bitmap->buffer;
  }
  if (!buf || buf->width <= 0 || buf->height <= 0 ||
      buf->pixels.size() < std::size_t(buf->width) * std::size_t(buf->height)) {
    return t;  // nothing to draw on
  }
  if (bitmap) {
    if (record) t.list = bitmapList(bitmap);
    // Pending operations are drawn before settle runs: drain reads pendingBlack to decide whether
    // uncovered pixels become black, then clears it.
    if (!t.list) {
      flushBitmap(bitmap);
      settle(bitmap);
    }
  } else if (record && dc->batched) {
    // A null result needs no flush here: surfaceList fails only when this surface has no list, and
    // by then it has drawn any other surface's.
    t.list = surfaceList(buf);
  } else {
    flushSurface(buf);
  }
  t.pixels = buf->pixels.data();
  t.stride = buf->width;
  t.x1 = buf->width;
  t.y1 = buf->height;
  t.dx = dc->originX;
  t.dy = dc->originY;
  // The clip is already in buffer coordinates, so dx and dy play no part. A buffer 200 wide with a
  // clip from 50 to 300 leaves columns 50 to 199.
  if (dc->window || dc->clipped) {
    t.x0 = std::max<i64>(t.x0, dc->clip.left);
    t.y0 = std::max<i64>(t.y0, dc->clip.top);
    t.x1 = std::min<i64>(t.x1, dc->clip.right);
    t.y1 = std::min<i64>(t.y1, dc->clip.bottom);
  }
  return t;
}

}  // namespace kiv::gdi

using namespace kiv::gdi;

HDC CreateCompatibleDC(HDC hdc) {
  Lock lock(gdiMutex());
  HDC__* parent = nullptr;
  if (hdc) {
    parent = asContext(hdc);
    if (!parent) return nullptr;
  }
  HDC__* dc = makeContext(false);
  if (dc && parent && parent->log) dc->log = parent->log;
  return dc;
}

HDC CreateDIBContext(int width, int height) {
  Lock lock(gdiMutex());
  HDC__* dc = makeContext(false);
  if (!dc) return nullptr;
  auto* b = asBitmap(CreateCompatibleBitmap(dc, width, height));
  if (!b) {
    // DeleteDC takes gdiMutex again on this thread, so the lock has to allow nesting.
    DeleteDC(dc);
    return nullptr;
  }
  selectInto(dc, b);
  dc->owned = b;
  return dc;
}

HDC CreateSurfaceContext(PixelBuffer* surface, int originX, int originY, const RECT& clip) {
  // flushSurface takes null to mean whichever surface has a list, so a window context must not
  // carry a null one.
  if (!surface) return nullptr;
  Lock lock(gdiMutex());
  HDC__* dc = makeContext(true);
  if (!dc) return nullptr;
  // Borrowed, and a batched list keeps the pointer too, so the buffer must outlive the context,
  // whose deletion draws that list.
  dc->surface = surface;
  dc->originX = dc->baseX = originX;
  dc->originY = dc->baseY = originY;
  dc->clip = clip;
  return dc;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* previous) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return FALSE;
  // The origin is kept relative to the window's own (a surface context
  // starts at the window's place on the frame buffer).
  if (previous) *previous = POINT{LONG(dc->originX - dc->baseX), LONG(dc->originY - dc->baseY)};
  // With a base of 100, x = 5 puts the origin at 105 and the next call reports 5 as the previous
  // one. The clip stays where it is on the buffer.
  dc->originX = dc->baseX + x;
  dc->originY = dc->baseY + y;
  return TRUE;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return 0;
  RECT r{LONG(std::clamp<i64>(left + dc->originX, INT32_MIN, INT32_MAX)),
         LONG(std::clamp<i64>(top + dc->originY, INT32_MIN, INT32_MAX)),
         LONG(std::clamp<i64>(right + dc->originX, INT32_MIN, INT32_MAX)),
         LONG(std::clamp<i64>(bottom + dc->originY, INT32_MIN, INT32_MAX))};
  if (dc->window || dc->clipped) {
    RECT out{};
    if (!IntersectRect(&out, &dc->clip, &r)) out = RECT{0, 0, 0, 0};
    dc->clip = out;
  } else {
    // The first clip of a memory context is stored as given; targetOf cuts it to the bitmap's
    // size.
    dc->clip = r;
    dc->clipped = true;
  }
  return IsRectEmpty(&dc->clip) ? 1 : 2;  // NULLREGION, SIMPLEREGION
}

int SaveDC(HDC hdc) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || dc->saved.size() >= 1024) return 0;
  // Only the origin and the clip are saved; colours, background mode and selected objects are not
  // brought back by RestoreDC.
  dc->saved.push_back(HDC__::Saved{dc->originX, dc->originY, dc->clip, dc->clipped});
  return int(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || dc->saved.empty()) return FALSE;
  // A positive level counts from 1 at the oldest, a negative one back from the newest. With three
  // saved, -1 gives keep = 2 and restores the third, while 1 gives keep = 0 and restores the
  // first; a count beyond the depth also stops at the first. Widening to i64 lets INT_MIN be
  // negated.
  std::size_t keep = saved < 0 ? dc->saved.size() - std::min<std::size_t>(dc->saved.size(), std::size_t(-i64(saved)))
                               : std::size_t(saved - 1);
  if (saved == 0 || keep >= dc->saved.size()) return FALSE;
  // Copied, because the resize below destroys this entry along with the newer ones.
  const HDC__::Saved s = dc->saved[keep];
  dc->saved.resize(keep);
  dc->originX = s.originX;
  dc->originY = s.originY;
  dc->clip = s.clip;
  dc->clipped = s.clipped;
  return TRUE;
}

BOOL DeleteDC(HDC hdc) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return FALSE;
  if (dc->window) flushSurface(dc->surface);  // the end of a window's paint
  for (HGDIOBJ__* o : {static_cast<HGDIOBJ__*>(dc->brush), static_cast<HGDIOBJ__*>(dc->pen),
                       static_cast<HGDIOBJ__*>(dc->font), static_cast<HGDIOBJ__*>(dc->bitmap)}) {
    if (o) --o->selections;
  }
  // A DIB context's own bitmap goes with it, unless it has been selected
  // out and handed to someone else meanwhile.
  if (dc->owned && dc->owned == dc->bitmap) {
    destroyObject(dc->owned);
  }
  destroyContext(dc);
  return TRUE;
}

const PixelBuffer* GetContextPixels(HDC hdc) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return nullptr;
  if (dc->window) {
    flushSurface(dc->surface);
    return dc->surface;
  }
  if (!dc->bitmap || dc->bitmap->placeholder) return nullptr;
  flushBitmap(dc->bitmap);
  settle(dc->bitmap);
  // The caller gets the live buffer, not a copy: operations recorded later do not show in it until
  // the list is drawn again.
  return &dc->bitmap->buffer;
}

// ---- state -------------------------------------------------------------------------

COLORREF SetTextColor(HDC hdc, COLORREF c) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->textColor, c);
}

COLORREF SetBkColor(HDC hdc, COLORREF c) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->bkColor, c);
}

int SetBkMode(HDC hdc, int mode) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->bkMode, mode);
}

COLORREF GetTextColor(HDC hdc) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  return dc ? dc->textColor : CLR_INVALID;
}

COLORREF GetBkColor(HDC hdc) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  return dc ? dc->bkColor : CLR_INVALID;
}

int GetBkMode(HDC hdc) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  return dc ? dc->bkMode : 0;
}

// ---- drawing log -----------------------------------------------------------------

void SetDrawingLog(HDC hdc, DrawingLogSink sink) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return;
  dc->log = sink ? std::make_shared<const DrawingLogSink>(std::move(sink)) : nullptr;
}

void SetSurfaceBatching(HDC hdc, BOOL batched) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || !dc->window) return;
  // Drawn now, while the list is still this surface's, so that later direct drawing lands on top.
  if (!batched) flushSurface(dc->surface);
  dc->batched = batched != FALSE;
}

BOOL GdiFlush() {
  Lock lock(gdiMutex());
  flushAll();
  return TRUE;
}

void SetGlobalDrawingLog(DrawingLogSink sink) {
  Lock lock(gdiMutex());
  // Contexts already made keep the sink they hold; only those made from now on pick this one up.
  globalLog() = sink ? std::make_shared<const DrawingLogSink>(std::move(sink)) : nullptr;
}

// The drawing operations on a context: fills, rectangles, rounded
// rectangles, lines, the focus rectangle, pixels and blits. Each one
// validates its context, records itself in the drawing log, resolves the
// context's target and hands the work to the rasteriser.
#include <algorithm>
#include <cstring>

#include "platform/gdi/gdi_p.h"

using namespace kiv::gdi;

namespace {

std::string brushJson(const Brush* b) { return b->null ? "null" : colorJson(b->color); }
std::string penJson(const Pen* p) { return p->null() ? "null" : colorJson(p->color); }

void logLine(const HDC__* dc, i64 x0, i64 y0, i64 x1, i64 y1) {
  if (!logging(dc)) return;
  std::string s = logHead(dc, "Line");
  s += ",\"from\":[" + std::to_string(x0) + "," + std::to_string(y0) + "],\"to\":[" +
       std::to_string(x1) + "," + std::to_string(y1) + "],\"pen\":" + penJson(dc->pen) + "}";
  emit(dc, s);
}

void line(const HDC__* dc, i64 x0, i64 y0, i64 x1, i64 y1) {
  logLine(dc, x0, y0, x1, y1);
  if (dc->pen->null()) return;
  drawLine(targetOf(dc, true), x0, y0, x1, y1, toPixel(dc->pen->color));
}

// Rectangle and RoundRect: the outline inside the rectangle in the pen, the
// inside in the brush. Without a pen the figure is one pixel narrower and
// shorter and the brush covers all of it, as the platform draws it.
void figure(const HDC__* dc, i64 l, i64 t, i64 r, i64 b, i64 ew, i64 eh) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  const std::uint32_t brushPx = toPixel(dc->brush->color);
  const std::uint32_t* brush = dc->brush->null ? nullptr : &brushPx;
  const Target target = targetOf(dc, true);
  if (dc->pen->null()) {
    drawRoundRect(target, l, t, r - 1, b - 1, ew, eh, brush, brush);
  } else {
    const std::uint32_t penPx = toPixel(dc->pen->color);
    drawRoundRect(target, l, t, r, b, ew, eh, &penPx, brush);
  }
}

}  // namespace

int FillRect(HDC hdc, const RECT* r, HBRUSH hbr) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  Brush* brush = asBrush(hbr);
  if (!dc || !r || !brush) return 0;
  if (logging(dc)) {
    emit(dc, logHead(dc, "FillRect") + ",\"rect\":" + rectJson(r->left, r->top, r->right, r->bottom) +
                 ",\"color\":" + brushJson(brush) + "}");
  }
  if (!brush->null)
    fillRect(targetOf(dc, true), r->left, r->top, r->right, r->bottom, toPixel(brush->color));
  return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return FALSE;
  if (logging(dc)) {
    emit(dc, logHead(dc, "Rectangle") + ",\"rect\":" + rectJson(left, top, right, bottom) +
                 ",\"pen\":" + penJson(dc->pen) + ",\"brush\":" + brushJson(dc->brush) + "}");
  }
  figure(dc, left, top, right, bottom, 0, 0);
  return TRUE;
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return FALSE;
  if (logging(dc)) {
    emit(dc, logHead(dc, "RoundRect") + ",\"rect\":" + rectJson(left, top, right, bottom) +
                 ",\"ellipse\":[" + std::to_string(width) + "," + std::to_string(height) +
                 "],\"pen\":" + penJson(dc->pen) + ",\"brush\":" + brushJson(dc->brush) + "}");
  }
  figure(dc, left, top, right, bottom, width, height);
  return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* pts, int count) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || !pts || count < 2) return FALSE;
  for (int i = 1; i < count; ++i) line(dc, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y);
  return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = POINT{LONG(dc->curX), LONG(dc->curY)};
  dc->curX = x;
  dc->curY = y;
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return FALSE;
  line(dc, dc->curX, dc->curY, x, y);
  dc->curX = x;
  dc->curY = y;
  return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT* r) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || !r) return FALSE;
  if (logging(dc)) {
    emit(dc, logHead(dc, "DrawFocusRect") + ",\"rect\":" +
                 rectJson(r->left, r->top, r->right, r->bottom) + "}");
  }
  invertFocusOutline(targetOf(dc), r->left, r->top, r->right, r->bottom);
  return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return CLR_INVALID;
  const Target t = targetOf(dc);
  const i64 bx = i64(x) + t.dx, by = i64(y) + t.dy;
  if (t.empty() || bx < t.x0 || bx >= t.x1 || by < t.y0 || by >= t.y1) return CLR_INVALID;
  t.pixels[by * t.stride + bx] = toPixel(c);
  return c & 0x00FFFFFF;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc) return CLR_INVALID;
  const Target t = targetOf(dc);
  const i64 bx = i64(x) + t.dx, by = i64(y) + t.dy;
  if (t.empty() || bx < t.x0 || bx >= t.x1 || by < t.y0 || by >= t.y1) return CLR_INVALID;
  return toColorRef(t.pixels[by * t.stride + bx]);
}

// Copies the part of the source that exists onto the part of the
// destination that is visible; the rest of the destination is left alone.
// Row order and memmove make copies within one buffer safe when they
// overlap.
BOOL BitBlt(HDC hdest, int x, int y, int cx, int cy, HDC hsrc, int x1, int y1, DWORD rop) {
  Lock lock(gdiMutex());
  HDC__* dest = asContext(hdest);
  HDC__* src = asContext(hsrc);
  if (!dest || !src || rop != SRCCOPY) return FALSE;
  if (logging(dest)) {
    emit(dest, logHead(dest, "BitBlt") + ",\"to\":" + rectJson(x, y, cx, cy) + ",\"from\":[" +
                   std::to_string(x1) + "," + std::to_string(y1) + "],\"rop\":\"SRCCOPY\"}");
  }
  if (cx <= 0 || cy <= 0) return TRUE;
  // The source's pending operations may be drawn straight into the
  // destination, so only the destination's are drawn first.
  Bitmap* pendingSource = !src->window && src->bitmap && src->bitmap->pending && src != dest &&
                                  (dest->window || dest->bitmap != src->bitmap)
                              ? src->bitmap
                              : nullptr;
  const Target d = targetOf(dest);
  Target s;
  if (pendingSource) {
    s.pixels = pendingSource->buffer.pixels.data();
    s.stride = pendingSource->buffer.width;
    s.x1 = pendingSource->buffer.width;
    s.y1 = pendingSource->buffer.height;
  } else {
    s = targetOf(src);
  }
  if (d.empty() || s.empty()) return TRUE;
  // Destination buffer coordinates; source = destination + offset.
  const i64 dl = i64(x) + d.dx, dt = i64(y) + d.dy;
  const i64 offX = (i64(x1) + s.dx) - dl, offY = (i64(y1) + s.dy) - dt;
  const i64 xa = std::max({dl, d.x0, s.x0 - offX});
  const i64 xb = std::min({dl + cx, d.x1, s.x1 - offX});
  const i64 ya = std::max({dt, d.y0, s.y0 - offY});
  const i64 yb = std::min({dt + cy, d.y1, s.y1 - offY});
  if (xa >= xb || ya >= yb) return TRUE;
  if (pendingSource) {
    blitPending(pendingSource, d.pixels, d.stride, xa, xb, ya, yb, offX, offY);
    return TRUE;
  }
  const std::size_t bytes = std::size_t(xb - xa) * sizeof(std::uint32_t);
  auto copyRow = [&](i64 row) {
    std::memmove(d.pixels + row * d.stride + xa, s.pixels + (row + offY) * s.stride + xa + offX,
                 bytes);
  };
  if (d.pixels == s.pixels && offY < 0) {
    for (i64 row = yb - 1; row >= ya; --row) copyRow(row);  // moving down: bottom row first
  } else {
    for (i64 row = ya; row < yb; ++row) copyRow(row);
  }
  return TRUE;
}

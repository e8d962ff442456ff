// The rasteriser: fills, lines, rounded rectangles, the focus outline and
// glyph masks, written straight into a 32-bit pixel buffer. Every routine
// translates its context coordinates, clips to the target in 64-bit
// arithmetic and only then touches pixels, so no coordinate can overflow or
// reach outside the buffer.
#include <algorithm>
#include <cmath>

#include "platform/gdi/gdi_p.h"

namespace kiv::gdi {
namespace {

using u128 = unsigned __int128;

// Callers must do clipping. A plain loop: at -O3 it becomes vector stores.
inline void fillSpan(std::uint32_t* __restrict p, i64 n, std::uint32_t px) {
  for (i64 i = 0; i < n; ++i) p[i] = px;
}

inline std::uint32_t* at(const Target& t, i64 x, i64 y) { return t.pixels + y * t.stride + x; }

// Columns xa..xb inclusive of row y (buffer coordinates), clipped.
void hspan(const Target& t, i64 y, i64 xa, i64 xb, std::uint32_t px) {
  if (y < t.y0 || y >= t.y1) return;
  xa = std::max(xa, t.x0);
  xb = std::min(xb, t.x1 - 1);
  if (xa > xb) return;
  fillSpan(at(t, xa, y), xb - xa + 1, px);
}

std::uint64_t isqrt(std::uint64_t v) {
  auto s = static_cast<std::uint64_t>(std::sqrt(static_cast<long double>(v)));
  while (s > 0 && u128(s) * s > v) --s;
  while (u128(s + 1) * (s + 1) <= v) ++s;
  return s;
}

// How far the corner ellipse reaches out from its centre column in the row
// dy rows from its centre row: round(A·√(1 − dy²/B²)), computed exactly in
// integers (A, B are the half-sizes, 0 ≤ dy ≤ B ≤ 2³¹).
i64 ellipseReach(i64 A, i64 B, i64 dy) {
  if (B == 0) return A;
  const u128 num = u128(4) * u128(A) * u128(A) * u128(B * B - dy * dy);
  const u128 v = num / (u128(B) * u128(B));  // ≤ 4A², fits 64 bits
  return i64((isqrt(std::uint64_t(v)) + 1) / 2);
}

}  // namespace

void fillRect(const Target& t, i64 l, i64 top, i64 r, i64 b, std::uint32_t px) {
  if (t.empty()) return;
  const i64 xa = std::max(l + t.dx, t.x0), xb = std::min(r + t.dx, t.x1);
  const i64 ya = std::max(top + t.dy, t.y0), yb = std::min(b + t.dy, t.y1);
  if (xa >= xb || ya >= yb) return;
  for (i64 y = ya; y < yb; ++y) fillSpan(at(t, xa, y), xb - xa, px);
}

// Bresenham's line from (x0, y0) up to but not including (x1, y1). The
// pixel of step i along the major axis is offset on the minor axis by
// round(i · minor / major), halves rounding back towards the start so that
// every minor value gets an equal run; the steps are
// first restricted to the clip on the major axis, so a line from INT_MIN to
// INT_MAX costs only the pixels of the clip it crosses.
void drawLine(const Target& t, i64 x0, i64 y0, i64 x1, i64 y1, std::uint32_t px) {
  if (t.empty()) return;
  x0 += t.dx, x1 += t.dx, y0 += t.dy, y1 += t.dy;
  const i64 adx = x1 >= x0 ? x1 - x0 : x0 - x1;
  const i64 ady = y1 >= y0 ? y1 - y0 : y0 - y1;
  if (adx == 0 && ady == 0) return;
  const bool xMajor = adx >= ady;
  const i64 major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
  const i64 sMajor = (xMajor ? x1 - x0 : y1 - y0) > 0 ? 1 : -1;
  const i64 sMinor = (xMajor ? y1 - y0 : x1 - x0) >= 0 ? 1 : -1;
  const i64 m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
  const i64 lo = xMajor ? t.x0 : t.y0, hi = xMajor ? t.x1 : t.y1;        // major clip
  const i64 nlo = xMajor ? t.y0 : t.x0, nhi = xMajor ? t.y1 : t.x1;      // minor clip
  i64 first = sMajor > 0 ? lo - m0 : m0 - (hi - 1);
  i64 last = sMajor > 0 ? hi - 1 - m0 : m0 - lo;
  first = std::max<i64>(first, 0);
  last = std::min<i64>(last, major - 1);
  if (first > last) return;
  // Minor offset q and its remainder at the first step, then stepped.
  const i64 den = 2 * major;
  const u128 num = u128(2) * u128(first) * u128(minor) + u128(major - 1);
  i64 q = i64(num / u128(den));
  i64 rem = i64(num % u128(den));
  for (i64 i = first; i <= last; ++i) {
    const i64 m = m0 + sMajor * i, n = n0 + sMinor * q;
    if (n >= nlo && n < nhi) *(xMajor ? at(t, m, n) : at(t, n, m)) = px;
    rem += 2 * minor;
    if (rem >= den) rem -= den, ++q;
  }
}

// The rounded rectangle, row by row. Its corners are the quadrants of an
// ellipse of half-sizes A = (ew − 1) / 2 and B = (eh − 1) / 2 centred A
// columns and B rows in from each corner, so the four corners mirror each
// other exactly and the outline touches all four sides. In the row k rows
// from the nearer horizontal edge the outline starts `inset(k)` pixels in
// and runs on to just short of the previous row's start, which keeps it
// connected; the fill lies between the left and right outline runs.
void drawRoundRect(const Target& t, i64 l, i64 top, i64 r, i64 b, i64 ew, i64 eh,
                   const std::uint32_t* pen, const std::uint32_t* brush) {
  if (t.empty() || (!pen && !brush)) return;
  l += t.dx, r += t.dx, top += t.dy, b += t.dy;
  const i64 W = r - l, H = b - top;
  if (W <= 0 || H <= 0) return;
  ew = std::min(ew < 0 ? -ew : ew, W);
  eh = std::min(eh < 0 ? -eh : eh, H);
  const i64 A = ew >= 1 ? (ew - 1) / 2 : 0, B = eh >= 1 ? (eh - 1) / 2 : 0;
  auto inset = [&](i64 k) { return k > B ? 0 : A - ellipseReach(A, B, B - k); };
  const i64 ya = std::max(top, t.y0), yb = std::min(b, t.y1);
  for (i64 y = ya; y < yb; ++y) {
    const i64 k = std::min(y - top, b - 1 - y);
    const i64 in = inset(k);
    if (k == 0) {  // the top or bottom edge: all outline
      hspan(t, y, l + in, r - 1 - in, pen ? *pen : *brush);
      continue;
    }
    const i64 run = std::max(in, inset(k - 1) - 1);  // last outline column, from the side
    const i64 leftEnd = l + run, rightStart = r - 1 - run;
    if (pen) {
      if (leftEnd >= rightStart) {
        hspan(t, y, l + in, r - 1 - in, *pen);
      } else {
        hspan(t, y, l + in, leftEnd, *pen);
        hspan(t, y, rightStart, r - 1 - in, *pen);
      }
    }
    if (brush) hspan(t, y, leftEnd + 1, rightStart - 1, *brush);
  }
}

// Every other pixel of the 1-pixel outline, counted from the top-left
// corner, inverted; each outline pixel is visited once, so drawing it
// twice restores the picture.
void invertFocusOutline(const Target& t, i64 l, i64 top, i64 r, i64 b) {
  if (t.empty()) return;
  l += t.dx, r += t.dx, top += t.dy, b += t.dy;
  if (r <= l || b <= top) return;
  constexpr std::uint32_t kInvert = 0x00FFFFFF;
  auto row = [&](i64 y) {
    if (y < t.y0 || y >= t.y1) return;
    i64 xa = std::max(l, t.x0);
    const i64 xb = std::min(r, t.x1);
    if (((xa - l) + (y - top)) & 1) ++xa;
    for (i64 x = xa; x < xb; x += 2) *at(t, x, y) ^= kInvert;
  };
  auto column = [&](i64 x) {
    if (x < t.x0 || x >= t.x1) return;
    i64 ya = std::max(top + 1, t.y0);
    const i64 yb = std::min(b - 1, t.y1);
    if (((x - l) + (ya - top)) & 1) ++ya;
    for (i64 y = ya; y < yb; y += 2) *at(t, x, y) ^= kInvert;
  };
  row(top);
  if (b - 1 > top) row(b - 1);
  column(l);
  if (r - 1 > l) column(r - 1);
}

void drawMonoMask(const Target& t, i64 x, i64 y, const std::uint8_t* bits, int width, int height,
                  int pitch, std::uint32_t px) {
  if (t.empty() || width <= 0 || height <= 0) return;
  x += t.dx, y += t.dy;
  const i64 ca = std::max<i64>(0, t.x0 - x), cb = std::min<i64>(width, t.x1 - x);
  const i64 ra = std::max<i64>(0, t.y0 - y), rb = std::min<i64>(height, t.y1 - y);
  for (i64 row = ra; row < rb; ++row) {
    const std::uint8_t* src = bits + row * pitch;
    std::uint32_t* dst = at(t, x + ca, y + row);
    for (i64 c = ca; c < cb; ++c) {
      if (src[c >> 3] & (0x80 >> (c & 7))) dst[c - ca] = px;
    }
  }
}

}  // namespace kiv::gdi

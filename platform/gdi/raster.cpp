// The rasteriser: fills, lines, rounded rectangles, the focus outline and
// glyph masks, written straight into a 32-bit pixel buffer. Every routine
// translates its context coordinates, clips to the target in 64-bit
// arithmetic and only then touches pixels, so no coordinate can overflow or
// reach outside the buffer.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/gdi/gdi_p.h"

namespace kiv::gdi {
namespace {

using u128 = unsigned __int128;

inline void fillSpan(std::uint32_t* p, i64 n, std::uint32_t px) { fillPixels(p, n, px); }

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

// The corner ellipse has half-sizes A and B (0 ≤ A, B ≤ 2³⁰) about an
// integer centre. Its outline is sampled both ways, each exactly in
// integers: along rows (the column nearest the curve, which draws the steep
// parts) and along columns (the row nearest the curve, which draws the flat
// parts), and a row's outline run is the union of both samples.

// Row sample: round(A·√(1 − dy²/B²)), 0 ≤ dy ≤ B.
i64 rowReach(i64 A, i64 B, i64 dy) {
  if (B == 0) return A;
  const u128 num = u128(4) * u128(A) * u128(A) * u128(B * B - dy * dy);
  const u128 v = num / (u128(B) * u128(B));  // ≤ 4A², fits 64 bits
  return i64((isqrt(std::uint64_t(v)) + 1) / 2);
}

// Column samples: the largest dx whose nearest row, round(B·√(1 − dx²/A²)),
// is dy or further out; −1 when there is none.
i64 columnsReaching(i64 A, i64 B, i64 dy) {
  if (dy == 0) return A;
  const i64 twice = 2 * dy - 1;
  if (twice > 2 * B) return -1;
  if (A == 0) return 0;
  const u128 fourB2 = u128(4) * u128(B) * u128(B);
  const u128 num = u128(A) * u128(A) * (fourB2 - u128(twice) * u128(twice));
  return i64(isqrt(std::uint64_t(num / fourB2)));
}

// The outline run of the row dy rows from the corner ellipse's centre row.
using Run = CornerRun;
Run cornerRun(i64 A, i64 B, i64 dy) {
  const i64 x = rowReach(A, B, dy);
  Run run{x, x};
  const i64 from = columnsReaching(A, B, dy + 1) + 1, to = columnsReaching(A, B, dy);
  if (from <= to) {
    run.inner = std::min(run.inner, from);
    run.outer = std::max(run.outer, to);
  }
  return run;
}

// The corner runs of every row of a corner ellipse, computed once for each
// ellipse size: a paint draws the same few rounded rectangles (the panel's
// outline, title band and body) every time, and the exact runs cost square
// roots and 128-bit divisions. Sizes with more rows than kMaxCachedRows are
// computed row by row as they are drawn instead.
class CornerRuns {
 public:
  // Null when B is too large to cache (or memory runs out).
  const Run* of(i64 A, i64 B) {
    if (B > kMaxCachedRows) return nullptr;
    for (Entry& e : entries_) {
      if (e.A == A && e.B == B && !e.runs.empty()) return e.runs.data();
    }
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    try {
      e.runs.resize(std::size_t(B) + 1);
    } catch (const std::bad_alloc&) {
      e.runs.clear();
      return nullptr;
    }
    e.A = A;
    e.B = B;
    for (i64 dy = 0; dy <= B; ++dy) e.runs[std::size_t(dy)] = cornerRun(A, B, dy);
    return e.runs.data();
  }

 private:
  static constexpr i64 kMaxCachedRows = 4096;
  struct Entry {
    i64 A = -1, B = -1;
    std::vector<Run> runs;
  };
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
};

CornerRuns& cornerRuns() {  // used under the graphics lock
  static auto* c = new CornerRuns;
  return *c;
}

}  // namespace

RoundShape roundShape(i64 l, i64 top, i64 r, i64 b, i64 ew, i64 eh) {
  const i64 W = r - l, H = b - top;
  ew = std::min(ew < 0 ? -ew : ew, W);  // an ellipse larger than the rectangle is cut to it
  eh = std::min(eh < 0 ? -eh : eh, H);
  const i64 A = ew >= 1 ? (ew - 1) / 2 : 0, B = eh >= 1 ? (eh - 1) / 2 : 0;
  return RoundShape{l, top, r, b, A, B};
}

const CornerRun* cornerRunsOf(i64 A, i64 B) { return cornerRuns().of(A, B); }

int roundRow(const RoundShape& s, i64 y, bool fill, RowSpan out[3], const CornerRun* corner) {
  const i64 A = s.A, B = s.B, l = s.l, r = s.r;
  const i64 k = std::min(y - s.top, s.b - 1 - y);  // rows from the nearer edge
  Run run{A, A};
  if (k <= B) {
    const Run* runs = corner ? corner : cornerRuns().of(A, B);
    run = runs ? runs[B - k] : cornerRun(A, B, B - k);
  }
  const i64 outer = A - run.outer, inner = A - run.inner;  // insets from the side
  const i64 leftEnd = l + inner, rightStart = r - 1 - inner;
  if (k == 0 || leftEnd >= rightStart) {  // the top or bottom edge: outline all along
    out[0] = RowSpan{l + outer, r - outer, false};
    return 1;
  }
  out[0] = RowSpan{l + outer, leftEnd + 1, false};
  out[1] = RowSpan{rightStart, r - outer, false};
  if (!fill) return 2;
  out[2] = RowSpan{leftEnd + 1, rightStart, true};
  return 3;
}

void fillRect(const Target& t, i64 l, i64 top, i64 r, i64 b, std::uint32_t px) {
  if (t.empty()) return;
  const i64 xa = std::max(l + t.dx, t.x0), xb = std::min(r + t.dx, t.x1);
  const i64 ya = std::max(top + t.dy, t.y0), yb = std::min(b + t.dy, t.y1);
  if (xa >= xb || ya >= yb) return;
  if (t.list && recordRect(t.list, xa, ya, xb, yb, px)) return;
  if (xa == 0 && xb == t.stride) {  // whole rows: one run
    fillSpan(at(t, 0, ya), (yb - ya) * t.stride, px);
    return;
  }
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
  // Recorded as runs along rows: at most one a step, and one a row crossed.
  const std::size_t most = std::size_t(std::min<i64>(last - first + 1, t.y1 - t.y0 + 1));
  DisplayList* list = t.list && beginRuns(t.list, most) ? t.list : nullptr;
  for (i64 i = first; i <= last; ++i) {
    const i64 m = m0 + sMajor * i, n = n0 + sMinor * q;
    if (n >= nlo && n < nhi) {
      if (list)
        addRun(list, xMajor ? n : m, xMajor ? m : n, (xMajor ? m : n) + 1);
      else
        *(xMajor ? at(t, m, n) : at(t, n, m)) = px;
    }
    rem += 2 * minor;
    if (rem >= den) rem -= den, ++q;
  }
  if (list) endRuns(list, px);
}

// The rounded rectangle, row by row. Its corners are the quadrants of an
// ellipse of half-sizes A = (ew − 1) / 2 and B = (eh − 1) / 2 centred A
// columns and B rows in from each corner of the rectangle, so the four
// corners mirror each other exactly and the outline touches all four
// sides; between the corners the sides are straight. The fill lies between
// the left and right outline runs of each row.
void drawRoundRect(const Target& t, i64 l, i64 top, i64 r, i64 b, i64 ew, i64 eh,
                   const std::uint32_t* pen, const std::uint32_t* brush) {
  if (t.empty() || (!pen && !brush)) return;
  l += t.dx, r += t.dx, top += t.dy, b += t.dy;
  if (r - l <= 0 || b - top <= 0) return;
  const RoundShape shape = roundShape(l, top, r, b, ew, eh);
  const std::uint32_t outlinePx = pen ? *pen : *brush;
  const i64 ya = std::max(top, t.y0), yb = std::min(b, t.y1);
  if (ya >= yb) return;
  if (t.list && recordRound(t.list, t, shape, ya, yb, outlinePx, brush)) return;
  RowSpan spans[3];
  const CornerRun* corner = cornerRunsOf(shape.A, shape.B);
  for (i64 y = ya; y < yb; ++y) {
    const int n = roundRow(shape, y, brush != nullptr, spans, corner);
    for (int i = 0; i < n; ++i) {
      const RowSpan& s = spans[i];
      hspan(t, y, s.x0, s.x1 - 1, s.fill ? *brush : outlinePx);
    }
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

void drawGlyphRuns(const Target& t, i64 x, i64 y, const GlyphRun* runs, std::size_t count,
                   std::uint32_t px) {
  if (t.empty()) return;
  x += t.dx, y += t.dy;
  if (t.list && recordGlyph(t.list, t, x, y, runs, count, px)) return;
  DisplayList* list = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const GlyphRun& run = runs[i];
    const i64 row = y + run.row;
    if (row < t.y0 || row >= t.y1) continue;
    const i64 xa = std::max(x + run.x0, t.x0), xb = std::min(x + run.x1, t.x1);
    if (xa >= xb) continue;
    if (list)
      addRun(list, row, xa, xb);
    else
      fillSpan(at(t, xa, row), xb - xa, px);
  }
  if (list) endRuns(list, px);
}

}  // namespace kiv::gdi

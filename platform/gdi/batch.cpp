// Batched drawing: the operations that only write pixels (fills, rounded
// rectangles, lines, glyphs) are recorded per buffer and drawn later, front
// to back, so that each pixel is written once by the topmost fill or shape
// that covers it (glyphs and lines that nothing later covers are drawn over
// the result). A control's picture paints most of its pixels several times
// over (the bounds, the panel's outline, its title band and body, then the
// squared parts again); resolved this way it costs about one write a pixel.
//
// A list is drawn when something reads its buffer (BitBlt, the focus
// rectangle, GetPixel, GetContextPixels, WritePng), when its window context
// is deleted, at GdiFlush, or when it grows too long. A BitBlt from a
// bitmap with pending operations draws them straight into the destination,
// so an off-screen bitmap deleted after its one copy is never written.
//
// Rows are resolved one at a time: the operations active on the row, from
// the last to the first, paint only the parts of their spans no later one
// has covered. A row whose operations all stay the same on the next rows
// (a fill, the straight part of a rounded rectangle, a glyph with no pixels
// there) is repeated for those rows without being resolved again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi_p.h"

namespace kiv::gdi {

namespace {

// Past these a list is drawn and started again: memory stays bounded
// whatever a caller draws, at the price of some overdraw.
constexpr std::size_t kMaxOps = 1 << 14;
constexpr std::size_t kMaxRuns = 1 << 20;

enum class OpKind : std::uint8_t { Rect, Round, Runs, Glyph };

struct Op {
  OpKind kind;
  bool fill;           // Round: the shape has a brush
  bool whole;          // Glyph: no run is clipped (its box is the image's)
  std::uint32_t px;    // Rect, Runs: the colour; Round: the outline's
  std::uint32_t fillPx;
  i64 cx0, cx1;        // columns the operation may touch
  i64 ya, yb;          // rows it touches
  RoundShape shape;    // Round
  i64 hideY0, hideY1;  // Round: rows where a later fill covers all its columns
  const CornerRun* corner;  // Round: its corner runs while being resolved, or null
  std::size_t cornerAt;
  std::size_t run0, run1;  // Runs: its runs in the list; Glyph: in `glyph`
  const GlyphRun* glyph;   // Glyph: the cached runs, relative to (gx, gy)
  i64 gx, gy;
};

struct AbsRun {
  i64 row, x0, x1;
};

}  // namespace

struct DisplayList {
  PixelBuffer* buffer = nullptr;
  Bitmap* bitmap = nullptr;  // the owner, or null for a window surface
  bool baseBlack = false;    // the bitmap was black (and not cleared) when the list began
  std::vector<Op> ops;
  std::vector<AbsRun> runs;
  std::size_t runsBegin = 0;  // the runs of the operation being recorded
};

namespace {

// ---- lists ---------------------------------------------------------------------------

// Lists in use and spare ones, kept with their capacity: a paint records
// into vectors that have already grown.
struct Lists {
  std::vector<DisplayList*> spare;
  std::vector<DisplayList*> pending;  // bitmaps' lists
  DisplayList* surface = nullptr;     // the one batched window surface's
};
Lists& lists() {
  static auto* l = new Lists;
  return *l;
}

DisplayList* takeList() {
  Lists& l = lists();
  if (!l.spare.empty()) {
    DisplayList* d = l.spare.back();
    l.spare.pop_back();
    return d;
  }
  try {
    l.spare.reserve(l.spare.size() + 1);  // so that giving it back cannot fail
    l.pending.reserve(l.pending.size() + 1);
    return new DisplayList;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void giveBack(DisplayList* d) {
  d->ops.clear();
  d->runs.clear();
  d->buffer = nullptr;
  d->bitmap = nullptr;
  d->baseBlack = false;
  lists().spare.push_back(d);  // capacity reserved in takeList
}

// ---- resolving -------------------------------------------------------------------------

enum class Base { Keep, Black, Copy };

// Where resolved pixels go: pixel (x, y) of the list's buffer is written
// at dest[(y + oy) · stride + x + ox].
struct Destination {
  std::uint32_t* pixels;
  i64 stride;
  i64 ox, oy;
  Base base;
  const std::uint32_t* source = nullptr;  // Base::Copy: the list's own buffer
  i64 sourceStride = 0;
};

struct Interval {
  i64 a, b;
};
// A span written on the row being resolved, kept to repeat it on the rows
// that look the same; copy: taken from the source instead of filled.
struct Emitted {
  i64 x0, x1;
  std::uint32_t px;
  bool copy;
};
struct Active {
  std::uint32_t op;
  std::size_t cursor;  // Runs: the first run not yet passed
};

// Scratch space for resolving, kept between paints.
struct Box {
  i64 x0, x1, y0, y1;
};
struct Scratch {
  std::vector<CornerRun> corners;
  std::vector<std::uint8_t> overlay;
  std::vector<Box> under;
  std::vector<std::uint32_t> order;
  std::vector<Active> active;
  std::vector<Interval> covered;
  std::vector<Emitted> row;
};
Scratch& scratch() {
  static auto* s = new Scratch;
  return *s;
}

// Room for n elements, grown by doubling: a picture a little larger than
// any before (a trend whose lines took a few more runs) reallocates only
// when the room has doubled.
template <class T>
void roomOf(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(std::max({n, 2 * v.capacity(), std::size_t(64)}));
}

// ---- resolutions kept between paints ------------------------------------------------------
// A control repaints the same panel, bands and boxes paint after paint; only
// its texts (drawn over the result, not resolved) and a few shapes change.
// What the row-by-row resolution wrote is a pure function of the resolved
// operations, in their order, and of where it writes, so the spans it wrote
// are kept, keyed by exactly those, and written again when a later resolve
// has the same key. A Copy base copies from its source when written again,
// as when first resolved.
//
// What a row of the result shows depends only on the operations' parts on
// that row (and the base). So when no kept resolution has the whole key, one
// of the same place and shape whose operations differ in a few (a bar that
// moved, an indicator that changed colour) gives the rows those leave
// alone, and only the rows where they differ are resolved again.

// One resolved operation as the key holds it: everything the resolution
// reads of it, its runs' positions included (by value: a glyph cache entry
// freed and made again may come back at the same address with other runs).
struct KeyOp {
  OpKind kind;
  bool fill;
  std::uint32_t px, fillPx;
  i64 cx0, cx1, ya, yb;
  i64 l, top, r, b, A, B;  // Round: the shape
  i64 gx, gy;              // Glyph: the origin its runs are relative to
  std::size_t runs;        // Runs, Glyph: how many runs (in Resolution::runs)
  bool operator==(const KeyOp&) const = default;
};
struct KeyRun {
  i64 row, x0, x1;
  bool operator==(const KeyRun&) const = default;
};
struct Where {
  std::uint32_t* pixels;
  i64 stride, ox, oy;
  Base base;
  const std::uint32_t* source;
  i64 sourceStride;
  i64 rx0, rx1, ry0, ry1;
  bool operator==(const Where&) const = default;
};
// Rows y0 .. y1 − 1 all got spans[s0 .. s1); whole: one fill of whole rows
// (written as one run from y0 + 1 on, as the resolution did).
struct Band {
  i64 y0, y1;
  std::size_t s0, s1;
  bool whole;
};
struct Resolution {
  Where where{};
  std::vector<KeyOp> ops;
  std::vector<KeyRun> runs;
  std::vector<Band> bands;
  std::vector<Emitted> spans;
  // The region's pixels as resolved, row after row, when it is small
  // enough, showed no base and has rows of several spans: written again as
  // one copy a row instead of span by span (a control's panel rows are a
  // handful of short spans each; a picture of whole fills is cheaper
  // filled again than copied).
  std::vector<std::uint32_t> pixels;
  bool hasPixels = false;
  bool valid = false;
  std::uint64_t used = 0;  // when last written or replayed, for choosing the one to drop
  std::uint64_t hash = 0;  // of the key's operations, as Kept::hash
  // No span showed the base (the operations covered the whole region): the
  // spans hold whatever the base and its source.
  bool baseFree = false;
  bool matches(const Where& w) const {
    if (!baseFree) return where == w;
    return where.pixels == w.pixels && where.stride == w.stride && where.ox == w.ox && where.oy == w.oy &&
           where.rx0 == w.rx0 && where.rx1 == w.rx1 && where.ry0 == w.ry0 && where.ry1 == w.ry1;
  }
};
// A few pictures (a screen of controls each painted in turn, each in a few
// states), the least recently used dropped for a new one. Every place is
// given its whole room at once, when the first resolve makes them, and
// never grows: what is kept never depends on which pictures came before (a
// control's picture is a few dozen operations and a few hundred spans;
// larger ones are resolved every time, where writing their pixels costs
// more than resolving them).
constexpr std::size_t kKeptResolutions = 16;
constexpr std::size_t kMostKeptOps = 128;
constexpr std::size_t kMostKeptRuns = 1024;
constexpr std::size_t kMostKeptBands = 256;
constexpr std::size_t kMostKeptSpans = 1024;
constexpr std::size_t kMostKeptPixels = 32768;
constexpr i64 kSpansPerRowCopied = 2;  // more spans a row than this: a row copy writes them
struct Kept {
  Kept() {
    for (Resolution& r : at) {
      r.ops.reserve(kMostKeptOps);
      r.runs.reserve(kMostKeptRuns);
      r.bands.reserve(kMostKeptBands);
      r.spans.reserve(kMostKeptSpans);
      r.pixels.reserve(kMostKeptPixels);
    }
    building.pixels.reserve(kMostKeptPixels);
    building.ops.reserve(kMostKeptOps);
    building.runs.reserve(kMostKeptRuns);
    building.bands.reserve(kMostKeptBands);
    building.spans.reserve(kMostKeptSpans);
    ops.reserve(kMostKeptOps);
    runs.reserve(kMostKeptRuns);
  }
  Resolution at[kKeptResolutions];
  // The resolution being made, which takes a place when it is done (the
  // one it was made from may be read until then).
  Resolution building;
  std::uint64_t clock = 0;
  // The key of the resolve in progress, built before looking it up; not
  // keyed: too large to keep.
  std::vector<KeyOp> ops;
  std::vector<KeyRun> runs;
  bool keyed = false;
  // A digest of the key's operations by what tells a control's states
  // apart (their kinds, colours, first column, rows and run counts), so
  // that looking up a new state among the kept ones compares whole keys
  // only where it could be the same.
  std::uint64_t hash = 0;
};
Kept& kept() {
  static auto* k = new Kept;
  return *k;
}

class Resolver {
 public:
  Resolver(DisplayList& list, const Destination& d, i64 rx0, i64 rx1, i64 ry0, i64 ry1)
      : list_(list), d_(d), rx0_(rx0), rx1_(rx1), ry0_(ry0), ry1_(ry1), s_(scratch()) {}

  // Draws the region. Out of scratch space, it falls back to drawing in
  // order (over what was resolved so far), so it always draws everything;
  // the scratch vectors keep what they have grown to, so a repeated paint
  // allocates nothing.
  bool run() {
    if (rx0_ >= rx1_ || ry0_ >= ry1_) return true;
    try {
      sweep();
    } catch (const std::bad_alloc&) {
      inOrder();  // what sweep drew so far is drawn over
    }
    return true;
  }

  // Every operation in order, over the base: the painter's way, with no
  // scratch space. (Tried for small pictures too, where the overdraw stays
  // in the cache: it took more instructions than resolving at 120 × 100.)
  void inOrder() {
    if (d_.base != Base::Keep) {
      for (i64 y = ry0_; y < ry1_; ++y) {
        if (d_.base == Base::Copy)
          std::memcpy(dest(rx0_, y), d_.source + y * d_.sourceStride + rx0_, std::size_t(rx1_ - rx0_) * 4);
        else
          fillPixels(dest(rx0_, y), rx1_ - rx0_, 0);
      }
    }
    auto span = [&](i64 y, i64 a, i64 b, const Op& op, std::uint32_t px) {
      if (y < ry0_ || y >= ry1_) return;
      a = std::max({a, op.cx0, rx0_}), b = std::min({b, op.cx1, rx1_});
      if (a < b) fillPixels(dest(a, y), b - a, px);
    };
    for (const Op& op : list_.ops) {
      switch (op.kind) {
        case OpKind::Rect:
          for (i64 y = std::max(op.ya, ry0_); y < std::min(op.yb, ry1_); ++y) span(y, op.cx0, op.cx1, op, op.px);
          break;
        case OpKind::Round: {
          RowSpan spans[3];
          const CornerRun* corner = cornerRunsOf(op.shape.A, op.shape.B);
          for (i64 y = std::max(op.ya, ry0_); y < std::min(op.yb, ry1_); ++y) {
            const int n = roundRow(op.shape, y, op.fill, spans, corner);
            for (int i = 0; i < n; ++i) span(y, spans[i].x0, spans[i].x1, op, spans[i].fill ? op.fillPx : op.px);
          }
          break;
        }
        case OpKind::Glyph:
          for (std::size_t r = 0; r < op.run1; ++r) {
            const GlyphRun& run = op.glyph[r];
            const i64 row = run.row + op.gy;
            if (row >= op.ya && row < op.yb) span(row, run.x0 + op.gx, run.x1 + op.gx, op, op.px);
          }
          break;
        case OpKind::Runs:
          for (std::size_t r = op.run0; r < op.run1; ++r) {
            const AbsRun& run = list_.runs[r];
            span(run.row, run.x0, run.x1, op, op.px);
          }
          break;
      }
    }
  }

 private:
  // Glyphs and lines that nothing later covers (the usual case: text drawn
  // over the panel) are left out of the row-by-row resolution and drawn
  // over its result in their order, which keeps rows with nothing but
  // straight fills repeatable. Going from the last operation back, a run
  // operation is such an overlay when no later operation that is not one
  // overlaps its box.
  void findOverlays() {
    std::vector<Op>& ops = list_.ops;
    roomOf(s_.overlay, ops.size());
    roomOf(s_.under, ops.size());
    s_.overlay.assign(ops.size(), 0);
    s_.under.clear();
    for (std::size_t i = ops.size(); i-- > 0;) {
      Op& op = ops[i];
      const Box box{op.cx0, op.cx1, op.ya, op.yb};
      if (op.kind == OpKind::Round) hideUnderLaterFill(i);
      if (op.kind == OpKind::Runs || op.kind == OpKind::Glyph) {
        const bool covered = std::any_of(s_.under.begin(), s_.under.end(), [&](const Box& b) {
          return b.x0 < box.x1 && box.x0 < b.x1 && b.y0 < box.y1 && box.y0 < b.y1;
        });
        if (!covered) {
          s_.overlay[i] = 1;
          continue;
        }
      }
      s_.under.push_back(box);
    }
  }

  // A rounded rectangle under a later fill as wide as it (the panel's title
  // band under its squared bottom, the body under its squared top) shows
  // nothing on the fill's rows: its corner rows there need no resolving.
  void hideUnderLaterFill(std::size_t i) {
    Op& op = list_.ops[i];
    op.hideY0 = op.hideY1 = 0;
    for (std::size_t j = i + 1; j < list_.ops.size(); ++j) {
      const Op& f = list_.ops[j];
      if (f.kind != OpKind::Rect || f.cx0 > op.cx0 || f.cx1 < op.cx1) continue;
      const i64 y0 = std::max(f.ya, op.ya), y1 = std::min(f.yb, op.yb);
      if (y1 - y0 > op.hideY1 - op.hideY0) op.hideY0 = y0, op.hideY1 = y1;
    }
  }

  void drawOverlays() {
    const std::vector<Op>& ops = list_.ops;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (!s_.overlay[i]) continue;
      const Op& op = ops[i];
      if (op.kind == OpKind::Glyph) {
        if (op.whole && op.cx0 >= rx0_ && op.cx1 <= rx1_ && op.ya >= ry0_ && op.yb <= ry1_) {
          // Every run lies within the region: each is written as it stands,
          // from one offset for the whole glyph.
          const i64 at = (op.gy + d_.oy) * d_.stride + op.gx + d_.ox;
          for (std::size_t r = 0; r < op.run1; ++r) {
            const GlyphRun& run = op.glyph[r];
            fillPixels(d_.pixels + (at + run.row * d_.stride + run.x0), run.x1 - run.x0, op.px);
          }
          continue;
        }
        const i64 x0 = std::max(op.cx0, rx0_), x1 = std::min(op.cx1, rx1_);
        const i64 y0 = std::max(op.ya, ry0_), y1 = std::min(op.yb, ry1_);
        for (std::size_t r = 0; r < op.run1; ++r) {
          const GlyphRun& run = op.glyph[r];
          const i64 row = run.row + op.gy;
          if (row < y0 || row >= y1) continue;
          const i64 a = std::max(run.x0 + op.gx, x0), b = std::min(run.x1 + op.gx, x1);
          if (a < b) fillPixels(dest(a, row), b - a, op.px);
        }
        continue;
      }
      for (std::size_t r = op.run0; r < op.run1; ++r) {
        const AbsRun& run = list_.runs[r];
        if (run.row < ry0_ || run.row >= ry1_) continue;
        const i64 a = std::max(run.x0, rx0_), b = std::min(run.x1, rx1_);
        if (a < b) fillPixels(dest(a, run.row), b - a, op.px);
      }
    }
  }

  // Each rounded rectangle's corner runs, copied once per size into the
  // scratch space, so the rows need no cache lookup and nothing the cache
  // drops can be in use. Sizes too tall to cache (or past the first 64)
  // compute their runs row by row.
  void holdCorners() {
    std::vector<Op>& ops = list_.ops;
    struct Held {
      i64 A, B;
      std::size_t at;
    };
    Held held[64];
    int count = 0;
    s_.corners.clear();
    for (Op& op : ops) {
      if (op.kind != OpKind::Round) continue;
      op.cornerAt = SIZE_MAX;
      int k = 0;
      while (k < count && (held[k].A != op.shape.A || held[k].B != op.shape.B)) ++k;
      if (k == count) {
        const CornerRun* runs = count < 64 ? cornerRunsOf(op.shape.A, op.shape.B) : nullptr;
        if (!runs) continue;
        held[count++] = Held{op.shape.A, op.shape.B, s_.corners.size()};
        s_.corners.insert(s_.corners.end(), runs, runs + op.shape.B + 1);
      }
      op.cornerAt = held[k].at;
    }
    for (Op& op : ops) {
      if (op.kind == OpKind::Round) op.corner = op.cornerAt == SIZE_MAX ? nullptr : s_.corners.data() + op.cornerAt;
    }
  }

  // The key of this resolve: the operations findOverlays left to resolve.
  void buildKey() {
    Kept& k = kept();
    k.ops.clear();
    k.runs.clear();
    k.keyed = false;
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (std::size_t i = 0; i < list_.ops.size(); ++i) {
      if (s_.overlay[i]) continue;
      const Op& op = list_.ops[i];
      const std::size_t runs = op.kind == OpKind::Runs ? op.run1 - op.run0 : op.kind == OpKind::Glyph ? op.run1 : 0;
      if (k.ops.size() == kMostKeptOps || kMostKeptRuns - k.runs.size() < runs) return;  // within the room
      KeyOp key{op.kind, op.fill, op.px, op.fillPx, op.cx0, op.cx1, op.ya, op.yb,
                0, 0, 0, 0, 0, 0, op.gx, op.gy, 0};
      if (op.kind == OpKind::Round) {
        const RoundShape& s = op.shape;
        key.l = s.l, key.top = s.top, key.r = s.r, key.b = s.b, key.A = s.A, key.B = s.B;
      } else if (op.kind == OpKind::Runs) {
        key.runs = op.run1 - op.run0;
        for (std::size_t r = op.run0; r < op.run1; ++r) {
          const AbsRun& run = list_.runs[r];
          k.runs.push_back(KeyRun{run.row, run.x0, run.x1});
        }
      } else if (op.kind == OpKind::Glyph) {
        key.runs = op.run1;
        for (std::size_t r = 0; r < op.run1; ++r) k.runs.push_back(KeyRun{op.glyph[r].row, op.glyph[r].x0, op.glyph[r].x1});
      }
      k.ops.push_back(key);
      for (const std::uint64_t v : {std::uint64_t(key.kind) << 32 | key.px, std::uint64_t(key.cx0),
                                    std::uint64_t(key.ya) << 32 ^ std::uint64_t(key.yb), std::uint64_t(key.runs)})
        hash = (hash ^ v) * 0x100000001B3u;
    }
    k.hash = hash;
    k.keyed = true;
  }

  Where where() const {
    return Where{d_.pixels, d_.stride, d_.ox, d_.oy, d_.base, d_.source, d_.sourceStride, rx0_, rx1_, ry0_, ry1_};
  }

  // The kept resolution with this resolve's key, or null.
  Resolution* lookUp() {
    Kept& k = kept();
    if (!k.keyed) return nullptr;
    const Where w = where();
    for (Resolution& r : k.at) {
      if (r.valid && r.hash == k.hash && r.matches(w) && r.ops == k.ops && r.runs == k.runs) {
        r.used = ++k.clock;
        return &r;
      }
    }
    return nullptr;
  }

  // The most recently used kept resolution written where this one writes,
  // with as many operations of the same kinds, or null.
  Resolution* nearest() {
    Kept& k = kept();
    if (!k.keyed) return nullptr;
    const Where w = where();
    Resolution* best = nullptr;
    for (Resolution& r : k.at) {
      if (!r.valid || r.ops.size() != k.ops.size() || !r.matches(w) || (best && best->used > r.used)) continue;
      bool same = true;
      for (std::size_t i = 0; i < r.ops.size() && same; ++i) same = r.ops[i].kind == k.ops[i].kind;
      if (same) best = &r;
    }
    return best;
  }

  // The rows where the key's operations differ from those of `from`, as
  // sorted disjoint intervals within the region; false when they are too
  // many to be worth it (more than kMostChanged, or most of the rows).
  static constexpr int kMostChanged = 8;
  bool changedRows(const Resolution& from, Interval* out, int* count) const {
    const Kept& k = kept();
    int n = 0;
    auto add = [&](i64 a, i64 b) {
      a = std::max(a, ry0_), b = std::min(b, ry1_);
      if (a >= b) return true;
      if (n == kMostChanged) return false;
      out[n++] = Interval{a, b};
      return true;
    };
    std::size_t ro = 0, rn = 0;  // the operations' runs in from.runs and k.runs
    for (std::size_t i = 0; i < k.ops.size(); ++i) {
      const KeyOp& o = from.ops[i];
      const KeyOp& c = k.ops[i];
      const bool same = o == c && std::equal(from.runs.begin() + std::ptrdiff_t(ro),
                                             from.runs.begin() + std::ptrdiff_t(ro + o.runs),
                                             k.runs.begin() + std::ptrdiff_t(rn));
      ro += o.runs, rn += c.runs;
      if (same) continue;
      bool ok;
      if (o.kind == OpKind::Rect && o.cx0 == c.cx0 && o.cx1 == c.cx1 && o.px == c.px) {
        // The same columns over other rows: only the rows one has and the
        // other lacks.
        ok = add(std::min(o.ya, c.ya), std::max(o.ya, c.ya)) && add(std::min(o.yb, c.yb), std::max(o.yb, c.yb));
      } else {
        ok = add(std::min(o.ya, c.ya), std::max(o.yb, c.yb));
      }
      if (!ok) return false;
    }
    for (int i = 1; i < n; ++i) {  // sorted by their first row (a handful)
      for (int j = i; j > 0 && out[j].a < out[j - 1].a; --j) std::swap(out[j], out[j - 1]);
    }
    int merged = 0;
    i64 rows = 0;
    for (int i = 0; i < n; ++i) {
      if (merged > 0 && out[i].a <= out[merged - 1].b) {
        out[merged - 1].b = std::max(out[merged - 1].b, out[i].b);
      } else {
        out[merged++] = out[i];
      }
    }
    for (int i = 0; i < merged; ++i) rows += out[i].b - out[i].a;
    *count = merged;
    return 4 * rows <= 3 * (ry1_ - ry0_);
  }

  // Starts the resolution being made with this resolve's key.
  Resolution* startKeeping() {
    Kept& k = kept();
    if (!k.keyed) return nullptr;
    Resolution& slot = k.building;
    slot.valid = false;
    slot.where = where();
    slot.ops.assign(k.ops.begin(), k.ops.end());
    slot.runs.assign(k.runs.begin(), k.runs.end());
    slot.hash = k.hash;
    slot.bands.clear();
    slot.spans.clear();
    slot.pixels.clear();
    slot.hasPixels = false;
    return &slot;
  }

  // The resolution made takes the place of the least recently used one.
  void finishKeeping(bool baseFree) {
    Kept& k = kept();
    Resolution* victim = &k.at[0];
    for (Resolution& r : k.at) {
      if (!r.valid) {
        victim = &r;
        break;
      }
      if (r.used < victim->used) victim = &r;
    }
    k.building.valid = true;
    k.building.baseFree = baseFree;
    // Every pixel of the region is the resolution's own: kept as it is now
    // (before the overlays are drawn over it).
    const i64 w = rx1_ - rx0_, h = ry1_ - ry0_;
    i64 writes = 0;  // the spans a replay writes
    for (const Band& band : k.building.bands) writes += band.whole ? 2 : (band.y1 - band.y0) * i64(band.s1 - band.s0);
    if (baseFree && std::size_t(w * h) <= kMostKeptPixels && writes > kSpansPerRowCopied * h) {
      k.building.pixels.resize(std::size_t(w * h));  // within its room
      for (i64 y = ry0_; y < ry1_; ++y)
        std::memcpy(k.building.pixels.data() + (y - ry0_) * w, dest(rx0_, y), std::size_t(w) * 4);
      k.building.hasPixels = true;
    }
    k.building.used = ++k.clock;
    std::swap(*victim, k.building);  // the vectors change hands: nothing is allocated
    k.building.valid = false;
  }

  // Band `at` on of `from`, as far as the rows y0 .. y1 − 1 go, written
  // again and kept in what is being made.
  void reuse(const Resolution& from, std::size_t* at, i64 y0, i64 y1) {
    while (*at < from.bands.size() && from.bands[*at].y1 <= y0) ++*at;
    for (std::size_t i = *at; i < from.bands.size() && from.bands[i].y0 < y1; ++i) {
      Band band = from.bands[i];
      band.y0 = std::max(band.y0, y0), band.y1 = std::min(band.y1, y1);
      const Emitted* spans = from.spans.data() + band.s0;
      const std::size_t count = band.s1 - band.s0;
      if (from.hasPixels)
        copyRows(from, band.y0, band.y1);
      else
        writeBand(band, spans, spans + count);
      keepBand(band.y0, band.y1, spans, count, band.whole);
    }
  }

  void keepBand(i64 y0, i64 y1, const Emitted* spans, std::size_t count, bool whole) {
    if (!keeping_) return;
    if (keeping_->spans.size() + count > kMostKeptSpans || keeping_->bands.size() == kMostKeptBands) {
      keeping_ = nullptr;  // too large to keep
      return;
    }
    keeping_->bands.push_back(Band{y0, y1, keeping_->spans.size(), keeping_->spans.size() + count, whole});
    keeping_->spans.insert(keeping_->spans.end(), spans, spans + count);
  }

  void writeBand(const Band& band, const Emitted* begin, const Emitted* end) {
    if (band.whole) {
      const Emitted& e = *begin;
      fillPixels(dest(e.x0, band.y0), e.x1 - e.x0, e.px);
      if (band.y1 > band.y0 + 1) fillPixels(dest(0, band.y0 + 1) - d_.ox, (band.y1 - band.y0 - 1) * d_.stride, e.px);
      return;
    }
    for (i64 y = band.y0; y < band.y1; ++y) writeRow(y, begin, end);
  }

  // Rows y0 .. y1 − 1 of the region from a resolution's kept pixels.
  void copyRows(const Resolution& r, i64 y0, i64 y1) {
    const i64 w = rx1_ - rx0_;
    for (i64 y = y0; y < y1; ++y) std::memcpy(dest(rx0_, y), r.pixels.data() + (y - ry0_) * w, std::size_t(w) * 4);
  }

  void replay(const Resolution& r) {
    if (r.hasPixels) {
      copyRows(r, ry0_, ry1_);
      return;
    }
    for (const Band& band : r.bands) writeBand(band, r.spans.data() + band.s0, r.spans.data() + band.s1);
  }

  void sweep() {
    const std::vector<Op>& ops = list_.ops;
    findOverlays();
    buildKey();
    if (Resolution* r = lookUp()) {
      replay(*r);
      drawOverlays();
      return;
    }
    Interval changed[kMostChanged];
    int count = 0;
    Resolution* from = nearest();
    if (from && !changedRows(*from, changed, &count)) from = nullptr;
    keeping_ = startKeeping();
    showedBase_ = false;
    holdCorners();
    s_.order.clear();
    roomOf(s_.order, ops.size());
    roomOf(s_.active, ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (!s_.overlay[i]) s_.order.push_back(std::uint32_t(i));
    }
    std::sort(s_.order.begin(), s_.order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return ops[a].ya != ops[b].ya ? ops[a].ya < ops[b].ya : a < b;
    });
    s_.active.clear();
    next_ = 0;
    if (from) {
      std::size_t band = 0;
      i64 y = ry0_;
      for (int i = 0; i < count; ++i) {
        reuse(*from, &band, y, changed[i].a);
        resolveRows(changed[i].a, changed[i].b);
        y = changed[i].b;
      }
      reuse(*from, &band, y, ry1_);
    } else {
      resolveRows(ry0_, ry1_);
    }
    if (keeping_) finishKeeping((!from || from->baseFree) && !showedBase_);
    drawOverlays();
  }

  // Resolves rows y0 .. y1 − 1, after any rows above resolved before.
  void resolveRows(i64 y0, i64 y1) {
    const std::vector<Op>& ops = list_.ops;
    for (i64 y = y0; y < y1;) {
      while (next_ < s_.order.size() && ops[s_.order[next_]].ya <= y) {
        const std::uint32_t i = s_.order[next_++];
        if (ops[i].yb <= y) continue;
        const auto at = std::lower_bound(s_.active.begin(), s_.active.end(), i,
                                         [](const Active& a, std::uint32_t v) { return a.op < v; });
        s_.active.insert(at, Active{i, ops[i].run0});
      }
      std::erase_if(s_.active, [&](const Active& a) { return ops[a.op].yb <= y; });
      i64 same = y1;  // the rows from y up to here look like row y
      if (next_ < s_.order.size()) same = std::min(same, ops[s_.order[next_]].ya);
      resolveRow(y, &same);
      const bool whole = wholeRows() && same > y + 1;
      if (whole) {
        // One fill across whole rows: the rows below are one run.
        fillPixels(dest(0, y + 1) - d_.ox, (same - y - 1) * d_.stride, s_.row[0].px);
      } else {
        for (i64 yy = y + 1; yy < same; ++yy) writeRow(yy, s_.row.data(), s_.row.data() + s_.row.size());
      }
      keepBand(y, same, s_.row.data(), s_.row.size(), whole);
      y = same;
    }
  }

  std::uint32_t* dest(i64 x, i64 y) const { return d_.pixels + (y + d_.oy) * d_.stride + x + d_.ox; }

  void emit(i64 y, i64 x0, i64 x1, std::uint32_t px, bool copy) {
    if (copy) {
      std::memcpy(dest(x0, y), d_.source + y * d_.sourceStride + x0, std::size_t(x1 - x0) * 4);
    } else {
      fillPixels(dest(x0, y), x1 - x0, px);
    }
    s_.row.push_back(Emitted{x0, x1, px, copy});
  }

  // The row just resolved is one fill of the destination's whole width.
  bool wholeRows() const {
    return s_.row.size() == 1 && !s_.row[0].copy && s_.row[0].x0 + d_.ox == 0 &&
           s_.row[0].x1 + d_.ox == d_.stride;
  }

  void writeRow(i64 y, const Emitted* begin, const Emitted* end) {
    for (const Emitted* p = begin; p != end; ++p) {
      const Emitted& e = *p;
      if (e.copy)
        std::memcpy(dest(e.x0, y), d_.source + y * d_.sourceStride + e.x0, std::size_t(e.x1 - e.x0) * 4);
      else
        fillPixels(dest(e.x0, y), e.x1 - e.x0, e.px);
    }
  }

  // Writes the parts of [a, b) that no later operation covers and marks
  // all of it covered. covered is sorted, disjoint and never touching.
  void paint(i64 y, i64 a, i64 b, std::uint32_t px) {
    if (a >= b) return;
    Interval* cov = s_.covered.data();
    const std::size_t n = covered_;
    std::size_t i = 0;
    while (i < n && cov[i].b < a) ++i;
    std::size_t j = i;
    i64 x = a, lo = a, hi = b;
    while (j < n && cov[j].a <= b) {
      if (cov[j].a > x) emit(y, x, cov[j].a, px, false);
      x = std::max(x, cov[j].b);
      lo = std::min(lo, cov[j].a);
      hi = std::max(hi, cov[j].b);
      ++j;
    }
    if (x < b) emit(y, x, b, px, false);
    if (i == j) {  // a new interval at i
      if (n == s_.covered.size()) {
        s_.covered.resize(2 * n + 16);
        cov = s_.covered.data();
      }
      for (std::size_t k = n; k > i; --k) cov[k] = cov[k - 1];
      cov[i] = Interval{lo, hi};
      ++covered_;
    } else {  // intervals i .. j − 1 become one
      cov[i] = Interval{lo, hi};
      for (std::size_t k = j; k < n; ++k) cov[k - (j - i - 1)] = cov[k];
      covered_ -= j - i - 1;
    }
  }

  void clipped(i64 y, const Op& op, i64 a, i64 b, std::uint32_t px) {
    paint(y, std::max({a, op.cx0, rx0_}), std::min({b, op.cx1, rx1_}), px);
  }

  void resolveRow(i64 y, i64* same) {
    covered_ = 0;
    s_.row.clear();
    for (std::size_t k = s_.active.size(); k-- > 0;) {
      Active& a = s_.active[k];
      const Op& op = list_.ops[a.op];
      *same = std::min(*same, op.yb);
      switch (op.kind) {
        case OpKind::Rect:
          clipped(y, op, op.cx0, op.cx1, op.px);
          break;
        case OpKind::Round: {
          if (y >= op.hideY0 && y < op.hideY1) {  // all covered by the later fill
            *same = std::min(*same, op.hideY1);
            break;
          }
          RowSpan spans[3];
          const int n = roundRow(op.shape, y, op.fill, spans, op.corner);
          for (int i = 0; i < n; ++i)
            clipped(y, op, spans[i].x0, spans[i].x1, spans[i].fill ? op.fillPx : op.px);
          const RoundShape& s = op.shape;
          const bool straight = y - s.top > s.B && s.b - 1 - y > s.B;
          i64 next = straight ? s.b - 1 - s.B : y + 1;
          if (op.hideY0 > y && op.hideY0 < op.hideY1) next = std::min(next, op.hideY0);
          *same = std::min(*same, next);
          break;
        }
        case OpKind::Glyph: {
          // Glyph rows are in order; clipped rows are skipped.
          const GlyphRun* g = op.glyph;
          while (a.cursor < op.run1 && g[a.cursor].row + op.gy < y) ++a.cursor;
          bool any = false;
          while (a.cursor < op.run1 && g[a.cursor].row + op.gy == y) {
            clipped(y, op, g[a.cursor].x0 + op.gx, g[a.cursor].x1 + op.gx, op.px);
            ++a.cursor;
            any = true;
          }
          *same = std::min(*same, any ? y + 1 : a.cursor < op.run1 ? g[a.cursor].row + op.gy : op.yb);
          break;
        }
        case OpKind::Runs: {
          const std::vector<AbsRun>& runs = list_.runs;
          while (a.cursor < op.run1 && runs[a.cursor].row < y) ++a.cursor;
          bool any = false;
          while (a.cursor < op.run1 && runs[a.cursor].row == y) {
            clipped(y, op, runs[a.cursor].x0, runs[a.cursor].x1, op.px);
            ++a.cursor;
            any = true;
          }
          *same = std::min(*same, any ? y + 1 : a.cursor < op.run1 ? runs[a.cursor].row : op.yb);
          break;
        }
      }
    }
    // What no operation covers shows the buffer as it was.
    i64 x = rx0_;
    for (std::size_t k = 0; k < covered_; ++k) {  // emit() leaves covered alone
      const Interval& c = s_.covered[k];
      if (c.a > x) showBase(y, x, std::min(c.a, rx1_));
      x = std::max(x, c.b);
    }
    if (x < rx1_) showBase(y, x, rx1_);
  }

  void showBase(i64 y, i64 x0, i64 x1) {
    showedBase_ = true;
    if (d_.base != Base::Keep) emit(y, x0, x1, 0, d_.base == Base::Copy);
  }

  DisplayList& list_;
  Resolution* keeping_ = nullptr;  // what this resolve is keeping, or null
  std::size_t next_ = 0;           // the first of s_.order not yet active
  bool showedBase_ = false;  // some span of this resolve showed the base
  std::size_t covered_ = 0;  // intervals in use in s_.covered
  Destination d_;
  i64 rx0_, rx1_, ry0_, ry1_;
  Scratch& s_;
};

// Draws a list into its own buffer and empties it; it stays attached.
void drain(DisplayList* d) {
  PixelBuffer* buf = d->buffer;
  const bool black = d->bitmap && d->baseBlack && d->bitmap->pendingBlack;
  Destination dest{buf->pixels.data(), buf->width, 0, 0, black ? Base::Black : Base::Keep};
  Resolver(*d, dest, 0, buf->width, 0, buf->height).run();
  if (d->bitmap) d->bitmap->pendingBlack = false;
  d->baseBlack = false;
  d->ops.clear();
  d->runs.clear();
}

// Draws a list and gives it back.
void resolveInPlace(DisplayList* d) {
  drain(d);
  if (d->bitmap) {
    d->bitmap->pending = nullptr;
    std::erase(lists().pending, d);
  } else {
    lists().surface = nullptr;
  }
  giveBack(d);
}

}  // namespace

// ---- recording ---------------------------------------------------------------------------
// Each recording call either records or, when the list cannot grow, draws
// what is pending and returns false so that the caller draws directly.

namespace {
// A new operation, all zero, made in place at the end of the list (an
// operation is large: one built on the stack and copied in costs more
// than the rest of recording it). Callers have made room for it.
Op& newOp(DisplayList* d) { return d->ops.emplace_back(); }

bool roomFor(DisplayList* d, std::size_t runs) {
  if (d->ops.size() >= kMaxOps || d->runs.size() + runs > kMaxRuns) drain(d);
  if (runs > kMaxRuns) return false;  // too large for any list
  try {
    // Grown by doubling: reserve() alone would reallocate on every call.
    if (d->ops.size() == d->ops.capacity()) d->ops.reserve(std::max<std::size_t>(64, 2 * d->ops.capacity()));
    if (d->runs.size() + runs > d->runs.capacity())
      d->runs.reserve(std::max(d->runs.size() + runs, 2 * d->runs.capacity()));
  } catch (const std::bad_alloc&) {
    drain(d);
    return false;
  }
  return true;
}
}  // namespace

bool recordRect(DisplayList* d, i64 xa, i64 ya, i64 xb, i64 yb, std::uint32_t px) {
  if (!roomFor(d, 0)) return false;
  Op& op = newOp(d);
  op.kind = OpKind::Rect;
  op.px = px;
  op.cx0 = xa, op.cx1 = xb, op.ya = ya, op.yb = yb;
  return true;
}

bool recordRound(DisplayList* d, const Target& clip, const RoundShape& shape, i64 ya, i64 yb,
                 std::uint32_t outline, const std::uint32_t* fill) {
  if (!roomFor(d, 0)) return false;
  Op& op = newOp(d);
  op.kind = OpKind::Round;
  op.px = outline;
  op.fill = fill != nullptr;
  op.fillPx = fill ? *fill : 0;
  op.cx0 = std::max(clip.x0, shape.l), op.cx1 = std::min(clip.x1, shape.r);
  op.ya = ya, op.yb = yb;
  op.shape = shape;
  if (op.cx0 >= op.cx1) d->ops.pop_back();
  return true;
}

bool beginRuns(DisplayList* d, std::size_t most) {
  if (!roomFor(d, most)) return false;
  d->runsBegin = d->runs.size();
  return true;
}

void addRun(DisplayList* d, i64 row, i64 x0, i64 x1) {
  if (d->runs.size() > d->runsBegin) {  // a line's pixels, merged into runs along its row
    AbsRun& last = d->runs.back();
    if (last.row == row && last.x1 == x0) {
      last.x1 = x1;
      return;
    }
    if (last.row == row && last.x0 == x1) {
      last.x0 = x0;
      return;
    }
  }
  d->runs.push_back(AbsRun{row, x0, x1});  // within what beginRuns reserved
}

void endRuns(DisplayList* d, std::uint32_t px) {
  const std::size_t begin = d->runsBegin;
  if (begin >= d->runs.size()) return;
  auto first = d->runs.begin() + std::ptrdiff_t(begin);
  if (first->row > d->runs.back().row) std::reverse(first, d->runs.end());  // drawn upwards
  Op& op = newOp(d);  // within what beginRuns reserved
  op.kind = OpKind::Runs;
  op.px = px;
  op.run0 = begin;
  op.run1 = d->runs.size();
  op.ya = d->runs[begin].row;
  op.yb = d->runs.back().row + 1;
  op.cx0 = INT64_MAX, op.cx1 = INT64_MIN;  // the runs' extent (they are clipped already)
  for (auto r = first; r != d->runs.end(); ++r) {
    op.cx0 = std::min(op.cx0, r->x0);
    op.cx1 = std::max(op.cx1, r->x1);
  }
}

bool recordGlyph(DisplayList* d, const Target& clip, i64 x, i64 y, const GlyphRun* runs,
                 std::size_t count, i64 left, i64 right, std::uint32_t px) {
  if (count == 0) return true;
  if (!roomFor(d, 0)) return false;
  Op& op = newOp(d);
  op.kind = OpKind::Glyph;
  op.px = px;
  op.glyph = runs;
  op.run0 = 0;
  op.run1 = count;
  op.gx = x, op.gy = y;
  // Its box: the image's rows and columns within the clip.
  op.cx0 = std::max(clip.x0, x + left), op.cx1 = std::min(clip.x1, x + right);
  op.ya = std::max(clip.y0, y + runs[0].row), op.yb = std::min(clip.y1, y + runs[count - 1].row + 1);
  op.whole = op.cx0 == x + left && op.cx1 == x + right && op.ya == y + runs[0].row &&
             op.yb == y + runs[count - 1].row + 1;
  if (op.cx0 >= op.cx1 || op.ya >= op.yb) d->ops.pop_back();
  return true;
}

void drainAll() {
  Lists& l = lists();
  if (l.surface) drain(l.surface);
  for (DisplayList* d : l.pending) drain(d);
}

// ---- lists of buffers ------------------------------------------------------------------------

DisplayList* bitmapList(Bitmap* b) {
  if (b->pending) return b->pending;
  DisplayList* d = takeList();
  if (!d) return nullptr;
  d->buffer = &b->buffer;
  d->bitmap = b;
  d->baseBlack = b->pendingBlack;
  b->pending = d;
  lists().pending.push_back(d);  // capacity reserved in takeList
  return d;
}

DisplayList* surfaceList(PixelBuffer* surface) {
  Lists& l = lists();
  if (l.surface && l.surface->buffer == surface) return l.surface;
  if (l.surface) resolveInPlace(l.surface);
  DisplayList* d = takeList();
  if (!d) return nullptr;
  d->buffer = surface;
  l.surface = d;
  return d;
}

void flushBitmap(Bitmap* b) {
  if (b->pending) resolveInPlace(b->pending);
}

void discardBitmap(Bitmap* b) {
  if (!b->pending) return;
  DisplayList* d = b->pending;
  b->pending = nullptr;
  std::erase(lists().pending, d);
  giveBack(d);
}

void flushSurface(const PixelBuffer* surface) {
  DisplayList* d = lists().surface;
  if (d && (!surface || d->buffer == surface)) resolveInPlace(d);
}

void flushAll() {
  flushSurface(nullptr);
  while (!lists().pending.empty()) resolveInPlace(lists().pending.back());
}

bool blitPending(Bitmap* src, std::uint32_t* dest, i64 destStride, i64 xa, i64 xb, i64 ya, i64 yb,
                 i64 offX, i64 offY) {
  DisplayList* d = src->pending;
  if (!d) return false;
  const bool black = d->baseBlack && src->pendingBlack;
  Destination to{dest, destStride, -offX, -offY, black ? Base::Black : Base::Copy,
                 src->buffer.pixels.data(), src->buffer.width};
  return Resolver(*d, to, xa + offX, xb + offX, ya + offY, yb + offY).run();
}

}  // namespace kiv::gdi

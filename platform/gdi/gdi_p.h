// Private to the graphics layer: the objects behind the handles, the
// registry of live handles, the drawing target a context resolves to, and
// the routines the public calls share. Nothing here is exported.
#pragma once

#include <cstdint>
#include <cwchar>
#include <memory>
#include <atomic>
#include <mutex>
#include <thread>
#include <new>
#include <string>
#include <string_view>

#include "platform/gdi/gdi.h"

enum class ObjectKind : int {
  Pen = OBJ_PEN,
  Brush = OBJ_BRUSH,
  Font = OBJ_FONT,
  Bitmap = OBJ_BITMAP,
};

// Every drawing object starts with this header; a handle is a pointer to
// it, and is only dereferenced after the registry has vouched for it.
struct HGDIOBJ__ {
  explicit HGDIOBJ__(ObjectKind k) : kind(k) {}
  virtual ~HGDIOBJ__() = default;
  const ObjectKind kind;
  bool stock = false;
  int selections = 0;  // how many contexts have it selected
};

namespace kiv::gdi {

using i64 = std::int64_t;
struct DisplayList;

struct Brush final : HGDIOBJ__ {
  Brush() : HGDIOBJ__(ObjectKind::Brush) {}
  bool null = false;
  COLORREF color = 0;
};

struct Pen final : HGDIOBJ__ {
  Pen() : HGDIOBJ__(ObjectKind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
  bool null() const { return style == PS_NULL; }
};

struct Font final : HGDIOBJ__ {
  Font() : HGDIOBJ__(ObjectKind::Font) {}
  LOGFONTW lf{};
  std::string face;  // lfFaceName as UTF-8, as requested
  // The sized face this font resolved to, valid while the font cache's
  // generation is still `sizedGeneration` (font.cpp), so that each glyph
  // of a text costs no face lookup.
  mutable const void* sized = nullptr;
  mutable std::uint64_t sizedGeneration = 0;
};

struct Bitmap final : HGDIOBJ__ {
  Bitmap() : HGDIOBJ__(ObjectKind::Bitmap) {}
  PixelBuffer buffer;
  // The 1 × 1 stand-in every memory context starts with: nothing is drawn
  // into it and it has no pixels to read.
  bool placeholder = false;
  // The bitmap is black but its pixels have not been cleared yet: a reused
  // buffer still holds an earlier bitmap's picture. Cleared by settle()
  // before anything reads or partly draws it; a fill of the whole bitmap
  // makes the clearing unnecessary.
  bool pendingBlack = false;
  DisplayList* pending = nullptr;  // operations recorded and not yet drawn
};

}  // namespace kiv::gdi

struct HDC__ {
  bool window = false;  // a surface context (logs as "window")
  bool batched = false;  // a window context whose drawing may be batched
  kiv::gdi::Brush* brush = nullptr;
  kiv::gdi::Pen* pen = nullptr;
  kiv::gdi::Font* font = nullptr;
  kiv::gdi::Bitmap* bitmap = nullptr;  // memory contexts only
  kiv::gdi::Bitmap* owned = nullptr;   // a DIB context's own bitmap, deleted with it
  PixelBuffer* surface = nullptr;      // surface contexts only
  kiv::gdi::i64 originX = 0;
  kiv::gdi::i64 originY = 0;
  kiv::gdi::i64 baseX = 0;  // a surface context's own origin, where viewport (0, 0) lies
  kiv::gdi::i64 baseY = 0;
  RECT clip{};  // surface coordinates
  bool clipped = false;  // a memory context with a clip of its own (IntersectClipRect)
  struct Saved {
    kiv::gdi::i64 originX, originY;
    RECT clip;
    bool clipped;
  };
  std::vector<Saved> saved;  // SaveDC / RestoreDC: the origin and the clip
  COLORREF textColor = 0x00000000;
  COLORREF bkColor = 0x00FFFFFF;
  int bkMode = OPAQUE;
  kiv::gdi::i64 curX = 0;
  kiv::gdi::i64 curY = 0;
  std::shared_ptr<const DrawingLogSink> log;
};

namespace kiv::gdi {

// ---- lock and registry --------------------------------------------------------
// One lock for the whole layer, taken by every public call. Recursive so a
// drawing-log sink may itself call into the layer.
// A paint makes a hundred calls or so, each taking the lock once, so it
// is a plain futex-style word taken inline (0 free, 1 held, 2 held with
// waiters) and recursion is counted for the thread that holds it.
class GdiMutex {
 public:
  void lock() {
    void* self = __builtin_thread_pointer();  // unique to the running thread
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    int c = 0;
    if (!state_.compare_exchange_strong(c, 1, std::memory_order_acquire)) wait(c);
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ > 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  void wait(int c) {
    do {
      if (c == 2 || state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2);
      c = 0;
    } while (!state_.compare_exchange_strong(c, 2, std::memory_order_acquire));
  }
  std::atomic<int> state_{0};
  std::atomic<void*> owner_{nullptr};
  int depth_ = 0;  // only touched by the owner
};
extern constinit GdiMutex gGdiMutex;
inline GdiMutex& gdiMutex() { return gGdiMutex; }
using Lock = std::lock_guard<GdiMutex>;

// Objects and contexts live in pools of slots that are never given back to
// the heap: making and deleting them in every paint allocates nothing once
// the pools have grown, and a handle is live when it points at a used slot
// of its pool (or at a stock object), which is checked without hashing.
// newObject and newContext return null when memory runs out.
template <class T>
T* newObject();
void destroyObject(HGDIOBJ__* o);
bool isLiveObject(const void* h);
HDC__* newContext();
void destroyContext(HDC__* dc);
bool isLiveContext(const void* h);
void* acquireObjectSlot();

template <class T>
T* newObject() {
  void* slot = acquireObjectSlot();
  return slot ? new (slot) T : nullptr;
}

// A bitmap's pixel buffer of cx × cy pixels, black: a spare buffer of a
// deleted bitmap when one fits (marked pendingBlack, not cleared yet), else
// a new one. False when memory runs out.
bool allocatePixels(Bitmap* b, int cx, int cy);
// Clears a pending black bitmap's pixels.
void settle(Bitmap* b);

// Null unless h is a live object of that kind.
Brush* asBrush(HGDIOBJ h);
Pen* asPen(HGDIOBJ h);
Font* asFont(HGDIOBJ h);
Bitmap* asBitmap(HGDIOBJ h);
inline HDC__* asContext(HDC h) { return isLiveContext(h) ? h : nullptr; }

Brush* stockBrush(int i);
Pen* stockPen(int i);
Font* systemFont();
Bitmap* placeholderBitmap();
// Puts h into dc's slot for its kind and returns what was there; both
// already validated.
HGDIOBJ__* selectInto(HDC__* dc, HGDIOBJ__* h);

// ---- colours -------------------------------------------------------------------
// COLORREF 0x00BBGGRR <-> pixel word 0x00RRGGBB (the swap is its own inverse).
constexpr std::uint32_t toPixel(COLORREF c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
constexpr COLORREF toColorRef(std::uint32_t p) { return toPixel(p) & 0x00FFFFFFu; }

// ---- drawing target ----------------------------------------------------------
// Where a context's pixels are and how its coordinates map onto them.
// Context coordinates plus (dx, dy) are buffer coordinates; the clip is in
// buffer coordinates, right and bottom exclusive. Everything is 64-bit, so
// any LONG coordinate plus any origin is exact.
struct Target {
  // When set, the rasteriser records its operations here instead of
  // drawing them (batch.cpp); pixels and the clip still describe the target.
  DisplayList* list = nullptr;
  std::uint32_t* pixels = nullptr;
  i64 stride = 0;  // pixels per row
  i64 dx = 0;
  i64 dy = 0;
  i64 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return pixels == nullptr || x0 >= x1 || y0 >= y1; }
  // The same target, its clip narrowed to a rectangle in context coordinates.
  Target narrowed(i64 l, i64 t, i64 r, i64 b) const;
};
// The target of a context. For an operation that only writes (record), a
// memory bitmap's target and a batched window surface's carry their
// display list; otherwise whatever is pending on the buffer is drawn first,
// so the pixels are up to date for an operation that reads them.
Target targetOf(const HDC__* dc, bool record = false);

// Callers must do clipping. Short spans (the corners and outlines of
// shapes, glyph-sized fills) are a plain loop, which -O3 turns into 16-byte
// stores; from 64 pixels on, the C library's wmemset, which picks the
// widest stores the processor has (AVX2, AVX-512, or non-temporal stores
// for spans larger than the cache) at run time, as its memset does.
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t), "wmemset fills 32-bit pixels");
inline void fillPixels(std::uint32_t* __restrict p, i64 n, std::uint32_t px) {
  if (n >= 64) {
    std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(px), std::size_t(n));
    return;
  }
  for (i64 i = 0; i < n; ++i) p[i] = px;
}

// A rounded rectangle in buffer coordinates with its corner ellipse's
// half-sizes, and the spans it covers on one of its rows: [x0, x1), outline
// or fill.
struct RoundShape {
  i64 l, top, r, b, A, B;
};
struct RowSpan {
  i64 x0, x1;
  bool fill;
};
RoundShape roundShape(i64 l, i64 top, i64 r, i64 b, i64 ew, i64 eh);
// The outline run of each row of a corner, as reaches from the ellipse's
// centre column: [inner, outer].
struct CornerRun {
  i64 inner, outer;
};
// The runs of rows 0 .. B from the ellipse's centre row, cached per size (8
// sizes kept; a ninth drops the oldest); null when B is too large to cache.
const CornerRun* cornerRunsOf(i64 A, i64 B);
// Up to three spans of row y (top ≤ y < b), unclipped; corner: the shape's
// cornerRunsOf, when the caller holds it.
int roundRow(const RoundShape& s, i64 y, bool fill, RowSpan out[3], const CornerRun* corner = nullptr);

// ---- physical routines (raster.cpp) ------------------------------------------
// All take context coordinates, translate and clip themselves, and never
// touch a pixel outside the target's clip.
void fillRect(const Target& t, i64 l, i64 top, i64 r, i64 b, std::uint32_t px);
void drawLine(const Target& t, i64 x0, i64 y0, i64 x1, i64 y1, std::uint32_t px);
// Outline (pen) and fill (brush) of the rectangle l..r−1 × top..b−1 with
// corners following an ew × eh ellipse; a null pointer skips that part.
// ew = eh = 0 is the plain rectangle.
void drawRoundRect(const Target& t, i64 l, i64 top, i64 r, i64 b, i64 ew, i64 eh,
                   const std::uint32_t* pen, const std::uint32_t* brush);
void invertFocusOutline(const Target& t, i64 l, i64 top, i64 r, i64 b);
// The set pixels of a glyph as horizontal runs: row `row` from the image's
// top, columns x0 .. x1 − 1 from its left edge.
struct GlyphRun {
  std::int32_t row, x0, x1;
};
// The runs drawn with their image's top-left corner at (x, y).
void drawGlyphRuns(const Target& t, i64 x, i64 y, const GlyphRun* runs, std::size_t count,
                   std::uint32_t px);
// ---- batched drawing (batch.cpp) -------------------------------------------------
// A buffer's pending operations, drawn front to back when they are
// resolved so that each pixel is written once, by the topmost operation
// that covers it. Coordinates are buffer coordinates, already clipped.
// Each returns false, with what was pending drawn, when the list cannot take
// the operation; the caller then draws it directly.
bool recordRect(DisplayList* list, i64 xa, i64 ya, i64 xb, i64 yb, std::uint32_t px);
bool recordRound(DisplayList* list, const Target& clip, const RoundShape& shape, i64 ya, i64 yb,
                 std::uint32_t outline, const std::uint32_t* fill);
// Runs of one colour (a glyph, a line): beginRuns with at most `most`
// runs to come, addRun for each run (rows in one direction), endRuns.
bool beginRuns(DisplayList* list, std::size_t most);
void addRun(DisplayList* list, i64 row, i64 x0, i64 x1);
void endRuns(DisplayList* list, std::uint32_t px);
// A cached glyph's runs with their image's top-left corner at (x, y),
// clipped to clip: recorded by reference, so the font cache draws every
// pending list (drainAll) before it drops a glyph.
bool recordGlyph(DisplayList* list, const Target& clip, i64 x, i64 y, const GlyphRun* runs,
                 std::size_t count, std::uint32_t px);
// Draws what every list holds, leaving the lists in place.
void drainAll();

// The list a bitmap's writes go to (made on first use); null when memory
// runs out, and the bitmap is then drawn directly.
DisplayList* bitmapList(Bitmap* b);
// The list of a batched window surface; another surface's pending list is
// drawn first.
DisplayList* surfaceList(PixelBuffer* surface);
// Draws a bitmap's pending operations into its pixels.
void flushBitmap(Bitmap* b);
// Forgets a bitmap's pending operations (it is being deleted).
void discardBitmap(Bitmap* b);
// Draws what is pending on a surface (any surface when null).
void flushSurface(const PixelBuffer* surface);
void flushAll();
// Copies columns xa..xb − 1 of rows ya..yb − 1 of the destination (buffer
// coordinates) from the source bitmap at an offset, drawing the source's
// pending operations straight into the destination, so the source's pixels
// are never written. The caller has checked that the source has operations
// pending (false otherwise, with nothing copied).
bool blitPending(Bitmap* src, std::uint32_t* dest, i64 destStride, i64 xa, i64 xb, i64 ya, i64 yb,
                 i64 offX, i64 offY);

// ---- drawing log (log.cpp) -----------------------------------------------------
bool logging(const HDC__* dc);
void emit(const HDC__* dc, const std::string& line);
std::string colorJson(COLORREF c);  // "\"0x00BBGGRR\""
std::string jsonString(std::u16string_view s);
std::string logHead(const HDC__* dc, const char* op);  // {"op":..,"target":..
std::string rectJson(i64 l, i64 t, i64 r, i64 b);

// ---- text (font.cpp) -------------------------------------------------------------
// The metrics of a font as it is drawn: every character advances exactly
// `advance` pixels in a cell `height` pixels high whose baseline is
// `ascent` pixels below the top.
// A proportional font (a proportional face asked for with width 0, as the
// dialogs' font is) advances each glyph by its own width instead; `advance`
// is then that of the digit zero, the font's average character width.
struct FontMetrics {
  int height = 0;
  int advance = 0;
  int ascent = 0;
  bool proportional = false;
};
FontMetrics fontMetrics(const Font* f);

// A glyph image as cached: 1 bit per pixel, placed relative to the cell's
// left edge and the baseline.
struct GlyphImage {
  int left = 0;  // from the cell's left edge
  int top = 0;   // from the baseline, upwards
  int width = 0;
  int height = 0;
  int pitch = 0;
  const std::uint8_t* bits = nullptr;
  const GlyphRun* runs = nullptr;  // the same pixels as runs, row by row
  std::size_t runCount = 0;
  int advance = 0;  // the glyph's own advance in pixels (proportional fonts)
};
// The image of code point cp in font f; empty (width 0) when there is
// nothing to draw. Valid until the next call into the font cache.
GlyphImage glyphImage(const Font* f, char32_t cp);

}  // namespace kiv::gdi

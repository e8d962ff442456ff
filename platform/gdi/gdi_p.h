// Private to the graphics layer: the objects behind the handles, the
// registry of live handles, the drawing target a context resolves to, and
// the routines the public calls share. Nothing here is exported.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
};

struct Bitmap final : HGDIOBJ__ {
  Bitmap() : HGDIOBJ__(ObjectKind::Bitmap) {}
  PixelBuffer buffer;
  // The 1 × 1 stand-in every memory context starts with: nothing is drawn
  // into it and it has no pixels to read.
  bool placeholder = false;
};

}  // namespace kiv::gdi

struct HDC__ {
  bool window = false;  // a surface context (logs as "window")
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
std::recursive_mutex& gdiMutex();
using Lock = std::lock_guard<std::recursive_mutex>;

void registerObject(HGDIOBJ__* o);
void unregisterObject(HGDIOBJ__* o);
bool isLiveObject(const void* h);
void registerContext(HDC__* dc);
void unregisterContext(HDC__* dc);
bool isLiveContext(const void* h);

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
  std::uint32_t* pixels = nullptr;
  i64 stride = 0;  // pixels per row
  i64 dx = 0;
  i64 dy = 0;
  i64 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return pixels == nullptr || x0 >= x1 || y0 >= y1; }
  // The same target, its clip narrowed to a rectangle in context coordinates.
  Target narrowed(i64 l, i64 t, i64 r, i64 b) const;
};
Target targetOf(const HDC__* dc);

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
// One bit per pixel, most significant bit first, rows of `pitch` bytes.
void drawMonoMask(const Target& t, i64 x, i64 y, const std::uint8_t* bits, int width, int height,
                  int pitch, std::uint32_t px);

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
  int advance = 0;  // the glyph's own advance in pixels (proportional fonts)
};
// The image of code point cp in font f; empty (width 0) when there is
// nothing to draw. Valid until the next call into the font cache.
GlyphImage glyphImage(const Font* f, char32_t cp);

}  // namespace kiv::gdi

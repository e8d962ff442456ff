// Text: DrawTextW and the text measurements. Every character takes one
// cell of the font's advance, so a line's extent is known without looking
// at a glyph and only the cells inside the clip are ever rasterised; a
// proportional font (the dialogs') advances each glyph by its own width.
#include <algorithm>
#include <string>

#include "platform/com/com.h"
#include "platform/gdi/gdi_p.h"

using namespace kiv::gdi;

namespace {

i64 floorDiv(i64 a, i64 b) {  // b > 0
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The only pass over the whole text: a counting loop that vectorises, so
// even a text of millions of characters is measured in a few milliseconds.
bool hasSurrogates(std::u16string_view s) {
  const char16_t* p = s.data();
  const std::size_t n = s.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += (p[i] & 0xF800u) == 0xD800u;
  return count != 0;
}

// One code point per cell: a surrogate pair is one character, a lone
// surrogate shows as U+FFFD.
std::u32string decode(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out += NextCodePoint(s.data(), s.size(), i);
  return out;
}

std::size_t cellCount(std::u16string_view s) {
  if (!hasSurrogates(s)) return s.size();
  return decode(s).size();
}

// The width of a line: its cells, or in a proportional font the sum of its
// glyphs' advances.
i64 lineWidth(const HDC__* dc, const FontMetrics& m, std::u16string_view line) {
  if (!m.proportional) return i64(cellCount(line)) * m.advance;
  i64 width = 0;
  for (std::size_t i = 0; i < line.size();)
    width += glyphImage(dc->font, NextCodePoint(line.data(), line.size(), i)).advance;
  return width;
}

// One line of text in r, its top at `top`, placed as the format says.
void drawLineOfText(const HDC__* dc, const Target& clip, const FontMetrics& m,
                    std::u16string_view line, const RECT& r, UINT format, i64 top) {
  std::u32string decoded;
  const bool wide = hasSurrogates(line);
  if (wide) decoded = decode(line);
  const i64 cells = wide ? i64(decoded.size()) : i64(line.size());
  const i64 width = m.proportional ? lineWidth(dc, m, line) : cells * m.advance;
  i64 x = r.left;
  if (format & DT_CENTER) {
    x = r.left + (i64(r.right) - r.left - width) / 2;  // toward zero, as the platform does
  } else if (format & DT_RIGHT) {
    x = r.right - width;
  }
  if (dc->bkMode == OPAQUE) fillRect(clip, x, top, x + width, top + m.height, toPixel(dc->bkColor));
  if (clip.empty() || cells == 0) return;
  // Glyphs may reach a little past their cell; a margin of two cells on
  // either side and one cell height above and below covers that.
  const i64 clipL = clip.x0 - clip.dx, clipR = clip.x1 - clip.dx;
  const i64 clipT = clip.y0 - clip.dy, clipB = clip.y1 - clip.dy;
  if (top > clipB + m.height || top + 2 * m.height < clipT) return;
  const std::uint32_t px = toPixel(dc->textColor);
  const i64 baseline = top + m.ascent;
  if (m.proportional) {
    i64 pen = x;
    for (i64 i = 0; i < cells && pen < clipR + 2 * m.height; ++i) {
      const char32_t cp = wide ? decoded[std::size_t(i)] : char32_t(line[std::size_t(i)]);
      const GlyphImage g = glyphImage(dc->font, cp);
      if (g.width != 0 && pen + g.left + g.width >= clipL)
        drawGlyphRuns(clip, pen + g.left, baseline - g.top, g.runs, g.runCount, px);
      pen += g.advance;
    }
    return;
  }
  const i64 first = std::max<i64>(0, floorDiv(clipL - x, m.advance) - 2);
  const i64 last = std::min<i64>(cells, floorDiv(clipR - x, m.advance) + 3);
  for (i64 i = first; i < last; ++i) {
    const char32_t cp = wide ? decoded[std::size_t(i)] : char32_t(line[std::size_t(i)]);
    const GlyphImage g = glyphImage(dc->font, cp);
    if (g.width == 0) continue;
    drawGlyphRuns(clip, x + i * m.advance + g.left, baseline - g.top, g.runs, g.runCount, px);
  }
}

std::u16string_view textOf(LPCWSTR text, int count) {
  if (count >= 0) return std::u16string_view(text, std::size_t(count));
  return std::u16string_view(text);  // up to the terminating NUL
}

void logDrawText(const HDC__* dc, std::u16string_view text, const RECT& r, UINT format) {
  const LOGFONTW& lf = dc->font->lf;
  std::u16string_view face(lf.lfFaceName);
  std::string s = logHead(dc, "DrawText");
  s += ",\"text\":" + jsonString(text);
  s += ",\"rect\":" + rectJson(r.left, r.top, r.right, r.bottom);
  s += ",\"format\":" + std::to_string(format);
  s += ",\"color\":" + colorJson(dc->textColor & 0x00FFFFFF);
  s += ",\"background\":";
  s += dc->bkMode == OPAQUE ? colorJson(dc->bkColor & 0x00FFFFFF) : "\"transparent\"";
  s += ",\"font\":{\"face\":" + jsonString(face) + ",\"height\":" + std::to_string(lf.lfHeight) +
       ",\"width\":" + std::to_string(lf.lfWidth) + ",\"weight\":" + std::to_string(lf.lfWeight) +
       "}}";
  emit(dc, s);
}

}  // namespace

int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* r, UINT format) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || !text || !r) return 0;
  const std::u16string_view all = textOf(text, count);
  if (logging(dc)) logDrawText(dc, all, *r, format);

  const FontMetrics m = fontMetrics(dc->font);
  const Target base = targetOf(dc, true);
  const Target clip = (format & DT_NOCLIP) ? base : base.narrowed(r->left, r->top, r->right, r->bottom);
  const i64 rectH = i64(r->bottom) - r->top;

  if (format & DT_SINGLELINE) {
    // Line breaks are ordinary characters here: one line, whatever it holds.
    i64 top = r->top;
    if (format & DT_VCENTER) top = r->top + (rectH - m.height) / 2;
    else if (format & DT_BOTTOM) top = r->bottom - m.height;
    drawLineOfText(dc, clip, m, all, *r, format, top);
    return m.height;
  }
  // Lines end at CR LF, LF or CR; the text flows down from the top.
  i64 top = r->top;
  int lines = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < all.size() && all[end] != u'\n' && all[end] != u'\r') ++end;
    const std::u16string_view line = all.substr(start, end - start);
    drawLineOfText(dc, clip, m, line, *r, format, top);
    ++lines;
    top += m.height;
    if (end >= all.size()) break;
    start = end + ((all[end] == u'\r' && end + 1 < all.size() && all[end + 1] == u'\n') ? 2 : 1);
    if (start >= all.size()) break;  // a final line break opens no empty line
  }
  return int(std::min<i64>(i64(lines) * m.height, INT32_MAX));
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || !size || (!text && count != 0)) return FALSE;
  const std::u16string_view s = text ? textOf(text, count) : std::u16string_view();
  const FontMetrics m = fontMetrics(dc->font);
  size->cx = LONG(std::min<i64>(lineWidth(dc, m, s), INT32_MAX));
  size->cy = m.height;
  return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
  Lock lock(gdiMutex());
  HDC__* dc = asContext(hdc);
  if (!dc || !tm) return FALSE;
  const FontMetrics m = fontMetrics(dc->font);
  *tm = TEXTMETRICW{m.height, m.ascent, m.height - m.ascent, 0, 0, m.advance, m.advance,
                    dc->font->lf.lfWeight};
  return TRUE;
}

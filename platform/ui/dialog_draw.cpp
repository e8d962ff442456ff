// The renderers of the dialog items: the standard dialog look (sunken
// fields, raised buttons, the drop arrow, the check mark, the etched group
// frame) in the classic system colours.
#include <algorithm>

#include "platform/ui/dialog_p.h"

namespace kiv::ui {

using namespace dialog_colors;

void FillSolid(HDC hdc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(hdc, &r, b);
  DeleteObject(b);
}

namespace {

// One ring just inside r: top and left in tl, bottom and right in br.
void Ring(HDC hdc, const RECT& r, COLORREF tl, COLORREF br) {
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  FillSolid(hdc, RECT{r.left, r.top, r.right - 1, r.top + 1}, tl);
  FillSolid(hdc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, tl);
  FillSolid(hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
  FillSolid(hdc, RECT{r.right - 1, r.top, r.right, r.bottom}, br);
}

}  // namespace

void DrawEdge2(HDC hdc, const RECT& r, COLORREF outerTL, COLORREF outerBR, COLORREF innerTL,
               COLORREF innerBR) {
  Ring(hdc, r, outerTL, outerBR);
  RECT inner = r;
  InflateRect(&inner, -1, -1);
  Ring(hdc, inner, innerTL, innerBR);
}

void DrawSunkenField(HDC hdc, const RECT& r, COLORREF fill) {
  RECT inside = r;
  InflateRect(&inside, -2, -2);
  FillSolid(hdc, inside, fill);
  DrawEdge2(hdc, r, kShadow, kHighlight, kDarkShadow, kLight);
}

void DrawRaisedButton(HDC hdc, const RECT& r, bool pushed) {
  RECT inside = r;
  InflateRect(&inside, -2, -2);
  FillSolid(hdc, inside, kFace);
  if (pushed) {
    // The pressed push button: a black outer ring and a grey inner one.
    Ring(hdc, r, kDarkShadow, kDarkShadow);
    RECT inner = r;
    InflateRect(&inner, -1, -1);
    Ring(hdc, inner, kShadow, kShadow);
  } else {
    DrawEdge2(hdc, r, kHighlight, kDarkShadow, kLight, kShadow);
  }
}

int TextWidth(HDC hdc, HFONT font, std::u16string_view text) {
  HGDIOBJ old = SelectObject(hdc, font ? font : GetStockObject(SYSTEM_FONT));
  SIZE s{};
  GetTextExtentPoint32W(hdc, text.data(), int(std::min<std::size_t>(text.size(), 1u << 20)), &s);
  if (old) SelectObject(hdc, old);
  return int(s.cx);
}

void DrawCaption(HDC hdc, HFONT font, std::u16string_view text, RECT r, UINT format, COLORREF color) {
  if (text.empty()) return;
  HGDIOBJ old = SelectObject(hdc, font ? font : GetStockObject(SYSTEM_FONT));
  const COLORREF oldColor = SetTextColor(hdc, color);
  const int oldMode = SetBkMode(hdc, TRANSPARENT);
  DrawTextW(hdc, text.data(), int(std::min<std::size_t>(text.size(), 1u << 20)), &r, format);
  SetBkMode(hdc, oldMode);
  SetTextColor(hdc, oldColor);
  if (old) SelectObject(hdc, old);
}

void DrawStaticText(HDC hdc, HFONT font, std::u16string_view text, const RECT& r, DWORD style, COLORREF color) {
  const DWORD align = style & SS_ALIGNMASK;
  UINT format = align == SS_RIGHT ? DT_RIGHT : align == SS_CENTER ? DT_CENTER : DT_LEFT;
  if (style & SS_CENTERIMAGE) return DrawCaption(hdc, font, text, r, format | DT_VCENTER | DT_SINGLELINE, color);
  // Word wrap: each line takes as many blank-separated words as fit; a word
  // wider than the line stands on a line of its own. A static with room for
  // one line only keeps its text on that line: a wrapped rest could not show.
  TEXTMETRICW tm{};
  HGDIOBJ old = SelectObject(hdc, font ? font : GetStockObject(SYSTEM_FONT));
  const bool metrics = GetTextMetricsW(hdc, &tm);
  if (old) SelectObject(hdc, old);
  if (metrics && r.bottom - r.top < 2 * tm.tmHeight) return DrawCaption(hdc, font, text, r, format, color);
  const std::u16string_view shown = text.substr(0, std::min<std::size_t>(text.size(), 1u << 16));
  std::u16string wrapped;
  bool first = true;
  for (const TextLine& line : WrapText(hdc, font, shown, std::max(1, int(r.right - r.left)), false)) {
    if (!first) wrapped += u'\n';
    first = false;
    // The blanks a soft line ended at do not show.
    std::u16string_view part = shown.substr(line.start, line.length);
    while (!part.empty() && part.back() == u' ') part.remove_suffix(1);
    wrapped += part;
  }
  DrawCaption(hdc, font, wrapped, r, format, color);
}

std::vector<TextLine> WrapText(HDC hdc, HFONT font, std::u16string_view text, int width, bool breakWords) {
  std::vector<TextLine> lines;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  auto fits = [&](std::size_t from, std::size_t to) {
    return TextWidth(hdc, font, text.substr(from, to - from)) <= width;
  };
  std::size_t i = 0;
  while (true) {
    std::size_t end = i;  // the hard line [i, end)
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
    std::size_t start = i;
    while (width > 0 && start < end && !fits(start, end)) {
      // As many whole words as fit, with the blanks after the last of them.
      std::size_t cut = start, k = start;
      while (k < end) {
        std::size_t wordEnd = k;
        while (wordEnd < end && !blank(text[wordEnd])) ++wordEnd;
        if (wordEnd > k && !fits(start, wordEnd)) break;
        while (wordEnd < end && blank(text[wordEnd])) ++wordEnd;
        cut = k = wordEnd;
      }
      if (cut == start) {
        // The first word alone is too wide.
        std::size_t wordEnd = start;
        while (wordEnd < end && !blank(text[wordEnd])) ++wordEnd;
        if (breakWords) {
          // The longest part of it that fits, at least one character.
          std::size_t lo = start + 1, hi = wordEnd;
          while (lo < hi) {
            const std::size_t mid = lo + (hi - lo + 1) / 2;
            if (fits(start, mid)) lo = mid;
            else hi = mid - 1;
          }
          cut = lo;
        } else {
          cut = wordEnd;
          while (cut < end && blank(text[cut])) ++cut;
        }
      }
      lines.push_back(TextLine{start, cut - start});
      start = cut;
    }
    if (start < end || lines.empty() || start == i) lines.push_back(TextLine{start, end - start});
    if (end >= text.size()) break;
    i = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
  }
  return lines;
}

void DrawDropArrow(HDC hdc, const RECT& b, bool enabled) {
  // A solid triangle 7 pixels wide and 4 high, centred on the button.
  const int cx = int(b.left + b.right) / 2;
  const int top = int(b.top + b.bottom) / 2 - 2;
  for (int row = 0; row < 4; ++row) {
    const RECT line{cx - 3 + row, top + row, cx + 4 - row, top + row + 1};
    if (!enabled) FillSolid(hdc, RECT{line.left + 1, line.top + 1, line.right + 1, line.bottom + 1}, kHighlight);
    FillSolid(hdc, line, enabled ? kText : kShadow);
  }
}

void DrawCheckBox(HDC hdc, const RECT& box, bool checked, bool enabled) {
  DrawSunkenField(hdc, box, enabled ? kWindow : kFace);
  if (!checked) return;
  // The check mark: a 7 × 7 tick three pixels thick, as the platform draws it.
  const int x = int(box.left) + 3, y = int(box.top) + 3;
  static constexpr int kTick[7] = {2, 3, 4, 3, 2, 1, 0};  // top of the stroke per column
  for (int col = 0; col < 7; ++col) {
    const RECT stroke{x + col, y + kTick[col], x + col + 1, y + kTick[col] + 3};
    FillSolid(hdc, stroke, enabled ? kText : kShadow);
  }
}

void DrawGroupFrame(HDC hdc, HFONT font, const RECT& r, std::u16string_view text, bool enabled) {
  FillSolid(hdc, r, kFace);
  const int half = 6;  // half the font's height: the frame runs through the caption
  RECT frame{r.left, r.top + half, r.right, r.bottom};
  // Etched: a grey ring with a white ring one pixel inside and below.
  RECT outer{frame.left, frame.top, frame.right - 1, frame.bottom - 1};
  Ring(hdc, outer, kShadow, kShadow);
  RECT light{frame.left + 1, frame.top + 1, frame.right, frame.bottom};
  FillSolid(hdc, RECT{light.left, light.top, light.right - 2, light.top + 1}, kHighlight);
  FillSolid(hdc, RECT{light.left, light.top, light.left + 1, light.bottom - 2}, kHighlight);
  FillSolid(hdc, RECT{light.left - 1, light.bottom - 1, light.right, light.bottom}, kHighlight);
  FillSolid(hdc, RECT{light.right - 1, light.top - 1, light.right, light.bottom}, kHighlight);
  if (text.empty()) return;
  const int w = TextWidth(hdc, font, text);
  RECT caption{r.left + 8, r.top, std::min<LONG>(r.left + 8 + w + 4, r.right), r.top + 2 * half + 1};
  FillSolid(hdc, caption, kFace);
  caption.left += 2;
  DrawCaption(hdc, font, text, caption, DT_LEFT | DT_SINGLELINE, enabled ? kText : kGrayText);
}

}  // namespace kiv::ui

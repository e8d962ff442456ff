// The property frame's renderers: window edge, caption bar, tabs, tab body
// and push buttons. Every one draws inside the rectangle it is given and
// puts back what it selected.
#include <algorithm>
#include <string>

#include "platform/ui/propframe_p.h"

namespace kiv::ui::frame {
namespace {

// The dialog font, made for one drawing step and selected while it lives.
class DialogFont {
 public:
  DialogFont(HDC hdc, bool bold) : hdc_(hdc) {
    LOGFONTW lf{};
    lf.lfHeight = kFontHeight;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    const std::u16string_view face = u"MS Sans Serif";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    font_ = CreateFontIndirectW(&lf);
    previous_ = font_ ? SelectObject(hdc, font_) : nullptr;
  }
  ~DialogFont() {
    if (previous_) SelectObject(hdc_, previous_);
    if (font_) DeleteObject(font_);
  }
  DialogFont(const DialogFont&) = delete;
  DialogFont& operator=(const DialogFont&) = delete;

 private:
  HDC hdc_;
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

void HLine(HDC hdc, LONG x0, LONG x1, LONG y, COLORREF c) { FillSolid(hdc, RECT{x0, y, x1, y + 1}, c); }
void VLine(HDC hdc, LONG x, LONG y0, LONG y1, COLORREF c) { FillSolid(hdc, RECT{x, y0, x + 1, y1}, c); }

// One ring of a three-dimensional edge: top and left in one colour, bottom
// and right in the other; the bottom-right corner belongs to the shade.
void Ring(HDC hdc, const RECT& r, COLORREF top_left, COLORREF bottom_right) {
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  HLine(hdc, r.left, r.right - 1, r.top, top_left);
  VLine(hdc, r.left, r.top, r.bottom - 1, top_left);
  HLine(hdc, r.left, r.right, r.bottom - 1, bottom_right);
  VLine(hdc, r.right - 1, r.top, r.bottom, bottom_right);
}

RECT Inset(RECT r, int by) {
  InflateRect(&r, -by, -by);
  return r;
}

void Text(HDC hdc, RECT r, std::u16string_view text, COLORREF color, UINT format, bool bold) {
  const DialogFont font(hdc, bold);
  const COLORREF old_color = SetTextColor(hdc, color);
  const int old_mode = SetBkMode(hdc, TRANSPARENT);
  DrawTextW(hdc, text.data(), int(text.size()), &r, format);
  SetBkMode(hdc, old_mode);
  SetTextColor(hdc, old_color);
}

}  // namespace

int TextWidth(HDC hdc, std::u16string_view text, bool bold) {
  const DialogFont font(hdc, bold);
  SIZE size{0, 0};
  if (!GetTextExtentPoint32W(hdc, text.data(), int(text.size()), &size))
    return 0;
  return int(size.cx);
}

void FillSolid(HDC hdc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  if (!brush) return;
  FillRect(hdc, &r, brush);
  DeleteObject(brush);
}

void DrawWindowEdge(HDC hdc, const RECT& r) {
  Ring(hdc, r, kFace, kDarkShadow);
  Ring(hdc, Inset(r, 1), kHighlight, kShadow);
}

void DrawCaptionBar(HDC hdc, const RECT& bar, std::u16string_view text, const RECT& close_box,
                    bool close_pressed) {
  // The band shades from left to right in steps of 4 pixels.
  const LONG width = std::max<LONG>(1, bar.right - bar.left);
  for (LONG x = bar.left; x < bar.right; x += 4) {
    const LONG t = x - bar.left;
    auto mix = [&](BYTE a, BYTE b) { return BYTE(a + (int(b) - int(a)) * t / width); };
    const COLORREF c = RGB(mix(GetRValue(kCaptionLeft), GetRValue(kCaptionRight)),
                           mix(GetGValue(kCaptionLeft), GetGValue(kCaptionRight)),
                           mix(GetBValue(kCaptionLeft), GetBValue(kCaptionRight)));
    FillSolid(hdc, RECT{x, bar.top, std::min<LONG>(x + 4, bar.right), bar.bottom}, c);
  }
  RECT text_rect{bar.left + 4, bar.top, close_box.left - 4, bar.bottom};
  Text(hdc, text_rect, text, kCaptionText, DT_LEFT | DT_VCENTER | DT_SINGLELINE, true);

  // The close box: a small push button with a cross.
  DrawPushButton(hdc, close_box, u"", close_pressed ? kButtonPressed : kButtonNormal);
  const LONG shift = close_pressed ? 1 : 0;
  const LONG cx = (close_box.left + close_box.right) / 2 + shift;
  const LONG cy = (close_box.top + close_box.bottom) / 2 + shift;
  for (LONG i = -3; i <= 3; ++i) {
    FillSolid(hdc, RECT{cx + i - 1, cy + i, cx + i + 1, cy + i + 1}, kText);
    FillSolid(hdc, RECT{cx - i - 1, cy + i, cx - i + 1, cy + i + 1}, kText);
  }
}

void DrawTab(HDC hdc, const RECT& tab, std::u16string_view text, bool chosen) {
  FillSolid(hdc, RECT{tab.left + 1, tab.top + 1, tab.right - 1, tab.bottom}, kFace);
  // Lit left edge and top with a cut corner, shaded right edge; no bottom.
  VLine(hdc, tab.left, tab.top + 2, tab.bottom, kHighlight);
  FillSolid(hdc, RECT{tab.left + 1, tab.top + 1, tab.left + 2, tab.top + 2}, kHighlight);
  HLine(hdc, tab.left + 2, tab.right - 2, tab.top, kHighlight);
  VLine(hdc, tab.right - 2, tab.top + 1, tab.bottom, kShadow);
  VLine(hdc, tab.right - 1, tab.top + 2, tab.bottom, kDarkShadow);
  FillSolid(hdc, RECT{tab.right - 2, tab.top + 1, tab.right - 1, tab.top + 2}, kDarkShadow);
  RECT text_rect{tab.left + 2, tab.top + 1, tab.right - 2, tab.bottom - (chosen ? 2 : 0)};
  Text(hdc, text_rect, text, kText, DT_CENTER | DT_VCENTER | DT_SINGLELINE, false);
}

void DrawTabBody(HDC hdc, const RECT& body, const RECT* chosen_tab) {
  FillSolid(hdc, Inset(body, 1), kFace);
  HLine(hdc, body.left, body.right - 1, body.top, kHighlight);
  VLine(hdc, body.left, body.top, body.bottom - 1, kHighlight);
  HLine(hdc, body.left + 1, body.right - 1, body.bottom - 2, kShadow);
  VLine(hdc, body.right - 2, body.top + 1, body.bottom - 1, kShadow);
  HLine(hdc, body.left, body.right, body.bottom - 1, kDarkShadow);
  VLine(hdc, body.right - 1, body.top, body.bottom, kDarkShadow);
  // The chosen tab opens into the body.
  if (chosen_tab) HLine(hdc, chosen_tab->left + 1, chosen_tab->right - 2, body.top, kFace);
}

void DrawPushButton(HDC hdc, const RECT& r, std::u16string_view text, unsigned look) {
  RECT face = r;
  if (look & kButtonDefault) {
    Ring(hdc, face, kDarkShadow, kDarkShadow);
    face = Inset(face, 1);
  }
  FillSolid(hdc, face, kFace);
  const bool pressed = look & kButtonPressed;
  if (pressed) {
    Ring(hdc, face, kShadow, kShadow);
  } else {
    Ring(hdc, face, kHighlight, kDarkShadow);
    Ring(hdc, Inset(face, 1), kFace, kShadow);
  }
  if (!text.empty()) {
    RECT text_rect = face;
    if (pressed) OffsetRect(&text_rect, 1, 1);
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (look & kButtonDisabled) {
      // Disabled text is embossed: a lit copy one pixel down and right.
      RECT lit = text_rect;
      OffsetRect(&lit, 1, 1);
      Text(hdc, lit, text, kHighlight, format, false);
      Text(hdc, text_rect, text, kShadow, format, false);
    } else {
      Text(hdc, text_rect, text, kText, format, false);
    }
  }
  if ((look & kButtonFocused) && !(look & kButtonDisabled)) {
    RECT focus = Inset(face, 3);
    DrawFocusRect(hdc, &focus);
  }
}

void DrawCentredText(HDC hdc, const RECT& r, std::u16string_view text, COLORREF color) {
  Text(hdc, r, text, color, DT_CENTER | DT_VCENTER | DT_SINGLELINE, false);
}

}  // namespace kiv::ui::frame

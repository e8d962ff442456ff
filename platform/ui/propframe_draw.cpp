// The property frame's renderers: window edge, caption bar, tabs and tab
// body; the push buttons are the dialogs' own (dialog_p.h). Every one draws
// inside the rectangle it is given and puts back what it selected.
#include <algorithm>
#include <string>

#include "platform/ui/dialog_p.h"
#include "platform/ui/propframe_p.h"

namespace kiv::ui::frame {
namespace {

// The dialog font (bold for the caption), made for one drawing step.
class FrameFont {
 public:
  explicit FrameFont(bool bold) {
    LOGFONTW lf{};
    lf.lfHeight = kFontHeight;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    const std::u16string_view face = u"MS Sans Serif";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    font_ = CreateFontIndirectW(&lf);
  }
  ~FrameFont() {
    if (font_) DeleteObject(font_);
  }
  FrameFont(const FrameFont&) = delete;
  FrameFont& operator=(const FrameFont&) = delete;
  HFONT get() const { return font_; }

 private:
  HFONT font_ = nullptr;
};

void HLine(HDC hdc, LONG x0, LONG x1, LONG y, COLORREF c) { FillSolid(hdc, RECT{x0, y, x1, y + 1}, c); }
void VLine(HDC hdc, LONG x, LONG y0, LONG y1, COLORREF c) { FillSolid(hdc, RECT{x, y0, x + 1, y1}, c); }

RECT Inset(RECT r, int by) {
  InflateRect(&r, -by, -by);
  return r;
}

void Text(HDC hdc, const RECT& r, std::u16string_view text, COLORREF color, UINT format, bool bold) {
  const FrameFont font(bold);
  DrawCaption(hdc, font.get(), text, r, format, color);
}

}  // namespace

int TextWidth(HDC hdc, std::u16string_view text, bool bold) {
  const FrameFont font(bold);
  return kiv::ui::TextWidth(hdc, font.get(), text);
}

void DrawWindowEdge(HDC hdc, const RECT& r) { DrawEdge2(hdc, r, kFace, kDarkShadow, kHighlight, kShadow); }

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
  const RECT text_rect{bar.left + 4, bar.top, close_box.left - 4, bar.bottom};
  Text(hdc, text_rect, text, kCaptionText, DT_LEFT | DT_VCENTER | DT_SINGLELINE, true);

  // The close box: a small push button with a cross.
  DrawRaisedButton(hdc, close_box, close_pressed);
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
  const RECT text_rect{tab.left + 2, tab.top + 1, tab.right - 2, tab.bottom - (chosen ? 2 : 0)};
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
    // The button Enter presses wears one more dark ring.
    HLine(hdc, face.left, face.right, face.top, kDarkShadow);
    HLine(hdc, face.left, face.right, face.bottom - 1, kDarkShadow);
    VLine(hdc, face.left, face.top, face.bottom, kDarkShadow);
    VLine(hdc, face.right - 1, face.top, face.bottom, kDarkShadow);
    face = Inset(face, 1);
  }
  const bool pressed = look & kButtonPressed;
  DrawRaisedButton(hdc, face, pressed);
  RECT label = face;
  if (pressed) OffsetRect(&label, 1, 1);
  Text(hdc, label, text, (look & kButtonDisabled) ? kGrayText : kText, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
       false);
  if ((look & kButtonFocused) && !(look & kButtonDisabled)) {
    RECT focus = Inset(face, 3);
    DrawFocusRect(hdc, &focus);
  }
}

void DrawCentredText(HDC hdc, const RECT& r, std::u16string_view text, COLORREF color) {
  Text(hdc, r, text, color, DT_CENTER | DT_VCENTER | DT_SINGLELINE, false);
}

}  // namespace kiv::ui::frame

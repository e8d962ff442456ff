// CKivColorButton: attaching to a page's item, the colour setters and the
// swatch's drawing (face, bevel rings, caption, focus and pressed looks).
#include "core/kiv_colorbutton.h"

#include <algorithm>
#include <cstdlib>

namespace kiv {

namespace {

// Caption texts are read up to this many characters.
constexpr int kMaxCaption = 511;

// One line from a to b (b itself not drawn) with a new pen of the colour.
void Line(HDC hdc, int x0, int y0, int x1, int y1, COLORREF color) {
  // A pen still selected into a device context cannot be deleted, so the old object goes back in
  // before DeleteObject.
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(hdc, pen);
  MoveToEx(hdc, x0, y0, nullptr);
  LineTo(hdc, x1, y1);
  SelectObject(hdc, old);
  DeleteObject(pen);
}

void Fill(HDC hdc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(hdc, &r, brush);
  DeleteObject(brush);
}

// The frame: |bevel| rings from the outside in; a negative bevel is sunken.
void Frame(HDC hdc, RECT r, int bevel) {
  // Ring count is the bevel's magnitude, capped at 1024; bevel 0 gives no rings and leaves the
  // face bare.
  const int w = bevel < 0 ? -std::max(bevel, -1024) : std::min(bevel, 1024);
  for (int i = 0; i < w; ++i) {
    // Both greys fade towards the inside. With bevel 2 the outer ring gets dark 255/2 = 127 and
    // light 192+63 = 255, the inner one dark 255/3 = 85 and light 192+31 = 223. The multiplication
    // copies the level into all three channels, and the high byte 2 marks a palette-relative
    // colour.
    const int d = 255 / (i + 2);
    const int l = (192 + 63 / (i + 1)) % 256;
    COLORREF dark = 0x02000000u + COLORREF(d) * 0x010101u;
    COLORREF light = 0x02000000u + COLORREF(l) * 0x010101u;
    if (w == 1) {
      dark = 0x00808080;
      light = 0x00FFFFFF;
    }
    const COLORREF topLeft = bevel < 0 ? dark : light;
    const COLORREF bottomRight = bevel < 0 ? light : dark;
    Line(hdc, r.left, r.top, r.right, r.top, topLeft);
    Line(hdc, r.left, r.top, r.left, r.bottom, topLeft);
    // Only the innermost ring of a sunken frame at least two rings deep gets this near-black lower
    // edge.
    const COLORREF lower = (bevel < 0 && i == w - 1 && w > 1) ? 0x00010101 : bottomRight;
    // Starting one pixel in leaves the bottom-left corner in the top-left colour; the right edge
    // below does the same for the top-right corner.
    Line(hdc, r.left + 1, r.bottom - 1, r.right, r.bottom - 1, lower);
    Line(hdc, r.right - 1, r.top + 1, r.right - 1, r.bottom, lower);
    InflateRect(&r, -1, -1);
  }
}

void Caption(HDC hdc, const CString& text, RECT r, COLORREF color) {
  const COLORREF old = SetTextColor(hdc, color);
  SetBkMode(hdc, TRANSPARENT);
  DrawTextW(hdc, text, text.GetLength(), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SetTextColor(hdc, old);
}

}  // namespace

void DrawColorSwatch(HDC hdc, RECT r, UINT state, const CString& caption, COLORREF text,
                     COLORREF face, COLORREF disabledText, int bevel) {
  RECT focus = r;
  InflateRect(&focus, -4, -4);
  const CString t = caption.Left(kMaxCaption);
  Fill(hdc, r, face);
  Frame(hdc, r, bevel);
  Caption(hdc, t, r, text);
  // Focus is tested first, so a disabled look appears only without focus, and a pressed look only
  // with it.
  if (state & ODS_FOCUS) {
    DrawFocusRect(hdc, &focus);
    if (state & ODS_SELECTED) {
      // DrawFocusRect works by XOR, so a second call over the first mark would erase it.
      // Repainting the face clears that mark before the pressed look is drawn.
      Fill(hdc, r, face);
      Frame(hdc, r, -1);
      RECT pressed = r;
      OffsetRect(&pressed, 1, 1);
      Caption(hdc, t, pressed, text);
      DrawFocusRect(hdc, &focus);
    }
  } else if (state & ODS_DISABLED) {
    Caption(hdc, t, r, disabledText);
  }
}

IMPLEMENT_DYNAMIC(CKivColorButton, CButton)

CKivColorButton::~CKivColorButton() = default;

BOOL CKivColorButton::AttachToItem(UINT id, COlePropertyPage* parent, COLORREF face, COLORREF text,
                                   COLORREF disabledText, int bevel) {
  if (!SubclassDlgItem(id, parent)) return FALSE;
  face_ = face;
  text_ = text;
  disabledText_ = disabledText;
  bevel_ = bevel;
  return TRUE;
}

// Invalidate only queues a repaint, so a caller can pass FALSE to several setters and TRUE to the
// last.
void CKivColorButton::RedrawIf(BOOL redraw) {
  if (redraw) Invalidate(TRUE);
}

void CKivColorButton::SetCaptionColor(COLORREF color, BOOL redraw) {
  text_ = color;
  RedrawIf(redraw);
}

void CKivColorButton::SetFaceColor(COLORREF color, BOOL redraw) {
  face_ = color;
  RedrawIf(redraw);
}

void CKivColorButton::SetDisabledCaptionColor(COLORREF color, BOOL redraw) {
  disabledText_ = color;
  RedrawIf(redraw);
}

void CKivColorButton::SetColors(COLORREF text, COLORREF face, COLORREF disabledText, BOOL redraw) {
  text_ = text;
  face_ = face;
  disabledText_ = disabledText;
  RedrawIf(redraw);
}

void CKivColorButton::DrawItem(DRAWITEMSTRUCT* dis) {
  if (!dis) return;
  CString caption;
  // The caption is read from the window at each draw, so no copy here can go stale.
  GetWindowText(caption);
  DrawColorSwatch(dis->hDC, dis->rcItem, dis->itemState, caption, text_, face_, disabledText_, bevel_);
}

}  // namespace kiv

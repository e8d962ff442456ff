// CKivColorButton: the colour swatch of the pages, an owner-drawn push
// button that shows a colour as its face inside a bevelled 3-D frame.
#pragma once

#include "platform/framework/framework.h"

namespace kiv {

// The look every page attaches its swatches with: a grey face until the
// page shows a colour, a near-black caption, a grey caption when disabled,
// and a two-pixel bevel.
constexpr COLORREF kSwatchInitialFace = 0x00C0C0C0;
constexpr COLORREF kSwatchText = 0x00010101;
constexpr COLORREF kSwatchDisabledText = 0x00808080;
constexpr int kSwatchBevel = 2;

class CKivColorButton : public CButton {
  DECLARE_DYNAMIC(CKivColorButton)

 public:
  CKivColorButton() = default;
  ~CKivColorButton() override;

  // Takes over the page's item (an owner-drawn push button); false, and
  // nothing stored, when there is no such item.
  BOOL AttachToItem(UINT id, COlePropertyPage* parent, COLORREF face, COLORREF text,
                    COLORREF disabledText, int bevel);
  void SetCaptionColor(COLORREF color, BOOL redraw);
  void SetFaceColor(COLORREF color, BOOL redraw);
  void SetDisabledCaptionColor(COLORREF color, BOOL redraw);
  void SetColors(COLORREF text, COLORREF face, COLORREF disabledText, BOOL redraw);

  COLORREF FaceColor() const { return face_; }
  void DrawItem(DRAWITEMSTRUCT* dis) override;

 private:
  void RedrawIf(BOOL redraw);

  COLORREF text_ = 0x00000000;
  COLORREF face_ = 0x00C0C0C0;
  COLORREF disabledText_ = 0x00808080;
  int bevel_ = 2;
};

// The swatch's drawing, apart from any window: face, frame, caption and
// focus mark in r for the item state (ODS_ flags). The pixel tests use it.
void DrawColorSwatch(HDC hdc, RECT r, UINT state, const CString& caption, COLORREF text,
                     COLORREF face, COLORREF disabledText, int bevel);

}  // namespace kiv

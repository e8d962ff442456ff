// The property frame's look: its metrics and the renderers of its window
// edge, caption bar, tabs and push buttons, in the dialogs' classic
// three-dimensional style and colours.
#pragma once

#include <string_view>

#include "platform/ui/dialog_p.h"

namespace kiv::ui::frame {

// The dialogs' colours (kFace, kHighlight, kShadow, kDarkShadow, kText, ...),
// and the active caption's.
using namespace kiv::ui::dialog_colors;
constexpr COLORREF kCaptionLeft = RGB(0, 0, 128);  // the active caption, left to right
constexpr COLORREF kCaptionRight = RGB(16, 132, 208);
constexpr COLORREF kCaptionText = 0x00FFFFFF;

// Pixels.
constexpr int kEdge = 4;           // the window's edge
constexpr int kCaptionHeight = 18;
constexpr int kMargin = 7;         // between the edge, the tabs, the body and the buttons
constexpr int kTabHeight = 20;     // the chosen tab; the others are 2 lower
constexpr int kTabPadding = 6;     // either side of a tab's caption
constexpr int kBodyPadding = 4;    // between the tab body's edge and the page
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kFontHeight = 13;    // the dialog font's cell

// The state of a push button as it is drawn.
enum ButtonLook : unsigned {
  kButtonNormal = 0,
  kButtonPressed = 1,
  kButtonFocused = 2,
  kButtonDisabled = 4,
  kButtonDefault = 8,  // the button Enter presses: one more dark ring
};

// The width of text in the dialog font (bold for the caption).
int TextWidth(HDC hdc, std::u16string_view text, bool bold);
// The raised edge of a top-level window, 2 rings, inside r.
void DrawWindowEdge(HDC hdc, const RECT& r);
// The caption bar: the shaded band, the caption and the close box.
void DrawCaptionBar(HDC hdc, const RECT& bar, std::u16string_view text, const RECT& close_box,
                    bool close_pressed);
// A tab with its caption; the chosen tab stands 2 pixels higher and merges
// with the body below it.
void DrawTab(HDC hdc, const RECT& tab, std::u16string_view text, bool chosen);
// The raised body the pages sit in; the line under the chosen tab is left out.
void DrawTabBody(HDC hdc, const RECT& body, const RECT* chosen_tab);
void DrawPushButton(HDC hdc, const RECT& r, std::u16string_view text, unsigned look);
// Centred text in the dialog font: a line inside an otherwise empty body.
void DrawCentredText(HDC hdc, const RECT& r, std::u16string_view text, COLORREF color);

}  // namespace kiv::ui::frame

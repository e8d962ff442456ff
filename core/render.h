// The shared renderers every control draws with: the placeholder fill, the
// one-pixel frame, the text box, the number box and the titled panel. Each
// call makes and deletes its own brushes, pens and font and leaves the
// context's selections, colours and background mode as it found them.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace kiv {

constexpr COLORREF kBlack = 0x00000000;
constexpr COLORREF kWhite = 0x00FFFFFF;
constexpr COLORREF kBlue = 0x00FF0000;

// Text alignment within a text box.
constexpr int kAlignLeft = 0;
constexpr int kAlignCentre = 1;
constexpr int kAlignRight = 2;

// Stands in for a control's whole picture while the host is not running it.
void DrawPlaceholder(HDC dc, const RECT& rect);

// A one-pixel frame along the inside of rect, as four fills: top row, right
// column, bottom row, left column. Stops at the first fill that fails and
// returns false; true when all four were drawn.
bool DrawFrame(HDC dc, const RECT& rect, HBRUSH brush);

// One line of text in rect, vertically centred and clipped to the box.
// length < 0 means up to the terminating NUL. A negative textColor draws
// white; a negative backColor leaves the box's background as it is, any
// other fills the box with that colour first. Line breaks are not lines.
void DrawTextBox(const WCHAR* text, int length, int alignment, int fontType,
                 std::int32_t textColor, std::int32_t backColor, HDC dc, const RECT& rect);

// value in fixed-point notation with `decimals` decimals (a negative count
// prints none), right-aligned, keeping only as many leading characters as
// fit the box at the font type's character width: the rest is cut, not
// rounded.
void DrawNumberBox(double value, int decimals, int fontType, std::int32_t textColor,
                   std::int32_t backColor, HDC dc, const RECT& rect);

// The rounded panel with its blue title band, the body in panelColor (0
// leaves it black), up to two title lines (split at the first line feed)
// and, when selected, a 2-pixel white frame along the bounds. Returns the
// content rectangle below the title band; the panel is never less than 96
// pixels high inside, so for short bounds it runs past their bottom.
// titleLength < 0 means up to the terminating NUL.
RECT DrawPanel(const WCHAR* title, int titleLength, COLORREF panelColor, bool selected, HDC dc,
               const RECT& bounds);

}  // namespace kiv

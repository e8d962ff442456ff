// The readout's picture: the panel with its title, Value1 in its font type,
// Value2 and the units on the panel's bottom row. Computed from the
// control's fields alone, so it can be drawn into any context.
#pragma once

#include <optional>
#include <string_view>

#include "platform/gdi/gdi.h"

namespace kiv {

// What the picture shows, taken from the control's fields.
struct ReadoutView {
  std::u16string_view deviceName;
  std::u16string_view units;
  int fontType = 3;
  int decimalPlaces = 0;
  double value1 = 0.0;
  double value2 = 0.0;
  bool value1Set = false;
  bool value2Set = false;
  bool selected = false;
};

// The units text never shows more than this many characters.
constexpr int kReadoutUnitsLimit = 9;

// The boxes inside the panel's content rectangle; a box that is not drawn
// is empty. Value1's box depends only on the font type; Value2 and the
// units share the bottom row in 8-pixel cells.
struct ReadoutBoxes {
  RECT value1;
  std::optional<RECT> value2;
  std::optional<RECT> units;
};

// unitsLength is the length of the units text after cutting it to
// kReadoutUnitsLimit characters.
ReadoutBoxes LayoutReadout(const RECT& content, int fontType, bool value2Set, int unitsLength);

// The whole picture into dc, with the bounds the platform gave.
void DrawReadoutPicture(const ReadoutView& view, HDC dc, const RECT& bounds);

}  // namespace kiv

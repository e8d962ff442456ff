// The readout's picture, step by step: the panel, then Value1, Value2 and
// the units in the rectangles the layout computes from the content
// rectangle.
#include "controls/readout/readout_draw.h"

#include <algorithm>

#include "core/render.h"
#include "core/saturate.h"

namespace kiv {

namespace {

// The body of the readout's panel is always cyan.
constexpr COLORREF kReadoutPanelColor = 0x00FFFF00;
constexpr std::int32_t kTransparent = -1;

// Every cell of the bottom row is 8 pixels wide, the width of font type 0.
constexpr int kCell = 8;
// Value2 starts two cells in and is at most 12 cells wide.
constexpr int kValue2MaxCells = 12;

}  // namespace

ReadoutBoxes LayoutReadout(const RECT& content, int fontType, bool value2Set, int unitsLength) {
  const auto add = SaturatingAdd;
  const auto sub = SaturatingSub;
  ReadoutBoxes boxes{};

  // Value1 sits one 16-pixel row below the title band, as high as its font.
  const int value1Height = (fontType == 2 || fontType == 3) ? 32 : 16;
  const LONG value1Top = add(content.top, 16);
  boxes.value1 = RECT{content.left, value1Top, content.right, add(value1Top, value1Height)};

  // The 8-pixel cells across the content; the bottom row is one cell high
  // at 16 pixels.
  const int cells = sub(content.right, content.left) / kCell;
  const LONG rowTop = sub(content.bottom, 16);

  if (value2Set) {
    const int n = std::min(sub(cells, 3), kValue2MaxCells);
    if (n > 0) {
      boxes.value2 = RECT{add(content.left, 2 * kCell), rowTop,
                          add(content.left, kCell * (n + 2)), content.bottom};
    }
  }

  // Value2 and its margins take 12 cells of the row once it has been set.
  const int reserved = value2Set ? 12 : 0;
  const int m = std::min(sub(sub(cells, reserved), 3), kReadoutUnitsLimit);
  // The units need at least one spare cell in their box.
  if (m > 0 && m > unitsLength) {
    boxes.units = RECT{sub(content.right, kCell * (m + 1)), rowTop, sub(content.right, kCell),
                       content.bottom};
  }
  return boxes;
}

void DrawReadoutPicture(const ReadoutView& view, HDC dc, const RECT& bounds) {
  // 1. The panel, with the device name as title and a cyan body.
  const RECT content = DrawPanel(view.deviceName.data(), int(view.deviceName.size()),
                                 kReadoutPanelColor, view.selected, dc, bounds);

  const std::u16string_view units = view.units.substr(0, kReadoutUnitsLimit);
  const ReadoutBoxes boxes = LayoutReadout(content, view.fontType, view.value2Set, int(units.size()));

  // 2. Value1, black, once the host has written it.
  if (view.value1Set) {
    DrawNumberBox(view.value1, view.decimalPlaces, view.fontType, kBlack, kTransparent, dc,
                  boxes.value1);
  }
  // 3. Value2, black on white in the small font, once written and if it fits.
  if (view.value2Set && boxes.value2) {
    DrawNumberBox(view.value2, view.decimalPlaces, 0, kBlack, kWhite, dc, *boxes.value2);
  }
  // 4. The units, blue and right-aligned, if there are any and they fit.
  if (!units.empty() && boxes.units) {
    DrawTextBox(units.data(), int(units.size()), kAlignRight, 0, kBlue, kTransparent, dc,
                *boxes.units);
  }
}

}  // namespace kiv

// The indicator's picture: the first active of its five indicators, as a
// lamp or as a panel with the indicator's label. Computed from the
// control's fields alone, so it can be drawn into any context.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/gdi/gdi.h"

namespace kiv {

constexpr int kIndicatorCount = 5;

// One indicator as the picture needs it.
struct IndicatorEntry {
  std::u16string_view label;
  bool activated = false;
  COLORREF backColor = 0x00000000;
  COLORREF foreColor = 0x00FFFFFF;
};

// What the picture shows, taken from the control's fields.
struct IndicatorView {
  std::u16string_view deviceName;
  int fontType = 0;
  std::array<IndicatorEntry, kIndicatorCount> indicators{};
  int indicatorStyle = 0;
  bool backColorState = true;
  bool foreColorState = true;
  bool selected = false;
};

// What is shown: the first activated indicator's label and colours, or,
// with none active, no label, a black background and a grey foreground.
// Without the background colour state the background is black either way.
struct IndicatorChoice {
  std::optional<int> active;  // 0-based index of the indicator shown
  std::u16string_view label;
  COLORREF backColor;
  COLORREF foreColor;
};
IndicatorChoice ChooseIndicator(const IndicatorView& view);

// A label's two lines: carriage returns removed, split at the first line
// feed, further line feeds dropped from the second line.
struct LabelLines {
  std::u16string line1;
  std::u16string line2;
};
LabelLines SplitLabel(std::u16string_view label);

// The lamp style value; every other value draws the panel.
constexpr int kLampStyle = 1;

// The whole picture into dc over bounds.
void DrawIndicatorPicture(const IndicatorView& view, HDC dc, const RECT& bounds);

}  // namespace kiv

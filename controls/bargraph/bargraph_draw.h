// The bar graph's picture: its geometry, the level of a value on the bar,
// and the drawing itself, as functions over what the control holds, so the
// control's OnDraw only gathers its fields and hands them over.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gdi/gdi.h"

namespace kiv::bargraph {

// Fixed colours of the picture (COLORREF, 0x00BBGGRR).
constexpr COLORREF kPanelCyan = 0x00FFFF00;
constexpr COLORREF kFillGreen = 0x0000FF00;
constexpr COLORREF kAlarmRed = 0x000000FF;
constexpr COLORREF kTickWhite = 0x00FFFFFF;
constexpr COLORREF kLabelBlue = 0x00FF0000;

// Units are shown with at most this many characters; the rest is cut.
constexpr std::size_t kUnitsShown = 6;
// From this content height on, the middle of the range is labelled too.
constexpr int kMiddleLabelMinHeight = 160;

// What the drawing reads of the control.
struct BarGraphView {
  std::u16string_view deviceName;
  std::u16string_view units;
  double value1 = 0.0;
  double value2 = 0.0;
  double highAlarm = 0.0;
  double lowAlarm = 0.0;
  double maxCalibration = 100.0;
  double minCalibration = 0.0;
  bool value1Set = false;
  bool value2Set = false;
  bool highAlarmSet = false;
  bool lowAlarmSet = false;
  bool selected = false;
};

// The rectangles of one picture, all derived from the panel's content
// rectangle. Edges saturate, so no bounds a host gives can overflow them.
struct BarGraphLayout {
  RECT content{};
  RECT bar{};
  int h = 0;  // bar height
  RECT maxLabel{};
  RECT unitsLabel{};
  RECT minLabel{};
  bool hasMiddleLabel = false;
  RECT middleLabel{};
  RECT value1Box{};
  RECT value2Box{};
};

BarGraphLayout ComputeBarGraphLayout(const RECT& content);

// Pixels above the bar's bottom for value v on a bar h pixels high:
// (v − min) × h ÷ (max − min), truncated toward zero. The quotient is
// infinite or undefined for max == min or extreme values; it converts by
// saturation (NaN as 0) instead of an undefined cast.
int BarGraphLevel(double v, double minCalibration, double maxCalibration, int h);

// The whole picture (panel, bar, fill, tick, alarm zones, labels, numbers,
// units), drawn straight onto dc within bounds. The host ambient flag is
// the caller's business: this is the picture of a running control.
void DrawBarGraph(HDC dc, const RECT& bounds, const BarGraphView& view);

}  // namespace kiv::bargraph

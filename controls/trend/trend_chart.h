// The trend's picture: the layout of its chart (content, plot, strips and
// label boxes), the placement of values on the plot's rows, the clipping of
// a trace segment to a band of rows, and the drawing of the whole chart of
// one pen, composed off-screen and copied to the window in one operation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "controls/trend/trend_samples.h"
#include "core/gdi_holders.h"
#include "core/saturate.h"
#include "platform/gdi/gdi.h"

namespace kiv {

// One sample occupies this many pixels horizontally, whatever the width.
inline constexpr int kSamplePitch = 7;

inline constexpr std::int16_t kTrendStyleBar = 1;

// Everything the chart shows of the current pen. Colours are COLORREFs,
// already translated from the pen's OLE_COLORs.
struct TrendPenPicture {
  const SampleHistory* history = nullptr;
  double minCalibration = 0.0;
  double maxCalibration = 100.0;
  double highAlarm = NoValue;
  double lowAlarm = NoValue;
  double refValue = NoValue;
  std::u16string_view name;
  std::u16string_view units;
  COLORREF color = 0x00FFFFFF;
  COLORREF alarmColor = 0x000000FF;
};

struct TrendPicture {
  std::u16string_view deviceName;
  bool selected = false;
  std::int16_t trendStyle = 0;
  // Used as given, without colour translation, wherever it is drawn.
  COLORREF trendBackColor = 0x00000000;
  COLORREF gridLineColor = 0x00808080;  // translated
  std::int16_t gridHorizontalLines = 0;
  std::int16_t gridVerticalLinesSpacing = 0;
  TrendPenPicture pen;
};

// The chart's rectangles, all derived from the panel's content rectangle.
struct TrendLayout {
  RECT content;
  RECT plot;
  int plotHeight;   // H
  int sampleSteps;  // n: whole sample pitches across the plot (0 when none fit)
  RECT scaleStrip;  // the reference marker's column, left of the plot
  RECT alarmStrip;  // the alarm zones' column, left of the scale strip
  RECT maxLabel;
  RECT minLabel;
  bool showMiddleLabel;
  RECT middleLabel;
  RECT penNameBox;
  RECT refValueBox;
  RECT newestValueBox;
  RECT unitsBox;
};

TrendLayout LayoutTrend(const RECT& content);

// The plot row of value v: plot.bottom - trunc((v - min) * H / (max - min)),
// saturated, so any limits and values give a defined row. The caller draws
// only when max > min.
int ValueRow(const TrendLayout& layout, double v, double min, double max);

// Clips the segment a-b to the rows ymin ... ymax (both inclusive), moving
// its ends along the segment; x is never clipped. Returns whether anything
// is left.
bool ClipSegmentToRows(POINT& a, POINT& b, int ymin, int ymax);

// The chart of the picture's pen inside bounds, on dc: panel, background,
// grid, data, strips and labels, in that order.
void DrawTrendChart(HDC dc, const RECT& bounds, const TrendPicture& picture);

}  // namespace kiv

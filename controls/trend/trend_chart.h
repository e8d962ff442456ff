// The trend's picture: the layout of its chart (content, plot, strips and
// label boxes), the placement of values on the plot's rows, the clipping of
// a trace segment to a band of rows, and the drawing of the whole chart of
// one pen, composed off-screen and copied to the window in one operation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "controls/trend/trend_samples.h"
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

// Owns a drawing object made for one drawing step; deletes it at the end.
class OwnedGdiObject {
 public:
  explicit OwnedGdiObject(HGDIOBJ object) : object_(object) {}
  ~OwnedGdiObject() {
    if (object_) DeleteObject(object_);
  }
  OwnedGdiObject(const OwnedGdiObject&) = delete;
  OwnedGdiObject& operator=(const OwnedGdiObject&) = delete;
  HGDIOBJ get() const { return object_; }

 private:
  HGDIOBJ object_;
};

// Selects an object and puts the previous one back at the end of the step.
// Declare it after the OwnedGdiObject it selects, so the selection ends
// before the object is deleted.
class GdiSelection {
 public:
  GdiSelection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(object ? SelectObject(dc, object) : nullptr) {}
  ~GdiSelection() {
    if (previous_) SelectObject(dc_, previous_);
  }
  GdiSelection(const GdiSelection&) = delete;
  GdiSelection& operator=(const GdiSelection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// Runs draw(memory) on a memory context holding a bitmap the size of
// client, compatible with windowDc, then copies the bitmap to windowDc at
// client's top-left corner in one operation, so the window never shows a
// partly drawn picture.
template <class Draw>
void DrawOffscreen(HDC windowDc, const RECT& client, Draw&& draw) {
  const LONG width = SaturateToInt(std::max<std::int64_t>(0, std::int64_t(client.right) - client.left));
  const LONG height = SaturateToInt(std::max<std::int64_t>(0, std::int64_t(client.bottom) - client.top));
  const HDC memory = CreateCompatibleDC(windowDc);
  if (!memory) return;
  {
    OwnedGdiObject bitmap(CreateCompatibleBitmap(windowDc, width, height));
    GdiSelection selection(memory, bitmap.get());
    draw(memory);
    BitBlt(windowDc, client.left, client.top, width, height, memory, 0, 0, SRCCOPY);
  }
  DeleteDC(memory);
}

}  // namespace kiv

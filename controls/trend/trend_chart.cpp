// The trend's chart. The layout is computed first from the panel's content
// rectangle; then each element is drawn in a fixed order, so later elements
// cover earlier ones: background, grid, data, strips, labels. Every edge and
// every scaled value goes through the saturating helpers, so extreme
// bounds, limits and samples draw (clipped) without overflow.
#include "controls/trend/trend_chart.h"

#include <algorithm>

#include "core/render.h"
#include "core/saturate.h"

namespace kiv {

namespace {

constexpr COLORREF kRed = 0x000000FF;
constexpr COLORREF kGreen = 0x0000FF00;
constexpr COLORREF kCyan = 0x00FFFF00;
constexpr std::int32_t kTransparent = -1;

// The numbers are printed with 6 decimals, cut to the 48-pixel boxes.
constexpr int kLabelDecimals = 6;
constexpr int kLabelFont = 0;
// Names and units show their first 6 characters.
constexpr std::size_t kShortTextLength = 6;
// The middle scale label needs a content area at least this high.
constexpr int kMiddleLabelMinHeight = 160;

constexpr int kMaxBars = kHistorySlots;
constexpr int kMaxSegments = kHistorySlots - 1;

LONG Add(LONG a, std::int64_t b) { return SaturateToInt(std::int64_t(a) + b); }

RECT Box(LONG left, LONG top, LONG right, LONG bottom) { return RECT{left, top, right, bottom}; }

void Line(HDC dc, POINT from, POINT to) {
  const POINT points[2] = {from, to};
  Polyline(dc, points, 2);
}

std::u16string_view FirstCharacters(std::u16string_view text) {
  return text.substr(0, std::min(text.size(), kShortTextLength));
}

struct PenContext {
  const TrendLayout& layout;
  const TrendPenPicture& pen;
  int Row(double v) const { return ValueRow(layout, v, pen.minCalibration, pen.maxCalibration); }
};

// ---- the steps, in drawing order ----------------------------------------------

void DrawPlotBackground(HDC dc, const TrendLayout& layout, const TrendPicture& picture) {
  FillSolid(dc, layout.plot, picture.trendBackColor);
}

void DrawHorizontalGrid(HDC dc, const TrendLayout& layout, const TrendPicture& picture) {
  const int lines = picture.gridHorizontalLines;
  if (lines <= 0) return;
  OwnedObject pen(CreatePen(PS_SOLID, 1, picture.gridLineColor));
  SelectedObject selection(dc, pen.get());
  const double step = double(layout.plotHeight) / double(lines + 1);
  const RECT& plot = layout.plot;
  for (int i = 1; i <= lines; ++i) {
    const LONG y = SaturatingSub(plot.bottom, SaturateToInt(i * step));
    Line(dc, {plot.left, y}, {SaturatingSub(plot.right, 1), y});
  }
}

void DrawVerticalGrid(HDC dc, const TrendLayout& layout, const TrendPicture& picture) {
  const int spacing = picture.gridVerticalLinesSpacing;
  if (spacing <= 0) return;
  OwnedObject pen(CreatePen(PS_SOLID, 1, picture.gridLineColor));
  SelectedObject selection(dc, pen.get());
  const RECT& plot = layout.plot;
  // A line every `spacing` samples, the first on the plot's left edge.
  const std::int64_t pitch = std::int64_t(kSamplePitch) * spacing;
  for (std::int64_t x = plot.left; x <= plot.right; x += pitch) {
    Line(dc, {LONG(x), plot.top}, {LONG(x), plot.bottom});
  }
}

void DrawBars(HDC dc, const PenContext& c) {
  const RECT& plot = c.layout.plot;
  const int H = c.layout.plotHeight;
  const double min = c.pen.minCalibration;
  const double range = c.pen.maxCalibration - min;
  OwnedObject brush(CreateSolidBrush(c.pen.color));
  if (!brush.get()) return;
  const int bars = std::min(c.layout.sampleSteps, kMaxBars);
  // The newest sample is the right-most bar, flush with the plot's right edge.
  for (int k = 0; k < bars; ++k) {
    const double v = c.pen.history->slots[k];
    if (IsNoValue(v) || v < min) continue;
    // Clamped to 0 ... H; a plot whose bounds saturated can be less than
    // 0 rows high, and then every bar is empty.
    const int h = std::clamp(SaturateToInt((v - min) * double(H) / range), 0, std::max(H, 0));
    const RECT bar = Box(Add(plot.right, -std::int64_t(kSamplePitch) * (k + 1)), SaturatingSub(plot.bottom, h),
                         Add(plot.right, -std::int64_t(kSamplePitch) * k), plot.bottom);
    FillRect(dc, &bar, brush.get());
  }
}

void DrawTrace(HDC dc, const PenContext& c) {
  const TrendLayout& layout = c.layout;
  const TrendPenPicture& pen = c.pen;
  const RECT& plot = layout.plot;
  OwnedObject normalPen(CreatePen(PS_SOLID, 1, pen.color));
  OwnedObject alarmPen(CreatePen(PS_SOLID, 1, pen.alarmColor));
  const int yHigh = c.Row(pen.highAlarm);
  const int yLow = c.Row(pen.lowAlarm);
  // A limit colours only when it lies inside the range in the direction of
  // its test; beyond the other end it colours the whole trace.
  const bool highColours = !IsNoValue(pen.highAlarm) && pen.highAlarm < pen.maxCalibration;
  const bool lowColours = !IsNoValue(pen.lowAlarm) && pen.lowAlarm > pen.minCalibration;
  const int n = layout.sampleSteps;
  const int segments = std::min(n, kMaxSegments);
  const double* slots = pen.history->slots;
  for (int i = 0; i < segments; ++i) {
    if (IsNoValue(slots[i]) || IsNoValue(slots[i + 1])) continue;  // a gap
    // The newest sample sits at plot.left + 7n, each older one 7 further left.
    const LONG x = Add(plot.left, std::int64_t(kSamplePitch) * (n - i));
    POINT older{Add(x, -kSamplePitch), c.Row(slots[i + 1])};
    POINT newer{x, c.Row(slots[i])};
    if (!ClipSegmentToRows(older, newer, plot.top, plot.bottom)) continue;

    POINT highFrom{}, highTo{}, lowFrom{}, lowTo{};
    bool high = false, low = false, normal = true;
    if (highColours) {
      highFrom = older;
      highTo = newer;
      high = ClipSegmentToRows(highFrom, highTo, plot.top, yHigh);
      if (high) normal = ClipSegmentToRows(older, newer, yHigh, plot.bottom);
    }
    if (lowColours && normal) {
      lowFrom = older;
      lowTo = newer;
      low = ClipSegmentToRows(lowFrom, lowTo, yLow, plot.bottom);
      if (low) normal = ClipSegmentToRows(older, newer, plot.top, yLow);
    }
    if (normal) {
      SelectedObject selection(dc, normalPen.get());
      Line(dc, older, newer);
    }
    if (high) {
      SelectedObject selection(dc, alarmPen.get());
      Line(dc, highFrom, highTo);
    }
    if (low) {
      SelectedObject selection(dc, alarmPen.get());
      Line(dc, lowFrom, lowTo);
    }
  }
}

bool InRange(double v, const TrendPenPicture& pen) {
  return !IsNoValue(v) && pen.minCalibration <= v && v <= pen.maxCalibration;
}

void DrawScaleStrip(HDC dc, const PenContext& c, const TrendPicture& picture) {
  const RECT& strip = c.layout.scaleStrip;
  FillSolid(dc, strip, picture.trendBackColor);
  if (!InRange(c.pen.refValue, c.pen)) return;
  OwnedObject pen(CreatePen(PS_SOLID, 1, kWhite));
  SelectedObject selection(dc, pen.get());
  const int y = c.Row(c.pen.refValue);
  Line(dc, {strip.left, y}, {strip.right, y});
}

void DrawAlarmStrip(HDC dc, const PenContext& c, const TrendPicture& picture) {
  const RECT& strip = c.layout.alarmStrip;
  FillSolid(dc, strip, picture.trendStyle == kTrendStyleBar ? picture.trendBackColor : kGreen);
  // Red from the top down to the high limit and from the low limit down.
  if (InRange(c.pen.highAlarm, c.pen))
    FillSolid(dc, Box(strip.left, strip.top, strip.right, c.Row(c.pen.highAlarm)), kRed);
  if (InRange(c.pen.lowAlarm, c.pen))
    FillSolid(dc, Box(strip.left, c.Row(c.pen.lowAlarm), strip.right, strip.bottom), kRed);
}

void DrawScaleLabels(HDC dc, const TrendLayout& layout, const TrendPenPicture& pen) {
  const double min = pen.minCalibration;
  const double max = pen.maxCalibration;
  DrawNumberBox(max, kLabelDecimals, kLabelFont, std::int32_t(kBlue), kTransparent, dc, layout.maxLabel);
  DrawNumberBox(min, kLabelDecimals, kLabelFont, std::int32_t(kBlue), kTransparent, dc, layout.minLabel);
  if (layout.showMiddleLabel)
    DrawNumberBox((min + max) * 0.5, kLabelDecimals, kLabelFont, std::int32_t(kBlue), kTransparent, dc,
                  layout.middleLabel);
}

void DrawShortText(HDC dc, std::u16string_view text, std::int32_t textColor, std::int32_t backColor,
                   const RECT& box) {
  if (text.empty()) return;
  const std::u16string_view shown = FirstCharacters(text);
  DrawTextBox(shown.data(), int(shown.size()), kAlignRight, kLabelFont, textColor, backColor, dc, box);
}

void DrawValues(HDC dc, const TrendLayout& layout, const TrendPicture& picture) {
  const TrendPenPicture& pen = picture.pen;
  // OLE_COLOR bits pass through as the renderers' signed colours.
  const auto penColor = std::int32_t(pen.color);
  const auto backColor = std::int32_t(picture.trendBackColor);
  DrawShortText(dc, pen.name, penColor, backColor, layout.penNameBox);
  if (!IsNoValue(pen.refValue))
    DrawNumberBox(pen.refValue, kLabelDecimals, kLabelFont, std::int32_t(kBlack), std::int32_t(kWhite), dc,
                  layout.refValueBox);
  const double newest = pen.history->Newest();
  if (!IsNoValue(newest))
    DrawNumberBox(newest, kLabelDecimals, kLabelFont, penColor, backColor, dc, layout.newestValueBox);
  DrawShortText(dc, pen.units, std::int32_t(kBlue), kTransparent, layout.unitsBox);
}

}  // namespace

TrendLayout LayoutTrend(const RECT& content) {
  TrendLayout l{};
  l.content = content;
  RECT& plot = l.plot;
  plot = Box(Add(content.left, 64), content.top, Add(content.right, -4), Add(content.bottom, -16));
  l.plotHeight = SaturatingSub(plot.bottom, plot.top);
  // A plot narrower than one pitch (or inverted) holds no sample steps.
  l.sampleSteps = std::max(0, SaturatingSub(plot.right, plot.left) / kSamplePitch);
  l.scaleStrip = Box(Add(plot.left, -8), plot.top, plot.left, plot.bottom);
  l.alarmStrip = Box(Add(plot.left, -16), plot.top, Add(plot.left, -8), plot.bottom);

  const LONG labelLeft = content.left;
  const LONG labelRight = Add(content.left, 48);
  l.maxLabel = Box(labelLeft, plot.top, labelRight, Add(plot.top, 16));
  l.minLabel = Box(labelLeft, Add(plot.bottom, -16), labelRight, plot.bottom);
  l.showMiddleLabel = SaturatingSub(content.bottom, content.top) >= kMiddleLabelMinHeight;
  const LONG m = Add(plot.top, (std::int64_t(l.plotHeight) - 16) / 2);
  l.middleLabel = Box(labelLeft, m, labelRight, Add(m, 16));
  l.unitsBox = Box(labelLeft, Add(plot.top, 16), labelRight, Add(plot.top, 32));

  const LONG below = plot.bottom;
  const LONG belowEnd = Add(plot.bottom, 16);
  l.penNameBox = Box(Add(content.left, 16), below, Add(content.left, 64), belowEnd);
  l.refValueBox = Box(Add(content.left, 72), below, Add(content.left, 120), belowEnd);
  l.newestValueBox = Box(Add(content.left, 128), below, Add(content.left, 176), belowEnd);
  return l;
}

int ValueRow(const TrendLayout& layout, double v, double min, double max) {
  // Subtract, multiply by H, divide by the range, in this order, as doubles.
  const double scaled = (v - min) * double(layout.plotHeight) / (max - min);
  return SaturatingSub(layout.plot.bottom, SaturateToInt(scaled));
}

bool ClipSegmentToRows(POINT& a, POINT& b, int ymin, int ymax) {
  if (ymin > ymax) return false;
  if ((a.y > ymax && b.y > ymax) || (a.y < ymin && b.y < ymin)) return false;
  const auto inside = [&](LONG y) { return ymin <= y && y <= ymax; };
  if (inside(a.y) && inside(b.y)) return true;
  // The ends differ in y here (both inside is handled above, both beyond
  // one side too), so the divisor is not zero.
  const double k = (double(b.x) - double(a.x)) / (double(b.y) - double(a.y));
  const auto moveTo = [&](POINT from, int row) {
    return POINT{Add(from.x, SaturateToInt((double(row) - double(from.y)) * k)), row};
  };
  if (b.y < ymin)
    b = moveTo(a, ymin);
  else if (b.y > ymax)
    b = moveTo(a, ymax);
  if (a.y < ymin)
    a = moveTo(b, ymin);
  else if (a.y > ymax)
    a = moveTo(b, ymax);
  return true;
}

void DrawTrendChart(HDC dc, const RECT& bounds, const TrendPicture& picture) {
  const RECT content = DrawPanel(picture.deviceName.data(), int(picture.deviceName.size()), kCyan,
                                 picture.selected, dc, bounds);
  const TrendLayout layout = LayoutTrend(content);
  const TrendPenPicture& pen = picture.pen;
  const PenContext penContext{layout, pen};

  DrawPlotBackground(dc, layout, picture);
  DrawHorizontalGrid(dc, layout, picture);
  DrawVerticalGrid(dc, layout, picture);
  // An empty or inverted calibration range draws no data and no strips.
  if (pen.maxCalibration > pen.minCalibration) {
    if (picture.trendStyle == kTrendStyleBar)
      DrawBars(dc, penContext);
    else
      DrawTrace(dc, penContext);
    DrawScaleStrip(dc, penContext, picture);
    DrawAlarmStrip(dc, penContext, picture);
  }
  DrawScaleLabels(dc, layout, pen);
  DrawValues(dc, layout, picture);
}

}  // namespace kiv

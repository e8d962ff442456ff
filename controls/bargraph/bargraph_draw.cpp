// The bar graph's picture: geometry first, then one short step per element
// in drawing order (later boxes cover earlier ones where a short bar makes
// them overlap).
#include "controls/bargraph/bargraph_draw.h"

#include <algorithm>

#include "core/gdi_holders.h"
#include "core/render.h"
#include "core/saturate.h"

namespace kiv::bargraph {
namespace {

constexpr RECT MakeRect(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

void FillStock(HDC dc, const RECT& rect, int stockBrush) {
  FillRect(dc, &rect, GetStockObject(stockBrush));
}

bool InRange(double v, double minCalibration, double maxCalibration) {
  return minCalibration <= v && v <= maxCalibration;
}

// The level clamped to the bar, 0 ... h. The fill clamps by design (values
// outside the range leave it empty or full); a value that passed the range
// test of the tick or a zone lies on the bar anyway, and only an
// overflowing quotient (limits near the largest doubles) would place it
// elsewhere.
int LevelOnBar(double v, double minCalibration, double maxCalibration, int h) {
  return std::clamp(BarGraphLevel(v, minCalibration, maxCalibration, h), 0, std::max(h, 0));
}

void DrawValueFill(HDC dc, const BarGraphLayout& g, const BarGraphView& v) {
  if (!v.value1Set) return;
  const int p1 = LevelOnBar(v.value1, v.minCalibration, v.maxCalibration, g.h);
  FillSolid(dc,
            MakeRect(SaturatingAdd(g.bar.left, 8), SaturatingSub(g.bar.bottom, p1),
                     SaturatingSub(g.bar.right, 16), g.bar.bottom),
            kFillGreen);
}

void DrawSecondValueTick(HDC dc, const BarGraphLayout& g, const BarGraphView& v) {
  if (!v.value2Set || !InRange(v.value2, v.minCalibration, v.maxCalibration)) return;
  const int y = SaturatingSub(g.bar.bottom, LevelOnBar(v.value2, v.minCalibration,
                                                       v.maxCalibration, g.h));
  const OwnedObject pen(CreatePen(PS_SOLID, 1, kTickWhite));
  const SelectedObject selection(dc, pen.get());
  const POINT points[2] = {{SaturatingSub(g.bar.right, 16), y}, {SaturatingSub(g.bar.right, 8), y}};
  Polyline(dc, points, 2);
}

void DrawHighAlarmZone(HDC dc, const BarGraphLayout& g, const BarGraphView& v) {
  if (!v.highAlarmSet || !InRange(v.highAlarm, v.minCalibration, v.maxCalibration)) return;
  const int pH = LevelOnBar(v.highAlarm, v.minCalibration, v.maxCalibration, g.h);
  FillSolid(dc,
            MakeRect(SaturatingSub(g.bar.right, 8), g.bar.top, g.bar.right,
                     SaturatingSub(g.bar.bottom, pH)),
            kAlarmRed);
}

void DrawLowAlarmZone(HDC dc, const BarGraphLayout& g, const BarGraphView& v) {
  if (!v.lowAlarmSet || !InRange(v.lowAlarm, v.minCalibration, v.maxCalibration)) return;
  const int pL = LevelOnBar(v.lowAlarm, v.minCalibration, v.maxCalibration, g.h);
  FillSolid(dc,
            MakeRect(SaturatingSub(g.bar.right, 8), SaturatingSub(g.bar.bottom, pL), g.bar.right,
                     g.bar.bottom),
            kAlarmRed);
}

void DrawScaleLabels(HDC dc, const BarGraphLayout& g, const BarGraphView& v) {
  constexpr std::int32_t kTransparent = -1;
  DrawNumberBox(v.maxCalibration, 6, 0, std::int32_t(kLabelBlue), kTransparent, dc, g.maxLabel);
  DrawNumberBox(v.minCalibration, 6, 0, std::int32_t(kLabelBlue), kTransparent, dc, g.minLabel);
  if (g.hasMiddleLabel) {
    DrawNumberBox((v.minCalibration + v.maxCalibration) * 0.5, 6, 0, std::int32_t(kLabelBlue),
                  kTransparent, dc, g.middleLabel);
  }
}

void DrawValueNumbers(HDC dc, const BarGraphLayout& g, const BarGraphView& v) {
  if (v.value1Set) {
    DrawNumberBox(v.value1, 6, 0, std::int32_t(kFillGreen), std::int32_t(kBlack), dc, g.value1Box);
  }
  if (v.value2Set) {
    DrawNumberBox(v.value2, 6, 0, std::int32_t(kBlack), std::int32_t(kWhite), dc, g.value2Box);
  }
}

void DrawUnits(HDC dc, const BarGraphLayout& g, const BarGraphView& v) {
  if (v.units.empty()) return;
  const std::u16string_view shown = v.units.substr(0, kUnitsShown);
  DrawTextBox(shown.data(), int(shown.size()), kAlignRight, 0, std::int32_t(kLabelBlue), -1, dc,
              g.unitsLabel);
}

}  // namespace

BarGraphLayout ComputeBarGraphLayout(const RECT& content) {
  BarGraphLayout g;
  g.content = content;
  const int left = content.left;
  g.bar = MakeRect(SaturatingAdd(left, 48), SaturatingAdd(content.top, 32), SaturatingAdd(left, 88),
                   SaturatingSub(content.bottom, 32));
  g.h = SaturatingSub(g.bar.bottom, g.bar.top);
  const int labelRight = SaturatingAdd(left, 48);
  g.maxLabel = MakeRect(left, g.bar.top, labelRight, SaturatingAdd(g.bar.top, 16));
  g.unitsLabel =
      MakeRect(left, SaturatingAdd(g.bar.top, 16), labelRight, SaturatingAdd(g.bar.top, 32));
  g.minLabel = MakeRect(left, SaturatingSub(g.bar.bottom, 16), labelRight, g.bar.bottom);
  g.hasMiddleLabel = SaturatingSub(content.bottom, content.top) >= kMiddleLabelMinHeight;
  const int y = SaturatingAdd(g.bar.top, SaturatingSub(g.h, 16) / 2);
  g.middleLabel = MakeRect(left, y, labelRight, SaturatingAdd(y, 16));
  const int boxLeft = SaturatingSub(g.bar.left, 8);
  const int boxRight = SaturatingAdd(g.bar.left, 40);
  g.value1Box = MakeRect(boxLeft, g.bar.bottom, boxRight, SaturatingAdd(g.bar.bottom, 16));
  g.value2Box = MakeRect(boxLeft, SaturatingAdd(g.bar.bottom, 16), boxRight,
                         SaturatingAdd(g.bar.bottom, 32));
  return g;
}

int BarGraphLevel(double v, double minCalibration, double maxCalibration, int h) {
  // Subtract, multiply by h, divide, in this order: the pixel a value lands
  // on depends on it. max == min divides by zero; the infinite or NaN
  // quotient saturates rather than being cast.
  const double quotient = (v - minCalibration) * double(h) / (maxCalibration - minCalibration);
  return SaturateToInt(quotient);
}

void DrawBarGraph(HDC dc, const RECT& bounds, const BarGraphView& view) {
  const WCHAR* title = view.deviceName.empty() ? u"" : view.deviceName.data();
  const RECT content =
      DrawPanel(title, int(view.deviceName.size()), kPanelCyan, view.selected, dc, bounds);
  const BarGraphLayout g = ComputeBarGraphLayout(content);

  FillStock(dc, g.bar, BLACK_BRUSH);
  DrawValueFill(dc, g, view);
  DrawSecondValueTick(dc, g, view);
  DrawHighAlarmZone(dc, g, view);
  DrawLowAlarmZone(dc, g, view);
  DrawScaleLabels(dc, g, view);
  DrawValueNumbers(dc, g, view);
  DrawUnits(dc, g, view);
}

}  // namespace kiv::bargraph

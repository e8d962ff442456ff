// The trend's chart: the layout, the rows of values, segment clipping, and
// what is drawn (pixels of a small bitmap and the drawing log) for the
// line and bar styles, gaps, alarms, grid, labels and extreme inputs.
#include "controls/trend/trend_chart.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kiv {
namespace {

using nlohmann::json;

// Gives a colour the spelling used in the drawing log, so kAlarm becomes "0x000000FF" and can be
// compared as a string.
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", c);
  return text;
}

// Pixels are stored 0x00RRGGBB; turn them back into COLORREFs.
COLORREF PixelAt(HDC dc, int x, int y) {
  // The rows are stored one after another, top row first, so the index is y * width + x. There is
  // no bounds check: x and y must lie inside the bitmap. A stored blue of 0x000000FF comes back as
  // 0x00FF0000.
  const PixelBuffer* pixels = GetContextPixels(dc);
  const std::uint32_t p = pixels->pixels[std::size_t(y) * pixels->width + x];
  return RGB(BYTE(p >> 16), BYTE(p >> 8), BYTE(p));
}

// A chart drawn into a bitmap, with its drawing log.
struct Drawn {
  // The object owns the context and deletes it once. A copy would delete it twice, and the log
  // callback points at this object's log, so it has to stay where it was created.
  HDC dc = nullptr;
  std::vector<json> log;
  ~Drawn() { DeleteDC(dc); }

  // The matches keep their drawing order, so front() is the first operation drawn and back() the
  // last. They are copies and may outlive the Drawn object.
  std::vector<json> Ops(const std::string& op) const {
    std::vector<json> out;
    for (const json& j : log)
      if (j["op"] == op) out.push_back(j);
    return out;
  }
  std::vector<json> Lines(COLORREF pen) const {
    std::vector<json> out;
    for (const json& j : Ops("Line"))
      if (j["pen"] == Hex(pen)) out.push_back(j);
    return out;
  }
  // This matches any fill of that colour, so a test can count bars only while nothing else is
  // filled in the pen's colour.
  std::vector<json> Fills(COLORREF color) const {
    std::vector<json> out;
    for (const json& j : Ops("FillRect"))
      if (j["color"] == Hex(color)) out.push_back(j);
    return out;
  }
  // Returns the first exact match or null. The pointer leads into log, so it is valid only while
  // this Drawn lives; tests that read through it keep the result of Draw in a variable.
  const json* Text(const std::string& text) const {
    for (const json& j : log)
      if (j["op"] == "DrawText" && j["text"] == text) return &j;
    return nullptr;
  }
};

// Bounds giving a plot 160 pixels wide (n = 22) and 100 rows high:
// content (4, 36, 232, 152), plot (68, 36, 228, 136).
constexpr RECT kBounds{0, 0, 236, 156};
// The plot lies 64 pixels right of the content's left edge, 4 short of its right edge and 16 above
// its bottom: 4 + 64 = 68, 232 - 4 = 228, 152 - 16 = 136. With 100 rows and the range 0 to 100, a
// value v falls on row 136 - v.
constexpr int kPlotLeft = 68, kPlotTop = 36, kPlotRight = 228, kPlotBottom = 136;
constexpr COLORREF kPen = 0x00FFFFFF;
constexpr COLORREF kAlarm = 0x000000FF;

// A chart with no samples, drawn with the picture's defaults except for the pen's colours. Tests
// change fields and then call Draw, as often as they need.
struct Chart {
  SampleHistory history;
  TrendPicture picture;
  Chart() {
    // Each slot starts as a gap, so only the samples that a test writes can leave a trace.
    for (double& s : history.slots) s = NoValue;
    // The picture points at this object's own history, so a copied Chart would still draw the
    // samples of the one it was copied from.
    picture.pen.history = &history;
    picture.pen.color = kPen;
    picture.pen.alarmColor = kAlarm;
  }
  // The bitmap is sized by the right and bottom edges, which covers the whole chart only for
  // bounds that start at (0, 0).
  std::unique_ptr<Drawn> Draw(RECT bounds = kBounds) const {
    auto d = std::make_unique<Drawn>();
    d->dc = CreateDIBContext(bounds.right, bounds.bottom);
    // The callback keeps the address of the log inside the heap object. That address stays the
    // same when the unique_ptr is returned, and the callback must be set before drawing to catch
    // the first operation.
    SetDrawingLog(d->dc, [log = &d->log](const std::string& line) { log->push_back(json::parse(line)); });
    DrawTrendChart(d->dc, bounds, picture);
    return d;
  }
};

TEST(TrendLayout, DerivesPlotStepsAndBoxesFromContent) {
  const TrendLayout l = LayoutTrend(RECT{4, 36, 232, 152});
  EXPECT_EQ(l.plot.left, kPlotLeft);
  EXPECT_EQ(l.plot.top, kPlotTop);
  EXPECT_EQ(l.plot.right, kPlotRight);
  EXPECT_EQ(l.plot.bottom, kPlotBottom);
  EXPECT_EQ(l.plotHeight, 100);
  // A step is 7 pixels, and 160 / 7 leaves 22 whole steps, which take up 154 pixels.
  EXPECT_EQ(l.sampleSteps, 22);
  // This content is 116 rows high, too low for the middle label; the next check has exactly 160
  // rows and shows it.
  EXPECT_FALSE(l.showMiddleLabel);
  EXPECT_TRUE(LayoutTrend(RECT{0, 0, 100, 160}).showMiddleLabel);
  // Too narrow for a single step, or inverted: no steps, never negative.
  EXPECT_EQ(LayoutTrend(RECT{0, 0, 70, 100}).sampleSteps, 0);
  EXPECT_EQ(LayoutTrend(RECT{0, 0, -500, 100}).sampleSteps, 0);
  // Bounds at the ends of the coordinate range saturate instead of wrapping.
  const TrendLayout far = LayoutTrend(RECT{INT32_MAX - 10, INT32_MIN, INT32_MAX, INT32_MAX});
  EXPECT_EQ(far.plot.left, INT32_MAX);
  // The plot runs from INT32_MIN to INT32_MAX - 16, almost 2^32 rows, so its height is held at
  // INT32_MAX.
  EXPECT_EQ(far.plotHeight, INT32_MAX);
}

// The row is the plot's bottom minus the value's share of the height, cut toward zero: 80.9 gives
// 136 - 80 = 56, and -0.5 still lands on 136 while -1.5 gives 137. Rows are not limited to the
// plot, so 150 gives -14. NaN counts as a height of 0.
TEST(TrendLayout, ValueRowsTruncateAndSaturate) {
  const TrendLayout l = LayoutTrend(RECT{4, 36, 232, 152});
  struct Case {
    double v, min, max;
    int row;
  };
  const Case cases[] = {
      {0, 0, 100, 136},      {100, 0, 100, 36},       {50, 0, 100, 86},
      {80.9, 0, 100, 56},    {-0.5, 0, 100, 136},     {-1.5, 0, 100, 137},
      {150, 0, 100, -14},    {1e300, 0, 1, 136 - INT32_MAX}, {-1e300, 0, 1, INT32_MAX},
      {NAN, 0, 100, 136},    {5, -1e308, 1e308, 136},  // range overflows to inf: row of 0
      {INFINITY, 0, 100, 136 - INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueRow(l, c.v, c.min, c.max), c.row) << c.v;
}

// Both band limits are inclusive, so a band of one row can keep a segment. A moved end gets a
// whole x: (0, 0) to (7, 70) meets row 35 at 3.5 and ends at x 3. Rejected segments keep their
// ends. The last case spans 2^32 - 1 rows, so its differences need more than 32 bits.
TEST(ClipSegmentToRows, Cases) {
  struct Case {
    POINT a, b;
    int ymin, ymax;
    bool left;
    POINT a2, b2;
  };
  const Case cases[] = {
      {{0, 10}, {7, 20}, 0, 100, true, {0, 10}, {7, 20}},       // inside
      {{0, 10}, {7, 20}, 30, 20, false, {0, 10}, {7, 20}},      // empty band
      {{0, 10}, {7, 20}, 25, 100, false, {0, 10}, {7, 20}},     // both above
      {{0, 110}, {7, 120}, 0, 100, false, {0, 110}, {7, 120}},  // both below
      {{0, 0}, {7, 70}, 10, 100, true, {1, 10}, {7, 70}},       // first end moved down
      {{0, 0}, {7, 70}, 0, 35, true, {0, 0}, {3, 35}},          // second end moved up
      {{0, -70}, {7, 140}, 0, 70, true, {2, 0}, {4, 70}},       // both ends moved
      {{0, 50}, {7, 50}, 50, 50, true, {0, 50}, {7, 50}},       // one row
      {{0, INT32_MIN}, {7, INT32_MAX}, 0, 100, true, {3, 0}, {3, 100}},
  };
  for (const Case& c : cases) {
    // The function moves the ends in place, so it works on copies and the case keeps its input.
    POINT a = c.a, b = c.b;
    EXPECT_EQ(ClipSegmentToRows(a, b, c.ymin, c.ymax), c.left);
    EXPECT_EQ(a.x, c.a2.x);
    EXPECT_EQ(a.y, c.a2.y);
    EXPECT_EQ(b.x, c.b2.x);
    EXPECT_EQ(b.y, c.b2.y);
  }
}

TEST(TrendChart, NewControlPicture) {
  Chart chart;
  // The content runs from row 36 to 196 and the plot ends 16 rows higher, at 180. The label for
  // the minimum therefore sits at 164 to 180, just inside the plot's bottom.
  const RECT tall{0, 0, 236, 200};  // content 160 high: the middle label shows
  auto d = chart.Draw(tall);
  EXPECT_EQ(PixelAt(d->dc, 150, 100), 0x00000000u);  // black plot
  EXPECT_EQ(PixelAt(d->dc, 64, 100), 0x00000000u);   // black scale strip
  EXPECT_EQ(PixelAt(d->dc, 56, 100), 0x0000FF00u);   // green alarm strip
  EXPECT_EQ(PixelAt(d->dc, 150, 20), 0x00FF0000u);   // blue title band
  EXPECT_TRUE(d->Ops("Line").empty());               // no grid, no trace
  // Each lookup is asserted first because the lines after it read through the pointer.
  ASSERT_NE(d->Text("100.00"), nullptr);
  EXPECT_EQ((*d->Text("100.00"))["rect"], json({4, 36, 52, 52}));
  EXPECT_EQ((*d->Text("100.00"))["color"], Hex(0x00FF0000));
  EXPECT_EQ((*d->Text("100.00"))["background"], "transparent");
  ASSERT_NE(d->Text("0.0000"), nullptr);
  EXPECT_EQ((*d->Text("0.0000"))["rect"], json({4, 164, 52, 180}));
  ASSERT_NE(d->Text("50.000"), nullptr);
  EXPECT_EQ((*d->Text("50.000"))["rect"], json({4, 100, 52, 116}));  // m = 36 + (144 - 16) / 2
  // Below the title band only the three labels: no name, reference, newest value or units.
  int texts = 0;
  // The comparison adds 1 for each text whose box starts at row 36 or lower, which leaves out the
  // title lines.
  for (const json& t : d->Ops("DrawText")) texts += t["rect"][1] >= 36;
  EXPECT_EQ(texts, 3);
  // Only the middle label needs 160 rows of content.
  EXPECT_EQ(chart.Draw()->Text("50.000"), nullptr);
}

TEST(TrendChart, LineStyleJoinsTheSamplesThatFit) {
  Chart chart;
  // This writes 31 samples, more than the 22 steps can show, so the count below proves that the
  // older ones are dropped. Slot 0 is the newest, and slot k lies at x 222 - 7k, which puts slot
  // 22 on x 68.
  for (int k = 0; k <= 30; ++k) chart.history.slots[k] = 50;
  auto d = chart.Draw();
  const auto lines = d->Lines(kPen);
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines.front()["to"], json({kPlotLeft + 154, 86}));  // the newest sample
  EXPECT_EQ(lines.back()["from"], json({kPlotLeft, 86}));       // slot 22 on plot.left
  EXPECT_EQ(PixelAt(d->dc, kPlotLeft + 100, 86), kPen);
}

TEST(TrendChart, BarStyleFillsOneBarPerSampleFromTheRight) {
  Chart chart;
  chart.picture.trendStyle = kTrendStyleBar;
  // Bar k ends at x 228 - 7k and is 7 wide. The 22 bars take 154 of the 160 pixels, and the 6 left
  // over stay empty at the left, whereas the line style leaves them at the right.
  for (int k = 0; k <= 30; ++k) chart.history.slots[k] = 50;
  auto d = chart.Draw();
  const auto bars = d->Fills(kPen);
  ASSERT_EQ(bars.size(), 22u);
  EXPECT_EQ(bars.front()["rect"], json({kPlotRight - 7, 86, kPlotRight, kPlotBottom}));
  EXPECT_EQ(bars.back()["rect"], json({kPlotRight - 154, 86, kPlotRight - 147, kPlotBottom}));
  EXPECT_EQ(PixelAt(d->dc, 56, 100), 0x00000000u);  // the alarm strip takes the background
}

TEST(TrendChart, AGapRemovesItsSegmentsAndItsBar) {
  Chart chart;
  // The values cycle through 0, 10, 20, 30 and 40, so neighbouring samples differ and slots 0, 5,
  // 10, 15 and 20 are zero.
  for (int k = 0; k <= 30; ++k) chart.history.slots[k] = 10.0 * (k % 5);
  chart.history.slots[3] = NoValue;
  auto lines = chart.Draw()->Lines(kPen);
  // A segment needs both of its samples, so one gap costs two of the 22 segments: the one from
  // slot 3 to 2 and the one from slot 4 to 3.
  ASSERT_EQ(lines.size(), 20u);
  for (const json& l : lines) {
    EXPECT_NE(l["to"][0], kPlotLeft + 7 * (22 - 2)) << "segment 2-3";
    EXPECT_NE(l["to"][0], kPlotLeft + 7 * (22 - 3)) << "segment 3-4";
  }
  chart.picture.trendStyle = kTrendStyleBar;
  auto bars = chart.Draw()->Fills(kPen);
  // The sum is 21. Bars for the five zeros have no height but are still logged as fills, so only
  // the gap lowers the count.
  EXPECT_EQ(bars.size(), 22u - 1u /* gap */ - 5u /* zeros, height 0 */ + 5u);
  for (const json& b : bars) EXPECT_NE(b["rect"][2], kPlotRight - 21) << "bar of slot 3";
}

TEST(TrendChart, SegmentAboveTheHighAlarmTakesTheAlarmColour) {
  // The limit splits the segment at its row, and each part is drawn in its own colour. A limit of
  // 80 is row 56, halfway between rows 66 and 46. Limits outside the segment leave it in one
  // piece, and a low alarm colours the opposite side from a high one.
  struct Case {
    double highAlarm, lowAlarm;
    std::vector<json> normal, alarm;  // [from, to] of each line drawn
  };
  // Slot 1 (older) 70 at x 215, slot 0 (newer) 90 at x 222: rows 66 and 46.
  // Each part's moved end truncates toward zero from its own side, so the
  // parts meet at x 218 and 219.
  const Case cases[] = {
      {80, NoValue, {json({{215, 66}, {218, 56}})}, {json({{219, 56}, {222, 46}})}},
      {100, NoValue, {json({{215, 66}, {222, 46}})}, {}},
      {-10, NoValue, {}, {json({{215, 66}, {222, 46}})}},
      {NoValue, 80, {json({{219, 56}, {222, 46}})}, {json({{215, 66}, {218, 56}})}},
      {NoValue, 110, {}, {json({{215, 66}, {222, 46}})}},
      {NoValue, -10, {json({{215, 66}, {222, 46}})}, {}},
  };
  for (const Case& c : cases) {
    Chart chart;
    chart.history.slots[0] = 90;
    chart.history.slots[1] = 70;
    chart.picture.pen.highAlarm = c.highAlarm;
    chart.picture.pen.lowAlarm = c.lowAlarm;
    auto d = chart.Draw();
    std::vector<json> normal, alarm;
    // The braces make a JSON array of two points, not an object, because the points hold numbers
    // and an object would need string keys. Both lists are compared as a whole, so an unexpected
    // extra line fails too.
    for (const json& l : d->Lines(kPen)) normal.push_back(json({l["from"], l["to"]}));
    for (const json& l : d->Lines(kAlarm)) alarm.push_back(json({l["from"], l["to"]}));
    EXPECT_EQ(json(normal), json(c.normal)) << c.highAlarm << " " << c.lowAlarm;
    EXPECT_EQ(json(alarm), json(c.alarm)) << c.highAlarm << " " << c.lowAlarm;
  }
}

TEST(TrendChart, AlarmStripIsRedBeyondTheLimits) {
  Chart chart;
  chart.picture.pen.highAlarm = 80;
  chart.picture.pen.lowAlarm = 20;
  auto d = chart.Draw();
  // The high part is filled first, from the plot's top down to row 136 - 80 = 56, and then the low
  // part from row 136 - 20 = 116 to the plot's bottom.
  const auto red = d->Fills(0x000000FF);
  ASSERT_EQ(red.size(), 2u);
  EXPECT_EQ(red[0]["rect"], json({52, kPlotTop, 60, 56}));
  EXPECT_EQ(red[1]["rect"], json({52, 116, 60, kPlotBottom}));
}

TEST(TrendChart, BarsBelowMinAreLeftOutAndAboveMaxAreFullHeight) {
  Chart chart;
  chart.picture.trendStyle = kTrendStyleBar;
  chart.picture.pen.highAlarm = 10;  // bars never take the alarm colour
  // The value 150 would reach row -14, so its bar is cut at the plot's top and looks the same as
  // the one for 100.
  chart.history.slots[0] = 150;
  chart.history.slots[1] = -5;
  chart.history.slots[2] = 100;
  auto d = chart.Draw();
  const auto bars = d->Fills(kPen);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0]["rect"], json({kPlotRight - 7, kPlotTop, kPlotRight, kPlotBottom}));
  EXPECT_EQ(bars[1]["rect"], json({kPlotRight - 21, kPlotTop, kPlotRight - 14, kPlotBottom}));
  // This x lies in slot 1's column, 214 to 221. The bar below the minimum is missing, but its
  // place is kept and slot 2 does not move up.
  EXPECT_EQ(PixelAt(d->dc, kPlotRight - 10, 100), 0x00000000u);
}

TEST(TrendChart, GridLines) {
  Chart chart;
  chart.picture.gridLineColor = 0x00808080;
  chart.picture.gridHorizontalLines = 3;
  chart.picture.gridVerticalLinesSpacing = 5;
  auto d = chart.Draw();
  std::vector<json> rows, columns;
  for (const json& l : d->Lines(0x00808080)) {
    // Lines with equal y at both ends are the horizontal ones; the rest are taken as vertical and
    // must span the plot's full height.
    if (l["from"][1] == l["to"][1]) {
      EXPECT_EQ(l["from"][0], kPlotLeft);
      EXPECT_EQ(l["to"][0], kPlotRight - 1);
      rows.push_back(l["from"][1]);
    } else {
      EXPECT_EQ(l["from"][1], kPlotTop);
      EXPECT_EQ(l["to"][1], kPlotBottom);
      columns.push_back(l["from"][0]);
    }
  }
  // Three lines cut the plot into quarters and are drawn from the bottom up: 136 - 25 = 111, then
  // 86 and 61. A spacing of 5 samples is 35 pixels from the plot's left edge, and the next column,
  // 243, would lie past the right edge at 228.
  EXPECT_EQ(json(rows), json({111, 86, 61}));
  EXPECT_EQ(json(columns), json({68, 103, 138, 173, 208}));
}

TEST(TrendChart, NameUnitsReferenceAndNewestValue) {
  Chart chart;
  chart.picture.trendBackColor = 0x00102030;
  // Names, units and numbers are cut to 6 characters, the 48 pixels of their boxes at 8 pixels
  // each, so "Temperature" becomes "Temper" and "kPa abs." becomes "kPa ab".
  chart.picture.pen.name = u"Temperature";
  chart.picture.pen.units = u"kPa abs.";
  chart.picture.pen.refValue = 50;
  chart.history.slots[0] = 42.125;
  auto d = chart.Draw();
  ASSERT_NE(d->Text("Temper"), nullptr);
  EXPECT_EQ((*d->Text("Temper"))["rect"], json({20, kPlotBottom, 68, kPlotBottom + 16}));
  EXPECT_EQ((*d->Text("Temper"))["color"], Hex(kPen));
  EXPECT_EQ((*d->Text("Temper"))["background"], Hex(0x00102030));
  ASSERT_NE(d->Text("kPa ab"), nullptr);
  EXPECT_EQ((*d->Text("kPa ab"))["rect"], json({4, kPlotTop + 16, 52, kPlotTop + 32}));
  ASSERT_NE(d->Text("50.000"), nullptr);
  EXPECT_EQ((*d->Text("50.000"))["rect"], json({76, kPlotBottom, 124, kPlotBottom + 16}));
  EXPECT_EQ((*d->Text("50.000"))["color"], Hex(0x00000000));
  EXPECT_EQ((*d->Text("50.000"))["background"], Hex(0x00FFFFFF));
  ASSERT_NE(d->Text("42.125"), nullptr);
  EXPECT_EQ((*d->Text("42.125"))["rect"], json({132, kPlotBottom, 180, kPlotBottom + 16}));
  // The reference marker: a white tick across the scale strip at mid-height.
  const auto ticks = d->Lines(0x00FFFFFF);
  // The pen is white as well, but a single sample forms no segment, so the tick is the only white
  // line.
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0]["from"], json({60, 86}));
  EXPECT_EQ(ticks[0]["to"], json({68, 86}));
  // The labels are drawn last: name, reference, newest value, units.
  std::vector<std::string> texts;
  for (const json& t : d->Ops("DrawText")) texts.push_back(t["text"]);
  const std::vector<std::string> tail(texts.end() - 4, texts.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Temper", "50.000", "42.125", "kPa ab"}));
}

TEST(TrendChart, ReferenceOutsideTheRangePrintsButDrawsNoTick) {
  Chart chart;
  // The range is 0 to 100. With no samples there is no trace in the same white, so an empty list
  // proves that the tick is missing.
  chart.picture.pen.refValue = 150;
  auto d = chart.Draw();
  EXPECT_NE(d->Text("150.00"), nullptr);
  EXPECT_TRUE(d->Lines(0x00FFFFFF).empty());
}

// With equal limits there is no span to divide by. The alarm strip, trace and reference tick are
// all left out, although the samples, alarm and reference set here would otherwise draw them.
TEST(TrendChart, EmptyRangeDrawsOnlyPanelBackgroundGridAndLabels) {
  Chart chart;
  chart.picture.pen.minCalibration = 20;
  chart.picture.pen.maxCalibration = 20;
  chart.picture.pen.highAlarm = 50;
  chart.picture.pen.refValue = 20;
  for (int k = 0; k < 30; ++k) chart.history.slots[k] = 20;
  auto d = chart.Draw();
  EXPECT_TRUE(d->Ops("Line").empty());
  EXPECT_EQ(PixelAt(d->dc, 56, 100), 0x00FFFF00u);  // no strip: the cyan panel body shows
  EXPECT_TRUE(d->Fills(0x000000FF).empty());
  int limits = 0;
  // Either spelling of the number is accepted, so only the count of labels matters here.
  for (const json& t : d->Ops("DrawText")) limits += t["text"] == "20.000000"  || t["text"] == "20.000";
  EXPECT_EQ(limits, 4);  // max and min labels, reference and newest value
}

TEST(TrendChart, WidePlotDrawsAtMost199SegmentsAnd200Bars) {
  Chart chart;
  for (double& s : chart.history.slots) s = 40;
  // The plot runs from x 68 to 1492, and 1424 / 7 gives 203 steps, more than the history can fill.
  // The newest sample still sits at step 203, so the unused steps are at the left.
  const RECT wide{0, 0, 1500, 156};  // plot 1424 wide: n = 203
  EXPECT_GT(LayoutTrend(RECT{4, 36, 1496, 152}).sampleSteps, 200);
  auto lines = chart.Draw(wide)->Lines(kPen);
  ASSERT_EQ(lines.size(), 199u);
  EXPECT_EQ(lines.front()["to"][0], 68 + 7 * 203);
  EXPECT_EQ(lines.back()["from"][0], 68 + 7 * (203 - 199));
  chart.picture.trendStyle = kTrendStyleBar;
  EXPECT_EQ(chart.Draw(wide)->Fills(kPen).size(), 200u);
}

// Success here means that drawing returns and the title band is present; the positions of the
// trace are not checked. Negating the limit for the minimum also gives reversed ranges, such as
// 1e308 down to -1e308, and an empty one for 0.
TEST(TrendChart, ExtremeLimitsAndValuesDrawWithoutFault) {
  const double extremes[] = {0, 1e308, -1e308, INFINITY, -INFINITY, NAN, 5e-324, NoValue};
  for (double limit : extremes) {
    for (std::int16_t style : {std::int16_t(0), kTrendStyleBar}) {
      Chart chart;
      chart.picture.trendStyle = style;
      chart.picture.gridHorizontalLines = 32767;
      chart.picture.gridVerticalLinesSpacing = 1;
      chart.picture.pen.minCalibration = -limit;
      chart.picture.pen.maxCalibration = limit;
      chart.picture.pen.highAlarm = limit / 2;
      chart.picture.pen.lowAlarm = -limit;
      chart.picture.pen.refValue = limit;
      // The factor cycles through -1, 0 and 1 while the value cycles through 8 entries. Since 3
      // and 8 share no factor, each value meets each factor within 24 slots, and infinity times 0
      // adds more NaNs.
      for (int k = 0; k < kHistorySlots; ++k) chart.history.slots[k] = extremes[k % 8] * (k % 3 - 1);
      HDC dc = CreateDIBContext(kBounds.right, kBounds.bottom);
      DrawTrendChart(dc, kBounds, chart.picture);
      EXPECT_EQ(PixelAt(dc, 150, 20), 0x00FF0000u);  // drawn through to the end
      DeleteDC(dc);
    }
  }
}

TEST(TrendChart, BarsStayWithinAPlotOfNegativeHeight) {
  // Bounds at the bottom of the coordinate range: the panel's content
  // saturates to 14 rows, so the plot is 2 rows "high" upside down. A bar
  // is then empty; it never reaches below the plot's bottom.
  Chart chart;
  chart.picture.trendStyle = kTrendStyleBar;
  for (int k = 0; k < 10; ++k) chart.history.slots[k] = 50;
  const RECT bounds{0, INT32_MAX - 50, 236, INT32_MAX};
  // The layout is worked out separately from the content that the panel leaves, so the bars can be
  // compared with its plot: 14 rows minus the 16 below the plot gives a height of -2.
  const TrendLayout layout = LayoutTrend(RECT{4, INT32_MAX - 14, 232, INT32_MAX});
  ASSERT_LT(layout.plotHeight, 0);
  Drawn d;
  // Chart::Draw would size the bitmap by bounds.bottom, about 2^31 rows, so a small context is
  // made here. The bars fall outside it, and only the log is checked.
  d.dc = CreateDIBContext(236, 100);
  SetDrawingLog(d.dc, [&](const std::string& line) { d.log.push_back(json::parse(line)); });
  DrawTrendChart(d.dc, bounds, chart.picture);
  const auto bars = d.Fills(kPen);
  ASSERT_EQ(bars.size(), 10u);
  for (const json& b : bars) {
    // Equal top and bottom make the bar empty; a top taken from the value's row alone would turn
    // it upside down.
    EXPECT_EQ(b["rect"][1], layout.plot.bottom);
    EXPECT_EQ(b["rect"][3], layout.plot.bottom);
  }
}

TEST(TrendChart, OffscreenCopiesTheWholeChartInOneBlit) {
  Chart chart;
  HDC window = CreateDIBContext(300, 200);
  std::vector<json> log;
  // The log is attached to the window only, yet it also receives what is drawn in the memory
  // context, marked with the target "memory".
  SetDrawingLog(window, [&](const std::string& line) { log.push_back(json::parse(line)); });
  ComposeOffscreen(window, RECT{10, 20, 246, 176}, [&](HDC memory) { DrawTrendChart(memory, kBounds, chart.picture); });
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["op"], "BitBlt");
  // For a blit the four numbers are x, y, width and height, not edges: 246 - 10 = 236 and 176 - 20
  // = 156.
  EXPECT_EQ(log.back()["to"], json({10, 20, 236, 156}));
  // Each entry before the final blit must target memory, so the window never shows a half-drawn
  // chart.
  for (std::size_t i = 0; i + 1 < log.size(); ++i) EXPECT_EQ(log[i]["target"], "memory");
  // The chart is drawn from (0, 0) in memory, so its pixels appear in the window moved by (10,
  // 20).
  EXPECT_EQ(PixelAt(window, 10 + 150, 20 + 100), 0x00000000u);
  EXPECT_EQ(PixelAt(window, 10 + 56, 20 + 100), 0x0000FF00u);
  DeleteDC(window);
}

}  // namespace
}  // namespace kiv

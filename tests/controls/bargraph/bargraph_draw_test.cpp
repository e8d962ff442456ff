// The bar graph's picture: geometry, the level of a value, and what lands in
// the drawing log and in the pixels for the cases that show each element.
#include "controls/bargraph/bargraph_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kiv::bargraph {
namespace {

using nlohmann::json;

// Non-finite values and limits run through the level, fill and mark cases below, because each
// still has to end in a defined pixel position or in no mark at all.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Comparing vectors instead of RECTs makes a failed expectation print all four edges. The order
// left, top, right, bottom is also the order of the "rect" arrays in the log.
std::vector<int> R(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// One picture drawn into a DIB of the bounds' size, with its drawing log.
class Picture {
 public:
  // The whole picture is made here. The log is attached before DrawBarGraph so that it catches the
  // first call, and detached afterwards because the callback holds this and later pixel reads
  // should not depend on it. The context stays alive for Pixel until the destructor deletes it.
  Picture(const BarGraphView& view, int width = 100, int height = 200) {
    dc_ = CreateDIBContext(width, height);
    SetDrawingLog(dc_, [this](const std::string& line) { log_.push_back(json::parse(line)); });
    DrawBarGraph(dc_, RECT{0, 0, width, height}, view);
    SetDrawingLog(dc_, {});
  }
  ~Picture() { DeleteDC(dc_); }
  // The object owns dc_, so a copy would delete the same context twice.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  COLORREF Pixel(int x, int y) const { return GetPixel(dc_, x, y); }
  const std::vector<json>& Log() const { return log_; }

  // An empty color accepts every entry of the operation. An entry without a "color" key is
  // compared by its "pen", which is how a Line is found by colour. The results keep drawing order,
  // so callers can use [0] and back() to check what came first or last.
  std::vector<json> Ops(const std::string& op, const std::string& color = {}) const {
    std::vector<json> out;
    for (const json& line : log_) {
      if (line["op"] != op) continue;
      if (!color.empty() && line.value("color", line.value("pen", "")) != color) continue;
      out.push_back(line);
    }
    return out;
  }
  // The rectangles text was drawn in.
  std::vector<std::vector<int>> TextRects(const std::string& text) const {
    std::vector<std::vector<int>> out;
    for (const json& line : Ops("DrawText")) {
      if (line["text"] == text) out.push_back(line["rect"].get<std::vector<int>>());
    }
    return out;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const json& line : Ops("DrawText")) out.push_back(line["text"]);
    return out;
  }

 private:
  HDC dc_ = nullptr;
  std::vector<json> log_;
};

// The flag counts as much as the number: with value1Set false there is no green fill and no
// number, as the fresh control shows.
BarGraphView WithValue1(double v) {
  BarGraphView view;
  view.value1 = v;
  view.value1Set = true;
  return view;
}

TEST(BarGraphLayout, RectanglesOfA100By200Control) {
  // Content as the panel yields it for bounds (0, 0, 100, 200).
  const BarGraphLayout g = ComputeBarGraphLayout(RECT{4, 36, 96, 196});
  // The bar starts 48 to the right of the content's left edge (4 + 48 = 52), 32 below its top (36
  // + 32 = 68) and ends 32 above its bottom (196 - 32 = 164), which leaves a height of 96. The 48
  // columns on the left hold the scale labels, and the 32 rows underneath hold the two number
  // boxes of 16 each.
  EXPECT_EQ(R(g.bar), (std::vector<int>{52, 68, 92, 164}));
  EXPECT_EQ(g.h, 96);
  EXPECT_EQ(R(g.maxLabel), (std::vector<int>{4, 68, 52, 84}));
  EXPECT_EQ(R(g.unitsLabel), (std::vector<int>{4, 84, 52, 100}));
  EXPECT_TRUE(g.hasMiddleLabel);
  // Centred on the middle of the bar: 68 + 96 / 2 = 116, with 8 rows on either side.
  EXPECT_EQ(R(g.middleLabel), (std::vector<int>{4, 108, 52, 124}));
  EXPECT_EQ(R(g.minLabel), (std::vector<int>{4, 148, 52, 164}));
  EXPECT_EQ(R(g.value1Box), (std::vector<int>{44, 164, 92, 180}));
  EXPECT_EQ(R(g.value2Box), (std::vector<int>{44, 180, 92, 196}));
}

TEST(BarGraphLayout, MiddleLabelFromAContentHeightOf160) {
  EXPECT_FALSE(ComputeBarGraphLayout(RECT{4, 36, 96, 195}).hasMiddleLabel);  // 159
  EXPECT_TRUE(ComputeBarGraphLayout(RECT{4, 36, 96, 196}).hasMiddleLabel);   // 160
}

TEST(BarGraphLayout, EdgesSaturateForBoundsAtTheEndOfTheRange) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  // Adding 48 to a left edge of kMax - 10 would overflow an int, so it has to stop at kMax. The
  // right edge is expected at kMax too, not 4 short of it as the content's right edge would
  // suggest. Vertically a height of 64 is used up by the 32 above and the 32 below the bar, which
  // leaves h at 0.
  const BarGraphLayout g = ComputeBarGraphLayout(RECT{kMax - 10, kMin, kMax, kMin + 64});
  EXPECT_EQ(g.bar.left, kMax);
  EXPECT_EQ(g.bar.right, kMax);
  EXPECT_EQ(g.h, 0);
  EXPECT_EQ(g.value2Box.bottom, kMin + 64);
}

// The expected level is not limited to 0..h: 150 on a 0..100 scale with h = 96 gives 144. Keeping
// the picture inside the bar is left to the drawing, which the fill cases below check.
struct LevelCase {
  double v, min, max;
  int h;
  int level;
};

class BarGraphLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(BarGraphLevelTest, TruncatesAndSaturates) {
  const LevelCase c = GetParam();
  EXPECT_EQ(BarGraphLevel(c.v, c.min, c.max, c.h), c.level)
      << "v=" << c.v << " min=" << c.min << " max=" << c.max << " h=" << c.h;
}

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// The level is (v - min) / (max - min) * h, cut to an int. For -5 that is -0.05 * 96 = -4.8, hence
// -4. With reversed limits both differences are negative: (50 - 100) / (0 - 100) = 0.5, hence 48.
// A finite quotient can saturate as well: 1e308 / 1e300 * 96 = 9.6e9, which is beyond an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarGraphLevelTest,
    ::testing::Values(
        LevelCase{50, 0, 100, 96, 48}, LevelCase{150, 0, 100, 96, 144},
        LevelCase{-5, 0, 100, 96, -4},         // truncated toward zero, not floored
        LevelCase{80, 0, 100, 200, 160}, LevelCase{100, 0, 100, 96, 96},
        LevelCase{50, 100, 0, 96, 48},         // reversed limits still scale from min
        // max == min: the quotient is ±inf or NaN and saturates (NaN as 0).
        LevelCase{60, 50, 50, 96, kIntMax}, LevelCase{40, 50, 50, 96, kIntMin},
        LevelCase{50, 50, 50, 96, 0}, LevelCase{50, 50, 50, 0, 0},
        LevelCase{kNaN, 0, 100, 96, 0}, LevelCase{50, kNaN, 100, 96, 0},
        LevelCase{kInf, 0, 100, 96, kIntMax}, LevelCase{-kInf, 0, 100, 96, kIntMin},
        LevelCase{kInf, 0, kInf, 96, 0},       // inf / inf
        LevelCase{1e308, -1e308, 1e308, 96, 0},  // the range itself overflows: NaN
        LevelCase{1e308, 0, 1e300, 96, kIntMax}, LevelCase{-1e308, 0, 1e-300, 96, kIntMin}));

TEST(BarGraphPicture, FreshControlShowsEmptyBarAndScale) {
  const Picture p(BarGraphView{});
  const auto black = p.Ops("FillRect", "0x00000000");
  // Other parts of the picture may be filled black as well, so the bar's rectangle is searched for
  // among the black fills instead of being expected at a fixed index.
  bool barFilled = false;
  for (const json& f : black) barFilled |= f["rect"] == json({52, 68, 92, 164});
  EXPECT_TRUE(barFilled);
  EXPECT_TRUE(p.Ops("FillRect", "0x0000FF00").empty());
  EXPECT_TRUE(p.Ops("FillRect", "0x000000FF").empty());
  EXPECT_TRUE(p.Ops("Line").empty());
  // Scale labels only: no value numbers, no units.
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"", "", "100.00", "0.0000", "50.000"}));
  EXPECT_EQ(p.Pixel(60, 163), 0x00000000u);  // empty fill column
}

TEST(BarGraphPicture, Value1At50FillsTheLowerHalfAndPrintsIt) {
  const Picture p(WithValue1(50));
  // One green fill is expected, and the size is asserted first because green[0] would be invalid
  // on an empty list.
  const auto green = p.Ops("FillRect", "0x0000FF00");
  ASSERT_EQ(green.size(), 1u);
  // Level 48 of 96 puts the top at 164 - 48 = 116. The fill takes columns 60 to 75 of the bar. The
  // right and bottom edges are exclusive, so the last filled pixel is (75, 163).
  EXPECT_EQ(green[0]["rect"], json({60, 116, 76, 164}));
  EXPECT_EQ(p.TextRects("100.00"), (std::vector<std::vector<int>>{{4, 68, 52, 84}}));
  EXPECT_EQ(p.TextRects("0.0000"), (std::vector<std::vector<int>>{{4, 148, 52, 164}}));
  // The middle label and Value1's number both read "50.000".
  EXPECT_EQ(p.TextRects("50.000"),
            (std::vector<std::vector<int>>{{4, 108, 52, 124}, {44, 164, 92, 180}}));
  ASSERT_FALSE(p.Ops("DrawText").empty());
  // The scale labels are drawn before the value's number, and this view has no units, so the last
  // text is Value1's number.
  const json number = p.Ops("DrawText").back();
  EXPECT_EQ(number["color"], "0x0000FF00");
  EXPECT_EQ(number["background"], "0x00000000");
  // Pixels: green from row 116 down, black above; the columns beside stay black.
  EXPECT_EQ(p.Pixel(60, 116), 0x0000FF00u);
  EXPECT_EQ(p.Pixel(75, 163), 0x0000FF00u);
  EXPECT_EQ(p.Pixel(60, 115), 0x00000000u);
  EXPECT_EQ(p.Pixel(76, 140), 0x00000000u);
  EXPECT_EQ(p.Pixel(59, 140), 0x00000000u);
}

// The fill height for value1, with the given limits, on the 96-pixel bar.
struct FillCase {
  const char* name;
  double v, min, max;
  // Rows counted up from the bar's bottom edge at 164, after clamping to 0..96.
  int fillHeight;
};

class BarGraphFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(BarGraphFillTest, ClampsToTheBar) {
  const FillCase c = GetParam();
  BarGraphView view = WithValue1(c.v);
  view.minCalibration = c.min;
  view.maxCalibration = c.max;
  const Picture p(view);
  const auto green = p.Ops("FillRect", "0x0000FF00");
  // A height of 0 still logs a fill, with top and bottom both at 164, so the count is 1 even for
  // values below the range or NaN.
  ASSERT_EQ(green.size(), 1u);
  EXPECT_EQ(green[0]["rect"], json({60, 164 - c.fillHeight, 76, 164}));
}

// These repeat the level cases through the drawing: 150 has level 144 and is clamped to 96, -5 has
// level -4 and is clamped to 0. Reversed gives (25 - 100) / (0 - 100) * 96 = 72. The names become
// part of the test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarGraphFillTest,
    ::testing::Values(FillCase{"Above", 150, 0, 100, 96}, FillCase{"Below", -5, 0, 100, 0},
                      FillCase{"Reversed", 25, 100, 0, 72},
                      FillCase{"EqualLimitsAbove", 60, 50, 50, 96},
                      FillCase{"EqualLimitsBelow", 40, 50, 50, 0},
                      FillCase{"EqualLimitsAt", 50, 50, 50, 0}, FillCase{"NaN", kNaN, 0, 100, 0},
                      FillCase{"PlusInf", kInf, 0, 100, 96},
                      FillCase{"MinusInf", -kInf, 0, 100, 0},
                      FillCase{"Huge", 1e308, 0, 100, 96}, FillCase{"MinusHuge", -1e308, 0, 100, 0},
                      FillCase{"HugeRange", 1e308, -1e308, 1e308, 0},
                      FillCase{"NaNLimit", 50, kNaN, 100, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BarGraphPicture, TickOnTheTopRowAtMaxCalibration) {
  BarGraphView view;
  view.value2 = 100;
  view.value2Set = true;
  const Picture p(view);
  const auto lines = p.Ops("Line", "0x00FFFFFF");
  ASSERT_EQ(lines.size(), 1u);
  // The tick has columns 76 to 83, between the fill and the alarm zones. At the maximum the level
  // is 96, so the row is 164 - 96 = 68, the first row of the bar.
  EXPECT_EQ(lines[0]["from"], json({76, 68}));
  EXPECT_EQ(lines[0]["to"], json({84, 68}));
  EXPECT_EQ(p.Pixel(76, 68), 0x00FFFFFFu);
  EXPECT_EQ(p.Pixel(83, 68), 0x00FFFFFFu);
  EXPECT_EQ(p.Pixel(84, 68), 0x00000000u);  // end point not drawn
  EXPECT_EQ(p.Pixel(76, 69), 0x00000000u);
  // Value2's number: black on white in the second box.
  ASSERT_EQ(p.TextRects("100.00").size(), 2u);
  // The maximum's scale label has the same text and is drawn earlier, so Value2's number is the
  // last match.
  EXPECT_EQ(p.TextRects("100.00").back(), (std::vector<int>{44, 180, 92, 196}));
  EXPECT_EQ(p.Ops("DrawText").back()["background"], "0x00FFFFFF");
}

TEST(BarGraphPicture, NoTickAboveTheRangeButTheNumberStays) {
  BarGraphView view;
  // The level of 100.001 would be truncated to 96 and the number is printed as "100.00", so
  // neither can tell it from the maximum. The tick is withheld because the range test uses the
  // value itself.
  view.value2 = 100.001;
  view.value2Set = true;
  const Picture p(view);
  EXPECT_TRUE(p.Ops("Line").empty());
  EXPECT_EQ(p.TextRects("100.00").size(), 2u);  // scale label and Value2's number
}

TEST(BarGraphPicture, AlarmZonesOnA200PixelBar) {
  // Bounds 304 high: content (4, 36, 96, 300), bar (52, 68, 92, 268).
  BarGraphView view;
  view.highAlarm = 80;
  view.highAlarmSet = true;
  view.lowAlarm = 20;
  view.lowAlarmSet = true;
  const Picture p(view, 100, 304);
  const auto red = p.Ops("FillRect", "0x000000FF");
  ASSERT_EQ(red.size(), 2u);
  // Level 160 of 200 puts the boundary at 268 - 160 = 108, and the zone runs from the bar's top
  // down to it. For the low alarm the level is 40, so the zone runs from 268 - 40 = 228 to the
  // bottom. The zones use columns 84 to 91.
  EXPECT_EQ(red[0]["rect"], json({84, 68, 92, 108}));   // high: above 80
  EXPECT_EQ(red[1]["rect"], json({84, 228, 92, 268}));  // low: below 20
  EXPECT_EQ(p.Pixel(84, 107), 0x000000FFu);
  EXPECT_EQ(p.Pixel(91, 68), 0x000000FFu);
  EXPECT_EQ(p.Pixel(84, 108), 0x00000000u);
  EXPECT_EQ(p.Pixel(83, 80), 0x00000000u);  // the tick column stays black
}

// Which of tick and zones are drawn for limits and values at the edges.
struct MarkCase {
  const char* name;
  double min, max, v;
  bool drawn;
};

class BarGraphMarksTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(BarGraphMarksTest, RangeTestAndPosition) {
  const MarkCase c = GetParam();
  BarGraphView view;
  view.minCalibration = c.min;
  view.maxCalibration = c.max;
  // One value drives the tick and both alarm marks, so each case sends the same number through all
  // three.
  view.value2 = view.highAlarm = view.lowAlarm = c.v;
  view.value2Set = view.highAlarmSet = view.lowAlarmSet = true;
  const Picture p(view);
  const auto lines = p.Ops("Line");
  ASSERT_EQ(lines.size(), c.drawn ? 1u : 0u);
  if (c.drawn) {
    const int y = lines[0]["from"][1];
    EXPECT_GE(y, 68);
    // The bound includes 164, the bar's exclusive bottom edge, because a mark at level 0 lies at
    // 164 - 0.
    EXPECT_LE(y, 164);
  }
  // The zones are checked for staying inside the bar, not counted; the tick's count is what
  // c.drawn decides.
  for (const json& f : p.Ops("FillRect", "0x000000FF")) {
    const auto r = f["rect"].get<std::vector<int>>();
    EXPECT_GE(r[1], 68);
    EXPECT_LE(r[3], 164);
  }
}

// A mark needs min <= v <= max. Reversed limits fail this for 50 (100 <= 50 is false), and so does
// any comparison with NaN. EqualLimitsAtBoth and HugeRange pass it although their quotients are 0
// / 0 and inf / inf, so the position must be bounded separately.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarGraphMarksTest,
    ::testing::Values(MarkCase{"InRange", 0, 100, 50, true}, MarkCase{"AtMin", 0, 100, 0, true},
                      MarkCase{"Reversed", 100, 0, 50, false},
                      MarkCase{"EqualLimitsAtBoth", 50, 50, 50, true},
                      MarkCase{"EqualLimitsAbove", 50, 50, 51, false},
                      MarkCase{"NaN", 0, 100, kNaN, false},
                      MarkCase{"Inf", 0, 100, kInf, false},
                      MarkCase{"InfiniteMax", 0, kInf, 1e308, true},
                      MarkCase{"OverflowingScale", 0, 1.7e308, 1.7e308, true},
                      MarkCase{"HugeRange", -1e308, 1e308, 1e308, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BarGraphPicture, OverflowingScaleKeepsTheTickOnTheTopRow) {
  // (max − min) × h overflows to infinity for a value at max: the mark
  // still belongs on the top row.
  BarGraphView view;
  view.maxCalibration = 1.7e308;
  view.value2 = 1.7e308;
  view.value2Set = true;
  const Picture p(view);
  const auto lines = p.Ops("Line");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["from"], json({76, 68}));
}

TEST(BarGraphPicture, MiddleLabelEdge159And160) {
  // Bounds 199 high give a content height of 159, 200 give 160.
  EXPECT_TRUE(Picture(BarGraphView{}, 100, 199).TextRects("50.000").empty());
  EXPECT_EQ(Picture(BarGraphView{}, 100, 200).TextRects("50.000"),
            (std::vector<std::vector<int>>{{4, 108, 52, 124}}));
}

TEST(BarGraphPicture, UnitsAndNumbersAreCutToSixCharacters) {
  // The cut works on characters and does not round or switch notation: 1234567 is shown as
  // "123456", just as "kPa abs." becomes "kPa ab".
  BarGraphView view = WithValue1(1234567.0);
  view.units = u"kPa abs.";
  const Picture p(view);
  EXPECT_EQ(p.TextRects("kPa ab"), (std::vector<std::vector<int>>{{4, 84, 52, 100}}));
  EXPECT_EQ(p.TextRects("123456"), (std::vector<std::vector<int>>{{44, 164, 92, 180}}));
  ASSERT_FALSE(p.Ops("DrawText").empty());
  // Units are drawn after the value numbers, so they are the last text when present.
  const json units = p.Ops("DrawText").back();
  EXPECT_EQ(units["color"], "0x00FF0000");
  EXPECT_EQ(units["background"], "transparent");
  EXPECT_EQ(units["format"], 0x26);  // right, vertically centred, one line
}

TEST(BarGraphPicture, ShortUnitsAreShownWhole) {
  BarGraphView view;
  view.units = u"%";
  EXPECT_EQ(Picture(view).TextRects("%").size(), 1u);
}

}  // namespace
}  // namespace kiv::bargraph

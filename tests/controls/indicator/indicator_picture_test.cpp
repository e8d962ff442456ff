// The indicator's picture: which indicator is shown, the state switches,
// the lamp and the panel with the label's lines in their boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/indicator/indicator_draw.h"
#include "tests/core/canvas.h"

namespace kiv {
namespace {

using test::Canvas;
using test::Corners;

// These tests hand an IndicatorView to the choosing and drawing code and compare what comes back:
// the chosen index, label and colours, the two label lines, or the operations and pixels a Canvas
// recorded. The view comes from FiveIndicators with every indicator off, and a test then changes
// just the fields it is about. The drawing tests paint into a 120 by 100 canvas with bounds of the
// same size, so the expected boxes and sample points are plain canvas coordinates. Colours are
// COLORREFs, with red in the lowest byte.
constexpr COLORREF kRed = 0x000000FF;
constexpr COLORREF kGreen = 0x0000FF00;
constexpr COLORREF kYellow = 0x0000FFFF;
// The foreground expected when no indicator is active. No entry of FiveIndicators uses it, so a
// match cannot come from one of the entries.
constexpr COLORREF kGrey = 0x007F7F7F;

// The five back colours all differ, so a colour alone tells which indicator was picked. The
// foreground is the same yellow throughout.
IndicatorView FiveIndicators() {
  IndicatorView view;
  view.deviceName = u"Pump 3";
  const std::u16string_view labels[] = {u"One", u"Two", u"Three", u"Four", u"Five"};
  const COLORREF backs[] = {kRed, kGreen, 0x00FF0000, 0x00FFFF00, 0x00FF00FF};
  for (int i = 0; i < kIndicatorCount; ++i) {
    view.indicators[std::size_t(i)] = IndicatorEntry{labels[i], false, backs[i], kYellow};
  }
  return view;
}

// The active indicator with the lowest index is shown: with {1, 3} switched on the choice is 1 and
// its green. Turning backColorState off changes only the back colour to black; the index, label
// and foreground still come from the active entry.
TEST(IndicatorChoice, FirstActiveWins) {
  const struct {
    const char* name;
    std::vector<int> active;  // 0-based
    bool backColorState;
    // 0-based like `active`; nullopt stands for no active indicator.
    std::optional<int> shown;
    COLORREF back;
    COLORREF fore;
  } cases[] = {
      {"none active", {}, true, std::nullopt, 0x00000000, kGrey},
      {"2 and 4: the lower wins", {1, 3}, true, 1, kGreen, kYellow},
      {"4 alone", {3}, true, 3, 0x00FFFF00, kYellow},
      {"all five", {0, 1, 2, 3, 4}, true, 0, kRed, kYellow},
      {"no back colour state: black", {0}, false, 0, 0x00000000, kYellow},
      {"no back colour state, none active", {}, false, std::nullopt, 0x00000000, kGrey},
  };
  for (const auto& c : cases) {
    IndicatorView view = FiveIndicators();
    for (int i : c.active) view.indicators[std::size_t(i)].activated = true;
    view.backColorState = c.backColorState;
    const IndicatorChoice choice = ChooseIndicator(view);
    EXPECT_EQ(choice.active, c.shown) << c.name;
    EXPECT_EQ(choice.backColor, c.back) << c.name;
    EXPECT_EQ(choice.foreColor, c.fore) << c.name;
    // Without an active indicator there is no entry to compare the label with, and dereferencing
    // `shown` would be undefined.
    if (c.shown) {
      EXPECT_EQ(choice.label, view.indicators[std::size_t(*c.shown)].label) << c.name;
    }
  }
}

TEST(IndicatorLabel, SplitsAtTheFirstLineFeed) {
  const struct {
    std::u16string_view label;
    std::u16string_view line1;
    std::u16string_view line2;
  } cases[] = {
      {u"Pump\r\nRunning", u"Pump", u"Running"},
      {u"A\nB\nC", u"A", u"BC"},
      {u"Single", u"Single", u""},
      {u"\r\r", u"", u""},
      {u"\nB", u"", u"B"},
      {u"A\n", u"A", u""},
  };
  for (const auto& c : cases) {
    const LabelLines lines = SplitLabel(c.label);
    EXPECT_EQ(lines.line1(), c.line1);
    EXPECT_EQ(lines.line2(), c.line2);
  }
  // A label longer than any box can show keeps what can show of each line.
  std::u16string huge(100000, u'x');
  huge += u"\r\nyy\n";
  huge += std::u16string(100000, u'z');
  const LabelLines lines = SplitLabel(huge);
  EXPECT_EQ(lines.line1(), std::u16string(kLabelLineCapacity, u'x'));
  // The line feed after "yy" takes up no room: the two y's plus kLabelLineCapacity - 2 z's fill
  // the line exactly.
  EXPECT_EQ(lines.line2(), u"yy" + std::u16string(kLabelLineCapacity - 2, u'z'));
}

// The texts after the panel's two title lines, with their boxes.
std::vector<nlohmann::json> LabelTexts(const Canvas& canvas) {
  std::vector<nlohmann::json> texts = canvas.Ops("DrawText");
  EXPECT_GE(texts.size(), 2u);
  // EXPECT_GE reports a short list but does not stop, so the min keeps the erase within the vector
  // when fewer than two texts were drawn.
  texts.erase(texts.begin(), texts.begin() + std::min<std::size_t>(2, texts.size()));
  return texts;
}

// Type 0 draws both lines in boxes 16 high, 52 to 68 and 68 to 84. Types 2 and 3 draw only the
// first line, in one box 32 high, and types 1 and 7 draw only the first line in the upper small
// box. An empty second line causes no DrawText at all, as "Single" shows.
TEST(IndicatorPanel, LabelLinesAndBoxesByFontType) {
  const struct {
    int fontType;
    std::u16string_view label;
    std::vector<std::pair<std::string, std::vector<LONG>>> expected;
  } cases[] = {
      {0, u"Pump\r\nRunning", {{"Pump", {5, 52, 115, 68}}, {"Running", {5, 68, 115, 84}}}},
      {1, u"Pump\r\nRunning", {{"Pump", {5, 52, 115, 68}}}},
      {2, u"Pump\r\nRunning", {{"Pump", {5, 52, 115, 84}}}},
      {3, u"Pump\r\nRunning", {{"Pump", {5, 52, 115, 84}}}},
      {7, u"Pump\r\nRunning", {{"Pump", {5, 52, 115, 68}}}},
      {0, u"A\nB\nC", {{"A", {5, 52, 115, 68}}, {"BC", {5, 68, 115, 84}}}},
      {0, u"Single", {{"Single", {5, 52, 115, 68}}}},
  };
  for (const auto& c : cases) {
    IndicatorView view = FiveIndicators();
    view.fontType = c.fontType;
    view.indicators[0].label = c.label;
    view.indicators[0].activated = true;
    Canvas canvas(120, 100);
    DrawIndicatorPicture(view, canvas.dc(), RECT{0, 0, 120, 100});
    const std::vector<nlohmann::json> texts = LabelTexts(canvas);
    // This has to be an ASSERT, because the loop below indexes `expected` by the number of drawn
    // texts.
    ASSERT_EQ(texts.size(), c.expected.size()) << "font type " << c.fontType;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i]["text"], c.expected[i].first) << "font type " << c.fontType;
      EXPECT_EQ(texts[i]["rect"].get<std::vector<LONG>>(), c.expected[i].second)
          << "font type " << c.fontType;
      EXPECT_EQ(texts[i]["format"], 0x24);  // left, vertically centred, one line
      EXPECT_EQ(texts[i]["color"], "0x0000FFFF");
      EXPECT_EQ(texts[i]["background"], "transparent");
    }
  }
}

// The two switches work separately: backColorState decides the body colour and leaves the label
// alone, while foreColorState removes the label and leaves the body colour alone.
TEST(IndicatorPanel, BodyFollowsTheActiveIndicatorAndTheSwitches) {
  const struct {
    const char* name;
    bool activate;
    bool backColorState;
    bool foreColorState;
    COLORREF body;
    // The active label is "One", which has no line feed, so a visible label counts as one text.
    std::size_t labels;
  } cases[] = {
      {"none active: black body, no label", false, true, true, 0x00000000, 0},
      {"active: red body and label", true, true, true, kRed, 1},
      {"back colour state off: black body, label stays", true, false, true, 0x00000000, 1},
      {"fore colour state off: no label", true, true, false, kRed, 0},
  };
  for (const auto& c : cases) {
    IndicatorView view = FiveIndicators();
    view.indicators[0].activated = c.activate;
    view.backColorState = c.backColorState;
    view.foreColorState = c.foreColorState;
    Canvas canvas(120, 100);
    DrawIndicatorPicture(view, canvas.dc(), RECT{0, 0, 120, 100});
    // Row 90 lies below the label boxes, which end at 84, so no label pixel can cover the sampled
    // body.
    EXPECT_EQ(canvas.at(60, 90), c.body) << c.name;
    EXPECT_EQ(LabelTexts(canvas).size(), c.labels) << c.name;
    EXPECT_EQ(canvas.Texts().at(0), "Pump 3") << c.name;  // the title is always there
  }
}

TEST(IndicatorPanel, AnyStyleButOneIsThePanel) {
  for (const int style : {0, 2, -1, 32767}) {
    IndicatorView view = FiveIndicators();
    view.indicatorStyle = style;
    Canvas canvas(120, 100);
    DrawIndicatorPicture(view, canvas.dc(), RECT{0, 0, 120, 100});
    EXPECT_EQ(canvas.Ops("RoundRect").size(), 2u) << style;  // outline and title band
    // Rectangle is the one operation the lamp draws with, so its absence shows that the lamp was
    // not chosen.
    EXPECT_TRUE(canvas.Ops("Rectangle").empty()) << style;
  }
}

TEST(IndicatorLamp, OneRectangleOverTheBounds) {
  const struct {
    const char* name;
    bool activate;
    bool backColorState;
    COLORREF fill;
    COLORREF outline;
  } cases[] = {
      {"none active: black, outlined grey", false, true, 0x00000000, kGrey},
      {"active: red, outlined yellow", true, true, kRed, kYellow},
      {"back colour state off: black fill", true, false, 0x00000000, kYellow},
  };
  for (const auto& c : cases) {
    IndicatorView view = FiveIndicators();
    view.indicatorStyle = kLampStyle;
    view.selected = true;  // the lamp has no selection frame
    view.indicators[0].activated = c.activate;
    view.backColorState = c.backColorState;
    Canvas canvas(120, 100);
    DrawIndicatorPicture(view, canvas.dc(), RECT{0, 0, 120, 100});
    // Comparing the whole list of operations also rules out a title, a label and a selection
    // frame.
    EXPECT_EQ(canvas.OpNames(), std::vector<std::string>{"Rectangle"}) << c.name;
    EXPECT_EQ(canvas.at(0, 0), c.outline) << c.name;
    // GDI leaves out the right and bottom edge of a rectangle, so bounds of 120 by 100 end at
    // pixel (119, 99).
    EXPECT_EQ(canvas.at(119, 99), c.outline) << c.name;
    EXPECT_EQ(canvas.at(60, 50), c.fill) << c.name;
  }
}

// With foreColorState off the lamp brings no pen of its own, so the outline takes whatever pen the
// caller has selected. The fill still follows the active indicator.
TEST(IndicatorLamp, WithoutForeColorStateTheCurrentPenOutlines) {
  IndicatorView view = FiveIndicators();
  view.indicatorStyle = kLampStyle;
  view.foreColorState = false;
  view.indicators[1].activated = true;
  Canvas canvas(120, 100);
  // Magenta is neither the yellow of the entries nor the idle grey, so an outline in this colour
  // can only come from the selected pen.
  const HPEN magenta = CreatePen(PS_SOLID, 1, 0x00FF00FF);
  const HGDIOBJ previous = SelectObject(canvas.dc(), magenta);
  DrawIndicatorPicture(view, canvas.dc(), RECT{0, 0, 120, 100});
  EXPECT_EQ(canvas.Ops("Rectangle").at(0)["pen"], "0x00FF00FF");
  EXPECT_EQ(canvas.at(0, 50), 0x00FF00FFu);
  EXPECT_EQ(canvas.at(60, 50), kGreen);
  // The context's own pen is still selected afterwards.
  EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_PEN), magenta);
  // The old pen goes back first, because a pen must not be deleted while it is selected into a
  // context.
  SelectObject(canvas.dc(), previous);
  DeleteObject(magenta);
}

}  // namespace
}  // namespace kiv

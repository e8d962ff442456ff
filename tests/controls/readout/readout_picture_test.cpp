// The readout's picture in a 100 x 120 context: which texts go into which
// boxes, and what the pixels show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/readout/readout_draw.h"
#include "tests/core/canvas.h"

namespace kiv {
namespace {

using test::Canvas;

// The panel draws its two title lines first; everything after them is the
// readout's own.
std::vector<nlohmann::json> ReadoutTexts(const Canvas& canvas) {
  // A non-void function cannot use ASSERT, so a short log is only recorded as a failure and
  // execution goes on. The erase is therefore clamped to the texts that exist.
  std::vector<nlohmann::json> texts = canvas.Ops("DrawText");
  EXPECT_GE(texts.size(), 2u);
  texts.erase(texts.begin(), texts.begin() + std::min<std::size_t>(2, texts.size()));
  return texts;
}

// Each case is drawn into a context of its own width and a fixed height of 120. An empty expected
// list means that nothing but the panel's title is written.
struct TextCase {
  const char* name;
  ReadoutView view;
  int width;
  // The texts after the title, with their boxes, in drawing order.
  std::vector<std::pair<std::string, std::vector<LONG>>> expected;
};

// The value and its set flag go together: tests that leave the flag alone expect no Value1 text,
// whatever the number is.
ReadoutView Value1(double v, int fontType, int decimals) {
  ReadoutView view;
  view.value1 = v;
  view.value1Set = true;
  view.fontType = fontType;
  view.decimalPlaces = decimals;
  return view;
}

// The view is taken by value and returned, so these helpers nest and a case can be built in one
// expression.
ReadoutView WithValue2(ReadoutView view, double v) {
  view.value2 = v;
  view.value2Set = true;
  return view;
}

// Callers pass string literals, which live for the whole program, so the characters stay valid for
// as long as the view is used.
ReadoutView WithUnits(ReadoutView view, std::u16string_view units) {
  view.units = units;
  return view;
}

// The content is 92 pixels wide at a width of 100. Cells of 16 pixels give Value1 5 characters and
// cells of 8 give 11, so 12345.678 with 2 decimals is cut to "12345". Decimal places apply to both
// values: with 1 decimal the pair prints as "1.0" and "2.5".
TEST(ReadoutPicture, TextsAndBoxes) {
  const TextCase cases[] = {
      {"nothing written shows no text", ReadoutView{}, 100, {}},
      {"font type 3 holds 5 characters", Value1(3.14159, 3, 2), 100, {{"3.14", {4, 52, 96, 84}}}},
      {"too long is cut, not rounded", Value1(12345.678, 3, 2), 100, {{"12345", {4, 52, 96, 84}}}},
      {"font type 0 holds 11 characters", Value1(3.14159265358979, 0, 12), 100,
       {{"3.141592653", {4, 52, 96, 68}}}},
      {"font type 2 is tall with narrow cells", Value1(3.14159265358979, 2, 12), 100,
       {{"3.141592653", {4, 52, 96, 84}}}},
      {"value2 in 8 cells, black on white", WithValue2(Value1(1, 3, 1), 2.5), 100,
       {{"1.0", {4, 52, 96, 84}}, {"2.5", {20, 100, 84, 116}}}},
      {"value2 alone", WithValue2(ReadoutView{}, -5), 100, {{"-5", {20, 100, 84, 116}}}},
      {"units alone", WithUnits(ReadoutView{}, u"mA"), 100, {{"mA", {24, 100, 88, 116}}}},
      {"units squeezed out by value2", WithUnits(WithValue2(ReadoutView{}, 7), u"mA"), 100,
       {{"7", {20, 100, 84, 116}}}},
      {"kilopascal cut to 9 does not fit 8 cells", WithUnits(ReadoutView{}, u"kilopascal"), 100, {}},
      {"200-pixel content: 12 and 9 cells", WithUnits(WithValue2(ReadoutView{}, 7), u"mA"), 208,
       {{"7", {20, 100, 116, 116}}, {"mA", {124, 100, 196, 116}}}},
      {"200-pixel content still cuts to 9 and needs a spare cell",
       WithUnits(ReadoutView{}, u"kilopascal"), 208, {}},
      {"negative decimals print none", Value1(2.75, 3, -1), 100, {{"3", {4, 52, 96, 84}}}},
  };
  for (const TextCase& c : cases) {
    Canvas canvas(c.width, 120);
    DrawReadoutPicture(c.view, canvas.dc(), RECT{0, 0, c.width, 120});
    const std::vector<nlohmann::json> texts = ReadoutTexts(canvas);
    // This must stop the test on a mismatch, because the loop below indexes expected with
    // positions taken from texts.
    ASSERT_EQ(texts.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i]["text"], c.expected[i].first) << c.name;
      EXPECT_EQ(texts[i]["rect"].get<std::vector<LONG>>(), c.expected[i].second) << c.name;
      EXPECT_EQ(texts[i]["format"], 0x26) << c.name;  // right, vertically centred, one line
    }
  }
}

TEST(ReadoutPicture, ColoursAndFonts) {
  // The context is 208 wide because at 100 Value2 would squeeze the units out and only two texts
  // would be drawn.
  ReadoutView view = WithUnits(WithValue2(Value1(42, 3, 0), 1), u"V");
  Canvas canvas(208, 120);
  DrawReadoutPicture(view, canvas.dc(), RECT{0, 0, 208, 120});
  const std::vector<nlohmann::json> texts = ReadoutTexts(canvas);
  // The order is Value1, Value2, units; the indexes below rely on it.
  ASSERT_EQ(texts.size(), 3u);
  // Value1: black on the cyan body, in its own font type.
  EXPECT_EQ(texts[0]["color"], "0x00000000");
  // Value1 and the units let the cyan body show through, while Value2 brings its own white
  // background.
  EXPECT_EQ(texts[0]["background"], "transparent");
  EXPECT_EQ(texts[0]["font"]["height"], 32);
  EXPECT_EQ(texts[0]["font"]["width"], 16);
  EXPECT_EQ(texts[0]["font"]["weight"], 700);
  // Value2: black on white, small font.
  EXPECT_EQ(texts[1]["color"], "0x00000000");
  EXPECT_EQ(texts[1]["background"], "0x00FFFFFF");
  EXPECT_EQ(texts[1]["font"]["height"], 16);
  // Units: blue, small font.
  EXPECT_EQ(texts[2]["color"], "0x00FF0000");
  EXPECT_EQ(texts[2]["background"], "transparent");
  EXPECT_EQ(texts[2]["font"]["height"], 16);

  // The Value2 box is white where no glyph is; the body around it is cyan.
  EXPECT_EQ(canvas.at(21, 101), 0x00FFFFFFu);
  // The point (12, 90) lies below Value1's box, which ends at row 84, and above and left of the
  // Value2 box at (20, 100). The cyan is written in COLORREF order, blue byte first.
  EXPECT_EQ(canvas.at(12, 90), 0x00FFFF00u);
}

// Row 60 is far from the corners, so these pixels measure only the left side of the frame: columns
// 0 and 1 are white, and column 2 is not.
TEST(ReadoutPicture, SelectedDrawsTheWhiteFrame) {
  ReadoutView view;
  view.selected = true;
  Canvas canvas(100, 120);
  DrawReadoutPicture(view, canvas.dc(), RECT{0, 0, 100, 120});
  EXPECT_EQ(canvas.at(0, 60), 0x00FFFFFFu);
  EXPECT_EQ(canvas.at(1, 60), 0x00FFFFFFu);
  EXPECT_EQ(canvas.at(2, 60), 0x00000000u);
}

TEST(ReadoutPicture, HugeDecimalsAndNonFiniteValuesStayInTheirBox) {
  // The last two are NaN and infinity. With 32767 decimals the finite values would print over
  // 33000 characters, so the cut to the box has to hold for very long text too.
  const double values[] = {1e308, -1e308, 0.0 / 0.0, 1.0 / 0.0};
  for (const double v : values) {
    ReadoutView view = WithValue2(Value1(v, 0, 32767), v);
    Canvas canvas(100, 120);
    DrawReadoutPicture(view, canvas.dc(), RECT{0, 0, 100, 120});
    const std::vector<nlohmann::json> texts = ReadoutTexts(canvas);
    ASSERT_EQ(texts.size(), 2u);
    // Only the length is checked, 11 cells for Value1 in font type 0 and 8 for Value2, since the
    // spelling of non-finite numbers is not fixed here.
    EXPECT_LE(texts[0]["text"].get<std::string>().size(), 11u);
    EXPECT_LE(texts[1]["text"].get<std::string>().size(), 8u);
  }
}

}  // namespace
}  // namespace kiv

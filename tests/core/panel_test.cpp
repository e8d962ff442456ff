// The panel renderer: its geometry, colours, title lines and selection
// frame, on small contexts.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>

#include "core/render.h"
#include "tests/core/canvas.h"

namespace kiv {
namespace {

using test::Canvas;
using test::Corners;

// COLORREF keeps red in the lowest byte, then green, then blue, so this value is full blue and
// full green with no red.
constexpr COLORREF kCyan = 0x00FFFF00;

// The title goes over with an explicit length, so an empty string still means "no title" and
// nothing depends on a terminating NUL. The result is the content rectangle DrawPanel returns. By
// default the panel is black, unselected and untitled.
RECT Panel(Canvas& canvas, const RECT& bounds, COLORREF colour = 0, bool selected = false,
           const std::u16string& title = u"") {
  return DrawPanel(title.data(), int(title.size()), colour, selected, canvas.dc(), bounds);
}

// The panel is the bounds inset by 4 on each side, and the content starts 32 below the panel's
// top. For {0, 0, 120, 150} that gives left 4, top 4 + 32 = 36, right 116 and bottom 146. If fewer
// than 64 rows would remain, the bottom becomes the bounds' top + 100 instead.
TEST(Panel, ContentRectangleIsBelowTheTitleBandAndAtLeast64High) {
  struct Case {
    RECT bounds;
    RECT content;
  };
  // Only the height has a minimum: zero bounds give a content rectangle whose right edge, -4, lies
  // left of its left edge, 4. In the last rows each sum clamps at the end of the 32-bit range, so
  // INT_MAX + 36 stays INT_MAX instead of wrapping to a negative coordinate.
  const Case cases[] = {
      {{0, 0, 120, 150}, {4, 36, 116, 146}},
      {{10, 20, 110, 124}, {14, 56, 106, 120}},  // exactly 96 inside: kept
      {{10, 20, 110, 123}, {14, 56, 106, 120}},  // 95 inside: t + 100
      {{5, 7, 105, 67}, {9, 43, 101, 107}},      // 60 high: runs 40 past the bounds
      {{0, 0, 0, 0}, {4, 36, -4, 100}},
      {{-50, -80, 30, -70}, {-46, -44, 26, 20}},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MIN + 4, INT_MIN + 36, INT_MAX - 4, INT_MAX - 4}},
      {{INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX}, {INT_MAX - 6, INT_MAX, INT_MAX - 4, INT_MAX}},
      {{INT_MIN, INT_MAX, INT_MIN, INT_MIN}, {INT_MIN + 4, INT_MAX, INT_MIN, INT_MAX}},
  };
  for (const Case& c : cases) {
    Canvas canvas(40, 30);
    // The canvas is smaller than most of these bounds, which must not matter: the returned
    // rectangle follows from the bounds, not from what is visible. Selection and title are
    // switched on to show that they don't move the content either.
    EXPECT_EQ(Corners(Panel(canvas, c.bounds, kCyan, true, u"Title\nline")), Corners(c.content))
        << c.bounds.left << "," << c.bounds.top << "," << c.bounds.right << "," << c.bounds.bottom;
  }
}

// 120 × 150 bounds: the panel (4, 4, 116, 146), the body square down to 130.
class PanelPicture : public ::testing::Test {
 protected:
  // The canvas is exactly as large as the bounds, so the counts below cover every pixel the bounds
  // hold. GoogleTest builds a new fixture for each test, so no drawing carries over from one test
  // to the next.
  Canvas canvas{120, 150};
  const RECT bounds{0, 0, 120, 150};
};

// The title stays empty because glyphs would break the symmetry. Both colours are needed: black
// leaves the outline as the visible edge, while cyan covers it with the body shape.
TEST_F(PanelPicture, UntitledPanelIsMirrorSymmetric) {
  for (COLORREF colour : {kBlack, kCyan}) {
    Panel(canvas, bounds, colour, true);
    // Columns 0 to 59 are compared with 119 down to 60, so each pair is checked once. ASSERT stops
    // at the first mismatch instead of reporting up to 9000 of them.
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 60; ++x)
        ASSERT_EQ(canvas.at(x, y), canvas.at(119 - x, y)) << "colour " << colour << " at " << x << "," << y;
  }
}

// The band is a rounded rectangle over rows 4 to 35 with a plain fill over rows 12 to 35 on top.
// The fill squares off the lower corners and leaves the upper ones round, so the order and the
// fill's top row both matter.
TEST_F(PanelPicture, TitleBandIsBlueWithRoundedTopAndSquareBottom) {
  Panel(canvas, bounds, kCyan);
  EXPECT_EQ(canvas.at(60, 4), kBlue);    // top edge in the middle
  EXPECT_EQ(canvas.at(4, 4), kBlack);    // cut away by the rounded corner
  EXPECT_EQ(canvas.at(115, 4), kBlack);
  EXPECT_EQ(canvas.at(4, 20), kBlue);    // the straight side below the corner
  EXPECT_EQ(canvas.at(4, 35), kBlue);    // square bottom corners
  EXPECT_EQ(canvas.at(115, 35), kBlue);
  // From row 12 down the band has its full width: 116 - 4 = 112 columns by 36 - 12 = 24 rows, with
  // no pixel missing.
  EXPECT_EQ(canvas.Count({4, 12, 116, 36}, kBlue), 112 * 24);
  EXPECT_EQ(canvas.at(3, 20), kBlack);   // bounds outside the panel stay black
}

// The body is built the other way round from the title band: the plain fill squares the top
// corners and stops 16 rows above the bottom, where only the rounded shape remains.
TEST_F(PanelPicture, BodyIsPanelColourDownTo16AboveTheBottomThenRounded) {
  Panel(canvas, bounds, kCyan);
  // Square at the top and filled in full down to pb - 16 = 130.
  EXPECT_EQ(canvas.Count({4, 36, 116, 130}, kCyan), 112 * 94);
  EXPECT_EQ(canvas.at(60, 145), kCyan);  // bottom edge, drawn in the body's pen
  EXPECT_EQ(canvas.at(4, 145), kBlack);  // rounded bottom corners
  EXPECT_EQ(canvas.at(115, 145), kBlack);
  EXPECT_EQ(canvas.at(60, 146), kBlack);  // the 4-pixel margin of the bounds
  EXPECT_EQ(canvas.Count({0, 0, 120, 150}, kWhite), 0);  // the body's pen covers the outline
}

// Colour zero means that no body is painted at all, so the outline drawn earlier stays visible.
// With any body drawn in black, its pen would hide the white edge.
TEST_F(PanelPicture, ColourZeroLeavesTheBodyBlackInsideTheWhiteOutline) {
  Panel(canvas, bounds, kBlack);
  // The area leaves out the one-pixel outline at left and right and ends at 146 - 14 = 132,
  // because the corner ellipse is 28 high and so curves over the last 14 rows.
  EXPECT_EQ(canvas.Count({5, 36, 115, 132}, kBlack), 110 * 96);  // above the rounded corners
  EXPECT_EQ(canvas.at(60, 144), kBlack);
  EXPECT_EQ(canvas.at(4, 90), kWhite);
  EXPECT_EQ(canvas.at(115, 90), kWhite);
  EXPECT_EQ(canvas.at(60, 145), kWhite);
  EXPECT_EQ(canvas.at(4, 145), kBlack);  // the outline's corners are rounded too
  EXPECT_EQ(canvas.Ops("RoundRect").size(), 2u);  // no body shape drawn
}

// A cyan panel is used because its body and title band cover the white outline. The frame is then
// the only white on the canvas and can be counted exactly.
TEST_F(PanelPicture, SelectionIsATwoPixelWhiteFrameOnTheOutermostPixels) {
  Panel(canvas, bounds, kCyan, true);
  // Each ring is two full rows plus two columns without the corners already counted: 240 + 296 =
  // 536 outside and 236 + 292 = 528 inside, 1064 white pixels together.
  const int outer = 2 * 120 + 2 * 148;
  const int inner = 2 * 118 + 2 * 146;
  EXPECT_EQ(canvas.Count({0, 0, 120, 150}, kWhite), outer + inner);
  for (int i : {0, 1}) {
    EXPECT_EQ(canvas.at(i, 75), kWhite);
    EXPECT_EQ(canvas.at(119 - i, 75), kWhite);
    EXPECT_EQ(canvas.at(60, i), kWhite);
    EXPECT_EQ(canvas.at(60, 149 - i), kWhite);
  }
  // Columns 2 and 3 remain a black gap between the frame and the panel, which starts at column 4.
  EXPECT_EQ(canvas.at(2, 75), kBlack);
  EXPECT_EQ(canvas.at(60, 147), kBlack);
}

// With bounds 60 high the panel still reaches down to row 99, but the black background fill keeps
// to the bounds.
TEST(Panel, ShortBoundsPanelRunsPastTheBottom) {
  constexpr COLORREF kRed = 0x000000FF;
  Canvas canvas(120, 120);
  // Red is drawn by no part of the panel, so any pixel still red afterwards was never painted.
  canvas.Clear(kRed);
  const RECT content = Panel(canvas, {0, 0, 120, 60});
  EXPECT_EQ(Corners(content), (std::vector<LONG>{4, 36, 116, 100}));
  EXPECT_EQ(canvas.at(60, 99), kWhite);  // the outline's bottom row at t + 100 - 1
  EXPECT_EQ(canvas.at(60, 70), kBlack);  // below the bounds: only the panel is drawn
  EXPECT_EQ(canvas.at(2, 70), kRed);    // the black fill covers the bounds only
  EXPECT_EQ(canvas.at(2, 50), kBlack);
}

// The 16 operations are the background, the outline, two for the title band, two for the body, two
// title lines, then two frame rings of four fills. Later shapes paint over earlier ones, so the
// order is part of the picture: the body must follow the outline to hide it, and the text must
// follow the band.
TEST(Panel, DrawsInTheDescribedOrderWithTheDescribedObjects) {
  Canvas canvas(120, 150);
  Panel(canvas, {0, 0, 120, 150}, kCyan, true, u"Tank");
  ASSERT_EQ(canvas.OpNames(), (std::vector<std::string>{
                                  "FillRect", "RoundRect", "RoundRect", "FillRect", "RoundRect",
                                  "FillRect", "DrawText", "DrawText", "FillRect", "FillRect",
                                  "FillRect", "FillRect", "FillRect", "FillRect", "FillRect",
                                  "FillRect"}));
  const auto& log = canvas.log();
  EXPECT_EQ(log[0]["rect"], (std::vector<int>{0, 0, 120, 150}));
  EXPECT_EQ(log[0]["color"], "0x00000000");
  EXPECT_EQ(log[1]["rect"], (std::vector<int>{4, 4, 116, 146}));
  EXPECT_EQ(log[1]["ellipse"], (std::vector<int>{14, 28}));
  EXPECT_EQ(log[1]["pen"], "0x00FFFFFF");
  EXPECT_EQ(log[1]["brush"], "0x00000000");
  EXPECT_EQ(log[2]["rect"], (std::vector<int>{4, 4, 116, 36}));
  EXPECT_EQ(log[2]["pen"], "0x00FF0000");
  EXPECT_EQ(log[2]["brush"], "0x00FF0000");
  EXPECT_EQ(log[3]["rect"], (std::vector<int>{4, 12, 116, 36}));
  EXPECT_EQ(log[3]["color"], "0x00FF0000");
  EXPECT_EQ(log[4]["rect"], (std::vector<int>{4, 36, 116, 146}));
  EXPECT_EQ(log[4]["pen"], "0x00FFFF00");
  EXPECT_EQ(log[5]["rect"], (std::vector<int>{4, 36, 116, 130}));
  EXPECT_EQ(log[5]["color"], "0x00FFFF00");
  // The first title line is 8 pixels narrower on each side than the second, beside the band's
  // rounded corners. It is 96 pixels wide and holds 12 characters of 8 pixels, while the second
  // holds 14.
  EXPECT_EQ(log[6]["rect"], (std::vector<int>{12, 4, 108, 20}));
  EXPECT_EQ(log[7]["rect"], (std::vector<int>{4, 20, 116, 36}));
  for (int i : {6, 7}) {
    // 36 is 0x24, DT_VCENTER with DT_SINGLELINE, and no alignment bit, so the title is
    // left-aligned.
    EXPECT_EQ(log[i]["format"], 36);
    EXPECT_EQ(log[i]["color"], "0x00FFFFFF");
    EXPECT_EQ(log[i]["background"], "transparent");
    EXPECT_EQ(log[i]["font"]["height"], 16);
    EXPECT_EQ(log[i]["font"]["width"], 8);
  }
  EXPECT_EQ(log[8]["rect"], (std::vector<int>{0, 0, 120, 1}));    // top row first,
  EXPECT_EQ(log[9]["rect"], (std::vector<int>{119, 0, 120, 150}));  // then right,
  EXPECT_EQ(log[10]["rect"], (std::vector<int>{0, 149, 120, 150})); // bottom,
  EXPECT_EQ(log[11]["rect"], (std::vector<int>{0, 0, 1, 150}));     // left
  // The inner ring starts at entry 8 + 4 = 12 and repeats the same edge order one pixel further
  // in, which makes entry 15 its left edge.
  EXPECT_EQ(log[12]["rect"], (std::vector<int>{1, 1, 119, 2}));
  EXPECT_EQ(log[15]["rect"], (std::vector<int>{1, 1, 2, 149}));
  EXPECT_EQ(log[15]["color"], "0x00FFFFFF");
}

// Carriage returns are dropped wherever they stand, and text after a second line feed is ignored.
// In "A\r\r\nB\r\nC" the first line is "A\r\r", shown as "A", and the second is "B\r", shown as
// "B".
TEST(Panel, TitleSplitsIntoTwoLinesAtTheFirstLineFeed) {
  struct Case {
    std::u16string title;
    std::string line1, line2;
  };
  const Case cases[] = {
      {u"Tank 1\r\nLevel", "Tank 1", "Level"},
      {u"A\nB\nC", "A", "B"},
      {u"One line", "One line", ""},
      {u"", "", ""},
      {u"\nSecond", "", "Second"},
      {u"A\r\r\nB\r\nC", "A", "B"},
      {u"\r\r\r", "", ""},
      {u"x\ry\n\rz\r", "xy", "z"},
  };
  for (const Case& c : cases) {
    Canvas canvas(120, 100);
    Panel(canvas, {0, 0, 120, 100}, kBlack, false, c.title);
    // An empty line is still handed to DrawText, so there are two entries for every title, even
    // for no title.
    EXPECT_EQ(canvas.Texts(), (std::vector<std::string>{c.line1, c.line2})) << c.line1 << "|" << c.line2;
  }
}

// A length of -1 means that the text ends at its NUL. A null pointer counts as an empty title
// whatever the length says, so the 5 here must not lead to a read.
TEST(Panel, TitleOfNulTerminatedLengthIsReadUpToTheNul) {
  Canvas canvas(120, 100);
  DrawPanel(u"Pump\nOn", -1, 0, false, canvas.dc(), {0, 0, 120, 100});
  EXPECT_EQ(canvas.Texts(), (std::vector<std::string>{"Pump", "On"}));
  // Clear has to empty the log as well as the pixels, since the next expectation sees only the
  // second panel's two lines.
  canvas.Clear(0);
  DrawPanel(nullptr, 5, 0, false, canvas.dc(), {0, 0, 120, 100});
  EXPECT_EQ(canvas.Texts(), (std::vector<std::string>{"", ""}));
}

TEST(Panel, VeryLongTitleIsCutToWhatCanShowAndLooksTheSame) {
  // Every other unit of the second line is a carriage return, so cutting by raw length before
  // dropping them would show too little: 19 units would leave only 9 letters. The 30 letters per
  // line in the short title are more than either line can show, so both pictures must agree.
  std::u16string title(2'000'000, u'W');
  title[1'000'000] = u'\n';
  for (std::size_t i = 1'000'001; i < title.size(); i += 2) title[i] = u'\r';
  const std::u16string shortTitle = title.substr(0, 30) + u"\n" + std::u16string(30, u'W');

  Canvas full(120, 100), cut(120, 100);
  const auto start = std::chrono::steady_clock::now();
  Panel(full, {0, 0, 120, 100}, kBlack, false, title);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  Panel(cut, {0, 0, 120, 100}, kBlack, false, shortTitle);

  EXPECT_EQ(full.pixels().pixels, cut.pixels().pixels);
  // 120 / 8 + 4 = 19 characters is an upper limit for both lines. It shows that the text was cut
  // before it reached DrawText, not merely clipped there.
  for (const std::string& line : full.Texts()) EXPECT_LE(line.size(), 120u / 8 + 4);
  EXPECT_LT(elapsed, std::chrono::milliseconds(100));
}

// A character beyond the basic plane is two UTF-16 units but one character
// to the text box: the title line keeps as many of them as of any other.
TEST(Panel, TitleOfCharactersBeyondTheBasicPlaneShowsAsManyAsFit) {
  // Twenty characters make 40 UTF-16 units. A cut that counted units would stop at 14 units and
  // keep only 7 characters.
  std::u16string title;
  for (int i = 0; i < 20; ++i) title += u"\U0001D400";
  Canvas canvas(120, 100);
  Panel(canvas, {0, 0, 120, 100}, kBlack, false, title);
  std::string fourteen;
  for (int i = 0; i < 14; ++i) fourteen += "\xF0\x9D\x90\x80";  // 96 / 8 + 2 characters
  EXPECT_EQ(canvas.Texts().at(0), fourteen);
}

// The values set here differ from those the title is drawn with (white, transparent), so a setting
// that was not put back would show up.
TEST(Panel, RestoresTheContextsSelectionsAndColours) {
  Canvas canvas(120, 100);
  const HDC dc = canvas.dc();
  const HGDIOBJ brush = GetCurrentObject(dc, OBJ_BRUSH), pen = GetCurrentObject(dc, OBJ_PEN),
                font = GetCurrentObject(dc, OBJ_FONT);
  SetTextColor(dc, 0x00123456);
  SetBkColor(dc, 0x00654321);
  SetBkMode(dc, OPAQUE);
  Panel(canvas, {0, 0, 120, 100}, kCyan, true, u"A\nB");
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font);
  EXPECT_EQ(GetTextColor(dc), 0x00123456u);
  EXPECT_EQ(GetBkColor(dc), 0x00654321u);
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
}

TEST(Panel, ExtremeBoundsDrawClippedAndQuickly) {
  // The first rectangle is 2^32 - 1 wide, more than a 32-bit int holds, and the fourth is
  // inverted. The loop checks only that drawing ends quickly, so neither time nor loops may grow
  // with the size of the bounds.
  const RECT extremes[] = {
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX},
      {INT_MIN, INT_MIN, INT_MIN + 3, INT_MIN + 3},
      {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
      {-100000, -100000, 100000, 100000},
  };
  for (const RECT& bounds : extremes) {
    Canvas canvas(40, 30);
    const auto start = std::chrono::steady_clock::now();
    Panel(canvas, bounds, kCyan, true, u"Tank 1\nLevel");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  }
  // The whole 40 × 30 context lies inside the body of a panel covering everything.
  Canvas canvas(40, 30);
  // The body spans rows -964 to 995 and columns -996 to 995, so no edge, corner or title row comes
  // near the context and all 1200 pixels must be cyan.
  Panel(canvas, {-1000, -1000, 1000, 1000}, kCyan);
  EXPECT_EQ(canvas.Count({0, 0, 40, 30}, kCyan), 40 * 30);
}

}  // namespace
}  // namespace kiv

// The readout's boxes inside the panel's content rectangle: Value1 by font
// type, Value2 and the units in 8-pixel cells on the bottom row.
#include <gtest/gtest.h>

#include <optional>

#include "controls/readout/readout_draw.h"

namespace kiv {
namespace {

// RECT has no equality operator of its own, so the edges are compared one by one. Two absent boxes
// count as equal, and a plain RECT passed in converts to a present optional.
bool SameRect(const std::optional<RECT>& a, const std::optional<RECT>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence already matches here, so testing a alone also guards the reads through b.
  return !a || (a->left == b->left && a->top == b->top && a->right == b->right &&
                a->bottom == b->bottom);
}

std::string Describe(const std::optional<RECT>& r) {
  if (!r) return "none";
  return "(" + std::to_string(r->left) + ", " + std::to_string(r->top) + ", " +
         std::to_string(r->right) + ", " + std::to_string(r->bottom) + ")";
}

// One content rectangle with the boxes it must give; nullopt means that the box is left out of the
// layout.
struct BottomRowCase {
  const char* name;
  RECT content;
  bool value2Set;
  int unitsLength;
  std::optional<RECT> value2;
  std::optional<RECT> units;
};

// (4, 36, 96, 116) is the content of bounds (0, 0, 100, 120): 11 cells.
const BottomRowCase kBottomRowCases[] = {
    {"units alone get 8 cells", {4, 36, 96, 116}, false, 2, std::nullopt, RECT{24, 100, 88, 116}},
    {"value2 gets 8 cells and squeezes the units out", {4, 36, 96, 116}, true, 2,
     RECT{20, 100, 84, 116}, std::nullopt},
    {"nine units characters need a tenth cell", {4, 36, 96, 116}, false, 9, std::nullopt,
     std::nullopt},
    {"seven units characters fit 8 cells", {4, 36, 96, 116}, false, 7, std::nullopt,
     RECT{24, 100, 88, 116}},
    {"eight characters need one spare cell", {4, 36, 96, 116}, false, 8, std::nullopt,
     std::nullopt},
    // 200 pixels: 25 cells, Value2 capped at 12, units at 9 even beside it.
    {"wide content caps both", {4, 36, 204, 116}, true, 2, RECT{20, 100, 116, 116},
     RECT{124, 100, 196, 116}},
    {"nine cells still need a spare one", {4, 36, 204, 116}, true, 9, RECT{20, 100, 116, 116},
     std::nullopt},
    // 3 cells or fewer leave no room for anything.
    {"narrow content shows nothing", {4, 36, 28, 116}, true, 0, std::nullopt, std::nullopt},
    {"inverted content shows nothing", {96, 36, 4, 116}, true, 0, std::nullopt, std::nullopt},
};

TEST(ReadoutLayout, BottomRowCells) {
  for (const BottomRowCase& c : kBottomRowCases) {
    // In the rows with 92 pixels of content, 92 / 8 gives 11 whole cells, and Value2 gets 8 of
    // them, from x 20 to 84. Units need a cell more than their length: 7 characters fit a box of 8
    // cells, 8 characters do not.
    const ReadoutBoxes boxes = LayoutReadout(c.content, 3, c.value2Set, c.unitsLength);
    EXPECT_TRUE(SameRect(boxes.value2, c.value2)) << c.name << ": value2 " << Describe(boxes.value2);
    EXPECT_TRUE(SameRect(boxes.units, c.units)) << c.name << ": units " << Describe(boxes.units);
  }
}

// The box starts 16 rows below the content's top. Types 2 and 3 get 32 rows (52 to 84); the other
// types tried, -1 among them, get 16 (52 to 68).
TEST(ReadoutLayout, Value1BoxHeightFollowsFontType) {
  const RECT content{4, 36, 96, 116};
  const struct {
    int fontType;
    LONG bottom;
  } cases[] = {{0, 68}, {1, 68}, {2, 84}, {3, 84}, {4, 68}, {-1, 68}};
  for (const auto& c : cases) {
    const RECT box = LayoutReadout(content, c.fontType, false, 0).value1;
    EXPECT_TRUE(SameRect(box, RECT{4, 52, 96, c.bottom})) << "font type " << c.fontType << ": "
                                                           << Describe(box);
  }
}

TEST(ReadoutLayout, ExtremeContentDoesNotOverflow) {
  // This rectangle is 2^32 - 1 pixels wide, more than a 32-bit LONG can hold, so a width computed
  // in LONG would overflow before the caps on the cells apply.
  const RECT content{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const ReadoutBoxes boxes = LayoutReadout(content, 3, true, 0);
  EXPECT_EQ(boxes.value1.top, INT32_MIN + 16);
  ASSERT_TRUE(boxes.value2);
  EXPECT_EQ(boxes.value2->left, INT32_MIN + 16);
  // A units length of 0 still yields a box; the layout does not treat empty units as absent.
  ASSERT_TRUE(boxes.units);
  EXPECT_EQ(boxes.units->right, INT32_MAX - 8);
}

}  // namespace
}  // namespace kiv

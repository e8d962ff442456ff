// A whole picture made of the shared pieces, as a readout composes it,
// written as a PNG for looking at (render_panel.png in the test temporary
// folder).
#include <gtest/gtest.h>

#include <string>

#include "core/render.h"
#include "tests/core/canvas.h"

namespace kiv {
namespace {

TEST(Picture, TitledSelectedPanelWithANumberAndUnits) {
  test::Canvas canvas(120, 110);
  const std::u16string title = u"Tank 1\r\nLevel";
  const RECT content = DrawPanel(title.data(), int(title.size()), 0x00FFFF00, true, canvas.dc(),
                                 {0, 0, 120, 110});
  const RECT value{content.left, content.top + 16, content.right, content.top + 48};
  DrawNumberBox(42.5, 1, 3, 0x00000000, -1, canvas.dc(), value);
  const std::u16string units = u"m3";
  const RECT unitsBox{content.right - 8 * 4, content.bottom - 16, content.right - 8, content.bottom};
  DrawTextBox(units.data(), int(units.size()), kAlignRight, 0, 0x00FF0000, -1, canvas.dc(), unitsBox);

  EXPECT_EQ(canvas.Texts(), (std::vector<std::string>{"Tank 1", "Level", "42.5", "m3"}));
  EXPECT_GT(canvas.Count(value, kBlack), 50);    // the number's glyphs on the cyan body
  EXPECT_GT(canvas.Count(unitsBox, kBlue), 10);  // the units
  EXPECT_GT(canvas.Count({12, 4, 108, 20}, kWhite), 20);  // title line 1

  const std::string path = ::testing::TempDir() + "render_panel.png";
  std::string error;
  EXPECT_TRUE(WritePng(path, canvas.pixels(), nullptr, &error)) << error;
}

}  // namespace
}  // namespace kiv

// The indicator's picture: the first active of its five indicators, as a
// lamp or as a panel with the indicator's label. Computed from the
// control's fields alone, so it can be drawn into any context.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/gdi/gdi.h"

namespace kiv {

constexpr int kIndicatorCount = 5;

// One indicator as the picture needs it.
struct IndicatorEntry {
  std::u16string_view label;
  bool activated = false;
  COLORREF backColor = 0x00000000;
  COLORREF foreColor = 0x00FFFFFF;
};

// What the picture shows, taken from the control's fields.
struct IndicatorView {
  std::u16string_view deviceName;
  int fontType = 0;
  std::array<IndicatorEntry, kIndicatorCount> indicators{};
  int indicatorStyle = 0;
  bool backColorState = true;
  bool foreColorState = true;
  bool selected = false;
};

// What is shown: the first activated indicator's label and colours, or,
// with none active, no label, a black background and a grey foreground.
// Without the background colour state the background is black either way.
struct IndicatorChoice {
  std::optional<int> active;  // 0-based index of the indicator shown
  std::u16string_view label;
  COLORREF backColor;
  COLORREF foreColor;
};
IndicatorChoice ChooseIndicator(const IndicatorView& view);

// A label's two lines: carriage returns removed, split at the first line
// feed, further line feeds dropped from the second line. Each line keeps
// at most kLabelLineCapacity units, more than a label box up to 2000
// pixels wide can show (the text box clips at its edge), so that drawing
// allocates nothing however long the label is.
constexpr int kLabelLineCapacity = 512;
class LabelLines {
 public:
  explicit LabelLines(std::u16string_view label);
  LabelLines(const LabelLines&) = delete;
  LabelLines& operator=(const LabelLines&) = delete;
  std::u16string_view line1() const { return {line1_, std::size_t(length1_)}; }
  std::u16string_view line2() const { return {line2_, std::size_t(length2_)}; }

 private:
  char16_t line1_[kLabelLineCapacity];
  char16_t line2_[kLabelLineCapacity];
  int length1_ = 0;
  int length2_ = 0;
};
inline LabelLines SplitLabel(std::u16string_view label) { return LabelLines(label); }

// The lamp style value; every other value draws the panel.
constexpr int kLampStyle = 1;

// The whole picture into dc over bounds.
void DrawIndicatorPicture(const IndicatorView& view, HDC dc, const RECT& bounds);

}  // namespace kiv

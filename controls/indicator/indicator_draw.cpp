// The indicator's picture: which indicator is shown, and the lamp or the
// panel that shows it.
#include "controls/indicator/indicator_draw.h"

#include "core/gdi_holders.h"
#include "core/render.h"
#include "core/saturate.h"

namespace kiv {

namespace {

constexpr COLORREF kNoIndicatorForeColor = 0x007F7F7F;
constexpr std::int32_t kTransparent = -1;

// The lamp: one rectangle over the whole bounds, filled with the background
// colour and outlined in the foreground colour, or in whatever pen the
// context already holds while the foreground colour state is off.
void DrawLamp(const IndicatorView& view, const IndicatorChoice& choice, HDC dc, const RECT& bounds) {
  OwnedObject brush(CreateSolidBrush(choice.backColor));
  OwnedObject pen(view.foreColorState ? CreatePen(PS_SOLID, 1, choice.foreColor) : nullptr);
  SelectedObject brushSelection(dc, brush.get());
  SelectedObject penSelection(dc, pen.get());
  Rectangle(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
}

// The panel in the background colour, then the label's lines in the
// foreground colour, below a 16-pixel gap under the title band.
void DrawIndicatorPanel(const IndicatorView& view, const IndicatorChoice& choice, HDC dc,
                        const RECT& bounds) {
  const auto add = SaturatingAdd;
  const auto sub = SaturatingSub;

  // 1. The panel, its body in the background colour.
  const RECT content = DrawPanel(view.deviceName.data(), int(view.deviceName.size()),
                                 choice.backColor, view.selected, dc, bounds);

  // 2. The label, only for an active indicator with its foreground shown.
  if (!choice.active || !view.foreColorState) return;
  const LabelLines lines = SplitLabel(choice.label);

  // The tall font types get one 32-pixel line; the others a 16-pixel one,
  // and only type 0 a second line below it.
  const bool tall = view.fontType == 2 || view.fontType == 3;
  const LONG left = add(content.left, 1);
  const LONG right = sub(content.right, 1);
  const LONG line1Top = add(content.top, 16);
  const RECT line1Box{left, line1Top, right, add(line1Top, tall ? 32 : 16)};
  const RECT line2Box{left, add(content.top, 32), right, add(content.top, 48)};

  const std::int32_t textColor = std::int32_t(choice.foreColor);
  DrawTextBox(lines.line1().data(), int(lines.line1().size()), kAlignLeft, view.fontType, textColor,
              kTransparent, dc, line1Box);
  if (!lines.line2().empty() && view.fontType == 0) {
    DrawTextBox(lines.line2().data(), int(lines.line2().size()), kAlignLeft, view.fontType, textColor,
                kTransparent, dc, line2Box);
  }
}

}  // namespace

IndicatorChoice ChooseIndicator(const IndicatorView& view) {
  IndicatorChoice choice{std::nullopt, {}, 0x00000000, kNoIndicatorForeColor};
  // The lowest-numbered active indicator wins; later ones are not looked at.
  for (int i = 0; i < kIndicatorCount; ++i) {
    const IndicatorEntry& entry = view.indicators[std::size_t(i)];
    if (entry.activated) {
      choice = IndicatorChoice{i, entry.label, entry.backColor, entry.foreColor};
      break;
    }
  }
  if (!view.backColorState) choice.backColor = 0x00000000;
  return choice;
}

LabelLines::LabelLines(std::u16string_view label) {
  std::size_t i = 0;
  // Line 1 runs to the first line feed, which splits; later ones are dropped.
  for (; i < label.size() && label[i] != u'\n'; ++i) {
    if (label[i] != u'\r' && length1_ < kLabelLineCapacity) line1_[length1_++] = label[i];
  }
  for (++i; i < label.size() && length2_ < kLabelLineCapacity; ++i) {
    if (label[i] != u'\r' && label[i] != u'\n') line2_[length2_++] = label[i];
  }
}

void DrawIndicatorPicture(const IndicatorView& view, HDC dc, const RECT& bounds) {
  const IndicatorChoice choice = ChooseIndicator(view);
  if (view.indicatorStyle == kLampStyle) {
    DrawLamp(view, choice, dc, bounds);
  } else {
    DrawIndicatorPanel(view, choice, dc, bounds);
  }
}

}  // namespace kiv

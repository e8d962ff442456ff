// The CommandSettings block every control carries: what the host offers
// when the operator taps the control (nothing, up to five buttons, or a
// numeric entry). The controls store, persist and hand it out; they never
// interpret it.
#pragma once

#include <array>
#include <string>

#include "platform/framework/framework.h"

namespace kiv {

constexpr int kCommandButtons = 5;
constexpr DISPID kFirstCommandDispid = 1;
constexpr DISPID kLastCommandDispid = 23;  // ControlType

// ControlType values as the Command Settings page offers them.
constexpr SHORT kControlTypeNone = 0;
constexpr SHORT kControlTypeButtons = 1;
constexpr SHORT kControlTypeNumeric = 2;

constexpr OLE_COLOR kDefaultButtonBackColor = 0x00000000;  // black
constexpr OLE_COLOR kDefaultButtonForeColor = 0x00FFFFFF;  // white

struct CommandButton {
  CString label;
  CString tag;
  OLE_COLOR backColor = kDefaultButtonBackColor;
  OLE_COLOR foreColor = kDefaultButtonForeColor;
};

struct CommandSettings {
  std::array<CommandButton, kCommandButtons> buttons;
  CString numericExpression;
  CString numericTarget;
  SHORT controlType = kControlTypeNone;
};

// The property names of the block, generated from their one pattern:
// "ControlButton" + N + "Label" / "Tag" / "BackColor" / "ForeColor".
enum class ButtonField { Label, Tag, BackColor, ForeColor };
std::u16string ButtonPropertyName(int button /*1..5*/, ButtonField field);

// Which button's tag field each stored "ControlButtonNTag" entry holds,
// by entry (index 0 = "ControlButton1Tag"). Identity for every control
// but the bar graph, whose stored files bind the tags to other buttons.
using TagBinding = std::array<int, kCommandButtons>;
constexpr TagBinding kOwnTagBinding{0, 1, 2, 3, 4};

// The block's 23 rows, DISPIDs 1 to 23 in order: for each button its
// Label, Tag, BackColor and ForeColor, then ControlNumericExpression,
// ControlNumericTarget and ControlType. `settings` locates the block in the
// control; onChange runs after DISPIDs 1-22 are written, onTypeChange after
// ControlType.
template <class T, class Locate>
void AddCommandSettingsRows(DispatchMapBuilder<T>& b, Locate settings, void (T::*onChange)(),
                            void (T::*onTypeChange)()) {
  b.At(kFirstCommandDispid);
  for (int i = 0; i < kCommandButtons; ++i) {
    b.Property(ButtonPropertyName(i + 1, ButtonField::Label), DispType::BStr(),
               [settings, i](T& c) -> CString& { return std::invoke(settings, c).buttons[i].label; },
               onChange)
        .Help(u"button N of the buttons command; an empty label leaves the button out");
    b.Property(ButtonPropertyName(i + 1, ButtonField::Tag), DispType::BStr(),
               [settings, i](T& c) -> CString& { return std::invoke(settings, c).buttons[i].tag; },
               onChange)
        .Help(u"the tag button N commands: the host writes to it when the button is chosen");
    b.Property(ButtonPropertyName(i + 1, ButtonField::BackColor), DispType::Color(),
               [settings, i](T& c) -> OLE_COLOR& {
                 return std::invoke(settings, c).buttons[i].backColor;
               },
               onChange)
        .Help(u"background colour of button N, stored as given");
    b.Property(ButtonPropertyName(i + 1, ButtonField::ForeColor), DispType::Color(),
               [settings, i](T& c) -> OLE_COLOR& {
                 return std::invoke(settings, c).buttons[i].foreColor;
               },
               onChange)
        .Help(u"text colour of button N, stored as given");
  }
  b.Property(u"ControlNumericExpression", DispType::BStr(),
             [settings](T& c) -> CString& { return std::invoke(settings, c).numericExpression; },
             onChange)
      .Help(u"numeric command: the expression the host computes the written value from (any text is stored)");
  b.Property(u"ControlNumericTarget", DispType::BStr(),
             [settings](T& c) -> CString& { return std::invoke(settings, c).numericTarget; },
             onChange)
      .Help(u"numeric command: the tag the host writes the computed value to");
  b.Property(u"ControlType", DispType::Short(),
             [settings](T& c) -> SHORT& { return std::invoke(settings, c).controlType; }, onTypeChange)
      .Help(u"command kind: 0 none, 1 buttons, 2 numeric input; other values are stored and act as unknown");
}

// The block's persisted entries. Strings default to empty, background
// colours to black, foreground colours to white; "ControlType" has no
// default (a missing one keeps the field).
//
// Standard order (readout, bar graph, indicator, trend): ControlType,
// expression, target, the five labels, the five tags (through `tags`),
// the five background colours, the five foreground colours.
void ExchangeCommandSettings(CPropExchange* pPX, CommandSettings& s, const TagBinding& tags = kOwnTagBinding);
// The command control's own order: button by button (label, tag,
// background, foreground), then expression, target, ControlType.
void ExchangeCommandSettingsByButton(CPropExchange* pPX, CommandSettings& s);

}  // namespace kiv

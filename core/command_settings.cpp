// The CommandSettings block's names and its two exchange orders.
#include "core/command_settings.h"

namespace kiv {

// The dispatch rows and both exchange functions take their names from here, so a changed spelling
// alters the scripting names and the stored names together. Button 3 with BackColor gives
// "ControlButton3BackColor".
std::u16string ButtonPropertyName(int button, ButtonField field) {
  // Indexed by the enum's numeric value, so the order must match ButtonField's declaration.
  static constexpr const char16_t* kSuffix[] = {u"Label", u"Tag", u"BackColor", u"ForeColor"};
  std::u16string name = u"ControlButton";
  // Adds a single character, so the number must stay within one decimal digit; 10 would give ':'
  // instead of "10".
  name += char16_t(u'0' + button);
  name += kSuffix[static_cast<int>(field)];
  return name;
}

void ExchangeCommandSettings(CPropExchange* pPX, CommandSettings& s, const TagBinding& tags) {
  PX_Short(pPX, u"ControlType", s.controlType);
  PX_String(pPX, u"ControlNumericExpression", s.numericExpression, CString());
  PX_String(pPX, u"ControlNumericTarget", s.numericTarget, CString());
  // Each name is a temporary that lives until its PX_ call returns, which keeps the c_str()
  // pointer valid for the call.
  for (int i = 0; i < kCommandButtons; ++i)
    PX_String(pPX, ButtonPropertyName(i + 1, ButtonField::Label).c_str(), s.buttons[i].label, CString());
  // Only tags go through the binding: with tags[0] == 2, "ControlButton1Tag" is exchanged with
  // buttons[2].tag, while "ControlButton1Label" stays with buttons[0]. The binding must name each
  // button once, or one tag is skipped and another exchanged twice.
  for (int i = 0; i < kCommandButtons; ++i)
    PX_String(pPX, ButtonPropertyName(i + 1, ButtonField::Tag).c_str(), s.buttons[tags[i]].tag, CString());
  for (int i = 0; i < kCommandButtons; ++i)
    PX_Color(pPX, ButtonPropertyName(i + 1, ButtonField::BackColor).c_str(), s.buttons[i].backColor,
             kDefaultButtonBackColor);
  for (int i = 0; i < kCommandButtons; ++i)
    PX_Color(pPX, ButtonPropertyName(i + 1, ButtonField::ForeColor).c_str(), s.buttons[i].foreColor,
             kDefaultButtonForeColor);
}

// Uses the same entry names and defaults as ExchangeCommandSettings but takes no binding, so entry
// N's tag belongs to button N.
void ExchangeCommandSettingsByButton(CPropExchange* pPX, CommandSettings& s) {
  for (int i = 0; i < kCommandButtons; ++i) {
    CommandButton& b = s.buttons[i];
    PX_String(pPX, ButtonPropertyName(i + 1, ButtonField::Label).c_str(), b.label, CString());
    PX_String(pPX, ButtonPropertyName(i + 1, ButtonField::Tag).c_str(), b.tag, CString());
    PX_Color(pPX, ButtonPropertyName(i + 1, ButtonField::BackColor).c_str(), b.backColor,
             kDefaultButtonBackColor);
    PX_Color(pPX, ButtonPropertyName(i + 1, ButtonField::ForeColor).c_str(), b.foreColor,
             kDefaultButtonForeColor);
  }
  PX_String(pPX, u"ControlNumericExpression", s.numericExpression, CString());
  PX_String(pPX, u"ControlNumericTarget", s.numericTarget, CString());
  PX_Short(pPX, u"ControlType", s.controlType);
}

}  // namespace kiv

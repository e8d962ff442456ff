// CKivCommandCtrl: identity, dispatch table, its own persistence order and
// its solid fill.
#include "controls/command/command_ctrl.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivCommandCtrl, CKivControlBase)

// Left button down and up get the platform's default handling and nothing
// else; right button and focus messages are not handled.
const ControlIdentity CKivCommandCtrl::kIdentity{
    CLSID_Command, DIID__DCommand, DIID__DCommandEvents, IDS_COMMAND, kCommandPages,
    {ClickRule::DefaultOnly, ClickRule::NotHandled, ButtonUpRule::DefaultOnly, ButtonUpRule::NotHandled,
     FocusRule::NotHandled}};

CKivCommandCtrl::CKivCommandCtrl() : CKivControlBase(kIdentity) {}

CKivCommandCtrl::~CKivCommandCtrl() = default;

const DispatchMap& CKivCommandCtrl::DispatchTable() {
  static const DispatchMap map = [] {
    DispatchMapBuilder<CKivCommandCtrl> b;
    // 1-22 mark the control modified; ControlType (23) also redraws it.
    AddCommandSettingsRows<CKivCommandCtrl>(
        b, [](CKivCommandCtrl& c) -> CommandSettings& { return c.Settings(); },
        &CKivCommandCtrl::OnSettingChanged, &CKivCommandCtrl::OnSettingChangedRedraw);
    return std::move(b).Build();
  }();
  return map;
}

const MessageMap& CKivCommandCtrl::GetMessageMap() const {
  static const MessageMap map = BuildInputMessageMap(kIdentity.input);
  return map;
}

void CKivCommandCtrl::DoPropExchange(CPropExchange* pPX) {
  ExchangeVersion(pPX, kFormatVersion, TRUE);
  COleControl::DoPropExchange(pPX);
  ExchangeCommandSettingsByButton(pPX, Settings());
}

void CKivCommandCtrl::DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) {
  FillRect(hdc, &rcBounds, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

}  // namespace kiv

// CKivBarGraphTplCtrl: identity, dispatch table, persisted entries and drawing.
#include "controls/bargraph/bargraph_ctrl.h"

#include "core/render.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivBarGraphTplCtrl, CKivPanelControl)

const ControlIdentity CKivBarGraphTplCtrl::kIdentity{
    CLSID_BarGraph, DIID__DBarGraph, DIID__DBarGraphEvents, IDS_BARGRAPH, kBarGraphPages,
    {ClickRule::DefaultThenFire, ClickRule::DefaultThenFire, ButtonUpRule::DefaultOnly, ButtonUpRule::DefaultOnly,
     FocusRule::DefaultFlagModifiedRedraw}};

CKivBarGraphTplCtrl::CKivBarGraphTplCtrl() : CKivPanelControl(kIdentity) {}

CKivBarGraphTplCtrl::~CKivBarGraphTplCtrl() = default;

const DispatchMap& CKivBarGraphTplCtrl::DispatchTable() {
  static const DispatchMap map = [] {
    DispatchMapBuilder<CKivBarGraphTplCtrl> b;
    AddSharedRows(b);  // 1-23 CommandSettings, 24 DeviceName
    // The control's own rows go here: Units (25) ... MinCalibration (31).
    AddSelectedRow(b, 32);
    return std::move(b).Build();
  }();
  return map;
}

const MessageMap& CKivBarGraphTplCtrl::GetMessageMap() const {
  static const MessageMap map = BuildPanelMessageMap(kIdentity.input);
  return map;
}

void CKivBarGraphTplCtrl::ExchangeOwnEntries(CPropExchange* pPX) {
  // The control's own persisted entries go here, in their order:
  // "DeviceName", "Units", "MaxCalibration", "MinCalibration".
}

const TagBinding& CKivBarGraphTplCtrl::GetTagBinding() const {
  // "ControlButton1Tag" holds button 4's tag, "ControlButton2Tag" button
  // 1's, "ControlButton3Tag" button 2's, "ControlButton4Tag" button 3's and
  // "ControlButton5Tag" button 5's.
  static constexpr TagBinding kStoredTagBinding{3, 0, 1, 2, 4};
  return kStoredTagBinding;
}

void CKivBarGraphTplCtrl::DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) {
  // The control's picture goes here; until then the placeholder fill.
  DrawPlaceholder(hdc, rcBounds);
}

}  // namespace kiv

// CKivTrendTplCtrl: identity, dispatch table, persisted entries and drawing.
#include "controls/trend/trend_ctrl.h"

#include "core/render.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivTrendTplCtrl, CKivPanelControl)

const ControlIdentity CKivTrendTplCtrl::kIdentity{
    CLSID_Trend, DIID__DTrend, DIID__DTrendEvents, IDS_TREND, kTrendPages,
    {ClickRule::FireThenDefault, ClickRule::FireThenDefault, ButtonUpRule::DefaultOnly, ButtonUpRule::DefaultOnly,
     FocusRule::FlagDefaultRedraw}};

CKivTrendTplCtrl::CKivTrendTplCtrl() : CKivPanelControl(kIdentity) {}

CKivTrendTplCtrl::~CKivTrendTplCtrl() = default;

const DispatchMap& CKivTrendTplCtrl::DispatchTable() {
  static const DispatchMap map = [] {
    DispatchMapBuilder<CKivTrendTplCtrl> b;
    AddSharedRows(b);  // 1-23 CommandSettings, 24 DeviceName
    // The control's own rows go here: TriggerType (25) ... GetID (96), in their irregular order, and the type-library order.
    AddSelectedRow(b, 97);
    return std::move(b).Build();
  }();
  return map;
}

const MessageMap& CKivTrendTplCtrl::GetMessageMap() const {
  static const MessageMap map = BuildPanelMessageMap(kIdentity.input);
  return map;
}

void CKivTrendTplCtrl::ExchangeOwnEntries(CPropExchange* pPX) {
  // The control's own persisted entries go here, in their order:
  // the pens, "DeviceName" ... "CurrentPen".
}

void CKivTrendTplCtrl::DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) {
  // The control's picture goes here; until then the placeholder fill.
  DrawPlaceholder(hdc, rcBounds);
}

}  // namespace kiv

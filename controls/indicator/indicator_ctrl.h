// CKivIndicatorTplCtrl: the indicator control's class, its identity and tables.
// Shared behaviour (CommandSettings, DeviceName, Selected, OnClick, focus,
// ambient flag, persistence order) comes from CKivPanelControl.
#pragma once

#include <array>

#include "controls/indicator/indicator_draw.h"
#include "core/kiv_control.h"

namespace kiv {

class CKivIndicatorTplCtrl : public CKivPanelControl {
  DECLARE_DYNCREATE(CKivIndicatorTplCtrl)

 public:
  CKivIndicatorTplCtrl();
  ~CKivIndicatorTplCtrl() override;

  static const ControlIdentity kIdentity;
  // The dispatch table: the single source of Invoke, the type library and
  // the host's dump.
  static const DispatchMap& DispatchTable();
  const DispatchMap& GetDispatchMap() const override { return DispatchTable(); }
  const MessageMap& GetMessageMap() const override;

  // What the picture shows now.
  IndicatorView View() const;

 protected:
  void ExchangeOwnEntries(CPropExchange* pPX) override;
  // "ForeColorState", "BackColorState" and "Selected": a stored
  // configuration that ends before any of them still loads.
  void ExchangeGuardedEntries(CPropExchange* pPX) override;
  void DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;

 private:
  struct Indicator {
    CString label;
    BOOL activated = FALSE;  // live state, never persisted
    OLE_COLOR backColor = 0x00000000;
    OLE_COLOR foreColor = 0x00FFFFFF;
  };

  SHORT fontType_ = 0;
  std::array<Indicator, kIndicatorCount> indicators_{};
  SHORT indicatorStyle_ = 0;
  SHORT backColorState_ = 1;
  SHORT foreColorState_ = 1;
};

}  // namespace kiv

// CKivReadoutTplCtrl: the readout control's class, its identity and tables.
// Shared behaviour (CommandSettings, DeviceName, Selected, OnClick, focus,
// ambient flag, persistence order) comes from CKivPanelControl.
#pragma once

#include "core/kiv_control.h"

namespace kiv {

class CKivReadoutTplCtrl : public CKivPanelControl {
  DECLARE_DYNCREATE(CKivReadoutTplCtrl)

 public:
  CKivReadoutTplCtrl();
  ~CKivReadoutTplCtrl() override;

  static const ControlIdentity kIdentity;
  // The dispatch table: the single source of Invoke, the type library and
  // the host's dump.
  static const DispatchMap& DispatchTable();
  const DispatchMap& GetDispatchMap() const override { return DispatchTable(); }
  const MessageMap& GetMessageMap() const override;

 protected:
  void ExchangeOwnEntries(CPropExchange* pPX) override;
  void DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;
};

}  // namespace kiv

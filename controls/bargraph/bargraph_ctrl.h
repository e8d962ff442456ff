// CKivBarGraphTplCtrl: the bargraph control's class, its identity and tables.
// Shared behaviour (CommandSettings, DeviceName, Selected, OnClick, focus,
// ambient flag, persistence order) comes from CKivPanelControl.
#pragma once

#include "core/kiv_control.h"

namespace kiv {

class CKivBarGraphTplCtrl : public CKivPanelControl {
  DECLARE_DYNCREATE(CKivBarGraphTplCtrl)

 public:
  CKivBarGraphTplCtrl();
  ~CKivBarGraphTplCtrl() override;

  static const ControlIdentity kIdentity;
  // The dispatch table: the single source of Invoke, the type library and
  // the host's dump.
  static const DispatchMap& DispatchTable();
  const DispatchMap& GetDispatchMap() const override { return DispatchTable(); }
  const MessageMap& GetMessageMap() const override;

 protected:
  void ExchangeOwnEntries(CPropExchange* pPX) override;
  // Stored bar graph configurations hold the five tags under other
  // buttons' entry names; kept so that existing files load unchanged.
  const TagBinding& GetTagBinding() const override;
  void DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;
};

}  // namespace kiv

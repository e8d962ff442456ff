// CKivReadoutTplCtrl: the readout control's class, its identity and tables.
// Shared behaviour (CommandSettings, DeviceName, Selected, OnClick, focus,
// ambient flag, persistence order) comes from CKivPanelControl.
#pragma once

#include "controls/readout/readout_draw.h"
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

  // What the picture shows now.
  ReadoutView View() const;

 protected:
  void ExchangeOwnEntries(CPropExchange* pPX) override;
  void DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;

 private:
  // Change handlers: each write of a live value makes it shown from then on.
  void OnValue1Changed();
  void OnValue2Changed();
  void OnHighAlarmChanged();
  void OnLowAlarmChanged();

  // Once a value has been written it stays shown for the object's
  // lifetime: neither a reset nor a load clears these.
  BOOL value1Set_ = FALSE;
  BOOL value2Set_ = FALSE;
  BOOL highAlarmSet_ = FALSE;  // kept, not drawn
  BOOL lowAlarmSet_ = FALSE;   // kept, not drawn
  SHORT fontType_ = 3;
  SHORT decimalPlaces_ = 0;
  CString units_;
  double value1_ = 0.0;
  double value2_ = 0.0;
  double highAlarm_ = 0.0;
  double lowAlarm_ = 0.0;
};

}  // namespace kiv

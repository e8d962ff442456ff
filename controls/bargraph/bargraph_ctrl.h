// CKivBarGraphTplCtrl: one live value as a vertical bar between two
// calibration limits, a second value as a tick, two alarm zones and the
// scale labels, inside the titled panel.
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

  // Which live values have been written at least once (never cleared).
  bool Value1Set() const { return value1Set_; }
  bool Value2Set() const { return value2Set_; }
  bool HighAlarmSet() const { return highAlarmSet_; }
  bool LowAlarmSet() const { return lowAlarmSet_; }

 protected:
  void ExchangeOwnEntries(CPropExchange* pPX) override;
  // Stored bar graph configurations hold the five tags under other
  // buttons' entry names; kept so that existing files load unchanged.
  const TagBinding& GetTagBinding() const override;
  void DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;

 private:
  // The change handler of a live value: sets its flag, marks the control
  // modified and redraws it.
  template <BOOL CKivBarGraphTplCtrl::*SetFlag>
  void OnLiveValueChanged() {
    this->*SetFlag = TRUE;
    OnSettingChangedRedraw();
  }

  // Set by the first write of their value and never cleared: a value that
  // was never written is not drawn, though it reads back as 0.0.
  BOOL value1Set_ = FALSE;
  BOOL value2Set_ = FALSE;
  BOOL highAlarmSet_ = FALSE;
  BOOL lowAlarmSet_ = FALSE;
  CString units_;
  double value1_ = 0.0;
  double value2_ = 0.0;
  double highAlarm_ = 0.0;
  double lowAlarm_ = 0.0;
  double maxCalibration_ = 100.0;
  double minCalibration_ = 0.0;
};

}  // namespace kiv

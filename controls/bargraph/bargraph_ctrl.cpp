// CKivBarGraphTplCtrl: identity, dispatch table, persisted entries and the
// hand-over to the picture (bargraph_draw.cpp).
#include "controls/bargraph/bargraph_ctrl.h"

#include "controls/bargraph/bargraph_draw.h"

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
    using C = CKivBarGraphTplCtrl;
    DispatchMapBuilder<C> b;
    AddSharedRows(b);  // 1-23 CommandSettings, 24 DeviceName
    b.Property(u"Units", DispType::BStr(), &C::units_, &C::OnSettingChangedRedraw).Help(u"engineering units, shown beside the scale")
        .Property(u"Value1", DispType::Double(), &C::value1_, &C::OnLiveValueChanged<&C::value1Set_>).Help(u"the live value the bar fills up to, clipped to the calibration range; drawn once written")
        .Property(u"Value2", DispType::Double(), &C::value2_, &C::OnLiveValueChanged<&C::value2Set_>).Help(u"a second live value, marked by a tick beside the bar; drawn once written")
        .Property(u"HighAlarm", DispType::Double(), &C::highAlarm_, &C::OnLiveValueChanged<&C::highAlarmSet_>).Help(u"upper alarm limit, marked on the scale; the bar shows the alarm colour above it")
        .Property(u"LowAlarm", DispType::Double(), &C::lowAlarm_, &C::OnLiveValueChanged<&C::lowAlarmSet_>).Help(u"lower alarm limit, marked on the scale; the bar shows the alarm colour below it")
        .Property(u"MaxCalibration", DispType::Double(), &C::maxCalibration_, &C::OnSettingChangedRedraw).Help(u"value at the top of the bar; equal limits draw a full or empty bar")
        .Property(u"MinCalibration", DispType::Double(), &C::minCalibration_, &C::OnSettingChangedRedraw).Help(u"value at the bottom of the bar");
    AddSelectedRow(b, 32);
    return std::move(b).Build();
  }();
  return map;
}

const MessageMap& CKivBarGraphTplCtrl::GetMessageMap() const {
  static const MessageMap map = BuildPanelMessageMap(kIdentity.input);
  return map;
}

const TagBinding& CKivBarGraphTplCtrl::GetTagBinding() const {
  // Kept for stored files: bar graphs have always saved button 4's tag as
  // "ControlButton1Tag" and buttons 1 to 3 one entry later, and configurations
  // in the field load that way. The dispatch names are not affected.
  static constexpr TagBinding kStoredTagBinding{3, 0, 1, 2, 4};
  return kStoredTagBinding;
}

void CKivBarGraphTplCtrl::ExchangeOwnEntries(CPropExchange* pPX) {
  PX_String(pPX, u"DeviceName", deviceName_, CString());
  PX_String(pPX, u"Units", units_, CString());
  // No defaults: a configuration without them keeps the constructed 100 and 0.
  PX_Double(pPX, u"MaxCalibration", maxCalibration_);
  PX_Double(pPX, u"MinCalibration", minCalibration_);
}

void CKivBarGraphTplCtrl::DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) {
  bargraph::BarGraphView view;
  view.deviceName = deviceName_.view();
  view.units = units_.view();
  view.value1 = value1_;
  view.value2 = value2_;
  view.highAlarm = highAlarm_;
  view.lowAlarm = lowAlarm_;
  view.maxCalibration = maxCalibration_;
  view.minCalibration = minCalibration_;
  view.value1Set = value1Set_ != FALSE;
  view.value2Set = value2Set_ != FALSE;
  view.highAlarmSet = highAlarmSet_ != FALSE;
  view.lowAlarmSet = lowAlarmSet_ != FALSE;
  view.selected = selected_ != 0;
  // The whole control is drawn every time; the invalid area is not used.
  bargraph::DrawBarGraph(hdc, rcBounds, view);
}

}  // namespace kiv

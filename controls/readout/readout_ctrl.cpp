// CKivReadoutTplCtrl: identity, dispatch table, persisted entries and the
// off-screen composition of the picture.
#include "controls/readout/readout_ctrl.h"

#include "core/gdi_holders.h"
#include "core/render.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivReadoutTplCtrl, CKivPanelControl)

const ControlIdentity CKivReadoutTplCtrl::kIdentity{
    CLSID_Readout, DIID__DReadout, DIID__DReadoutEvents, IDS_READOUT, kReadoutPages,
    {ClickRule::DefaultThenFire, ClickRule::DefaultThenFire, ButtonUpRule::DefaultOnly, ButtonUpRule::DefaultOnly,
     FocusRule::FlagDefaultRedraw}};

CKivReadoutTplCtrl::CKivReadoutTplCtrl() : CKivPanelControl(kIdentity) {}

CKivReadoutTplCtrl::~CKivReadoutTplCtrl() = default;

const DispatchMap& CKivReadoutTplCtrl::DispatchTable() {
  using T = CKivReadoutTplCtrl;
  static const DispatchMap map = [] {
    DispatchMapBuilder<T> b;
    AddSharedRows(b);  // 1-23 CommandSettings, 24 DeviceName
    b.Property(u"FontType", DispType::Short(), &T::fontType_, &T::OnSettingChangedRedraw).Help(u"text size of the value: 0 and 1 give 16 × 8 pixel characters, 2 gives 32 × 8, 3 gives 32 × 16 bold; other values draw as 0")        // 25
        .Property(u"DecimalPlaces", DispType::Short(), &T::decimalPlaces_, &T::OnSettingChangedRedraw).Help(u"decimals of the numbers shown; a negative count shows none")  // 26
        .Property(u"Units", DispType::BStr(), &T::units_, &T::OnSettingChangedRedraw).Help(u"units text, on the bottom row")           // 27
        .Property(u"Value1", DispType::Double(), &T::value1_, &T::OnValue1Changed).Help(u"the live value shown; nothing is shown until it is first written")              // 28
        .Property(u"Value2", DispType::Double(), &T::value2_, &T::OnValue2Changed).Help(u"a second live value on the bottom row, shown once written (the units box narrows)")              // 29
        .Property(u"HighAlarm", DispType::Double(), &T::highAlarm_, &T::OnHighAlarmChanged).Help(u"stored only; the readout draws no alarm")     // 30
        .Property(u"LowAlarm", DispType::Double(), &T::lowAlarm_, &T::OnLowAlarmChanged).Help(u"stored only; the readout draws no alarm");       // 31
    AddSelectedRow(b, 32);
    return std::move(b).Build();
  }();
  return map;
}

const MessageMap& CKivReadoutTplCtrl::GetMessageMap() const {
  static const MessageMap map = BuildPanelMessageMap(kIdentity.input);
  return map;
}

void CKivReadoutTplCtrl::OnValue1Changed() {
  value1Set_ = TRUE;
  OnSettingChangedRedraw();
}

void CKivReadoutTplCtrl::OnValue2Changed() {
  value2Set_ = TRUE;
  OnSettingChangedRedraw();
}

void CKivReadoutTplCtrl::OnHighAlarmChanged() {
  highAlarmSet_ = TRUE;
  OnSettingChangedRedraw();
}

void CKivReadoutTplCtrl::OnLowAlarmChanged() {
  lowAlarmSet_ = TRUE;
  OnSettingChangedRedraw();
}

void CKivReadoutTplCtrl::ExchangeOwnEntries(CPropExchange* pPX) {
  PX_String(pPX, u"DeviceName", deviceName_, CString());
  PX_String(pPX, u"Units", units_, CString());
  // No defaults: a reset keeps the constructor's 0 decimals and font type 3,
  // and a stored configuration without them leaves them as they are.
  PX_Short(pPX, u"DecimalPlaces", decimalPlaces_);
  PX_Short(pPX, u"FontType", fontType_);
}

ReadoutView CKivReadoutTplCtrl::View() const {
  ReadoutView view;
  view.deviceName = deviceName_.view();
  view.units = units_.view();
  view.fontType = fontType_;
  view.decimalPlaces = decimalPlaces_;
  view.value1 = value1_;
  view.value2 = value2_;
  view.value1Set = value1Set_ != FALSE;
  view.value2Set = value2Set_ != FALSE;
  view.selected = selected_ != 0;
  return view;
}

namespace {

// The control window's context for one drawing, released when it goes.
class WindowContext {
 public:
  using Releaser = int (*)(void* owner, HDC dc);
  WindowContext(HDC dc, void* owner, Releaser release) : dc_(dc), owner_(owner), release_(release) {}
  ~WindowContext() { Release(); }
  void Release() {
    if (dc_) release_(owner_, dc_);
    dc_ = nullptr;
  }
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  void* owner_;
  Releaser release_;
};

}  // namespace

void CKivReadoutTplCtrl::DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) {
  const ReadoutView view = View();

  // The picture is composed off-screen and copied to the control's own
  // window in one operation, so the window never shows it half drawn.
  CRect client;
  GetClientRect(&client);
  WindowContext window(GetDC(nullptr, OLEDC_PAINTBKGND), this, [](void* owner, HDC dc) {
    return static_cast<CKivReadoutTplCtrl*>(owner)->ReleaseDC(dc);
  });
  if (!window.get()) {
    // No window yet (drawn through IViewObject::Draw before activation):
    // the context the platform gave is the only place the picture can go.
    DrawReadoutPicture(view, hdc, rcBounds);
    return;
  }

  // The window context is released before the bitmap and the memory
  // context are deleted.
  const bool composed = ComposeOffscreen(
      window.get(), client, [&](HDC memory) { DrawReadoutPicture(view, memory, rcBounds); },
      [&] { window.Release(); });
  if (!composed) {
    // No memory for the bitmap (or an empty client area): draw straight
    // into the window rather than show nothing.
    DrawReadoutPicture(view, window.get(), rcBounds);
  }
  window.Release();
}

}  // namespace kiv

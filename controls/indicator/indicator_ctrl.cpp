// CKivIndicatorTplCtrl: identity, dispatch table, persisted entries and drawing.
#include "controls/indicator/indicator_ctrl.h"

#include <string>

#include "core/render.h"

namespace kiv {

// Exposes five label-and-colour indicators as automation properties, persists them and draws the
// one that is active. A property write lands directly in a member through the dispatch table and
// then runs OnSettingChangedRedraw. Drawing goes the other way: DrawControl takes a snapshot from
// View and hands it to DrawIndicatorPicture, which picks the lowest-numbered activated indicator.
// Persistence is split between entries exchanged unconditionally and a trailing group that a
// shorter stored configuration may lack. The activation flags belong to neither group, so they are
// live state only.
IMPLEMENT_DYNCREATE(CKivIndicatorTplCtrl, CKivPanelControl)

const ControlIdentity CKivIndicatorTplCtrl::kIdentity{
    CLSID_Indicator, DIID__DIndicator, DIID__DIndicatorEvents, IDS_INDICATOR, kIndicatorPages,
    {ClickRule::DefaultThenFire, ClickRule::NotHandled, ButtonUpRule::DefaultOnly, ButtonUpRule::NotHandled,
     FocusRule::DefaultFlagRedraw}};

// The base receives only the identity; the starting values of the fields come from their
// initialisers in the class.
CKivIndicatorTplCtrl::CKivIndicatorTplCtrl() : CKivPanelControl(kIdentity) {}

CKivIndicatorTplCtrl::~CKivIndicatorTplCtrl() = default;

namespace {

// "Indicator3BackColor" and the like.
std::u16string IndicatorName(int number, std::u16string_view what) {
  std::u16string name = u"Indicator";
  // One character is appended for the number, so this holds for 1 to 9 only: 3 with "Label" gives
  // "Indicator3Label".
  name.push_back(char16_t(u'0' + number));
  name.append(what);
  return name;
}

// The type library declares the activation flags as one-byte integers;
// Invoke converts whatever is written to a boolean (non-zero is true) and
// a read returns a boolean.
DispType ActivationType() { return DispType::Of(VT_BOOL, TypeRef::Of(VT_I1)); }

}  // namespace

// Built once, on the first call, and shared by all instances. That works because the rows hold
// member pointers or accessors taking the control as an argument, never a particular object. Row
// order matters, since the ids noted beside the rows follow it.
const DispatchMap& CKivIndicatorTplCtrl::DispatchTable() {
  using T = CKivIndicatorTplCtrl;
  static const DispatchMap map = [] {
    DispatchMapBuilder<T> b;
    AddSharedRows(b);  // 1-23 CommandSettings, 24 DeviceName
    b.Property(u"FontType", DispType::Short(), &T::fontType_, &T::OnSettingChangedRedraw).Help(u"text size of the label: 0 and 1 give 16 × 8 pixel characters, 2 gives 32 × 8, 3 gives 32 × 16 bold; other values draw as 0");  // 25
    // 26-45: label, activation, background and foreground of each indicator.
    for (int i = 0; i < kIndicatorCount; ++i) {
      // Names count from 1 while the array counts from 0. Each indicator takes four consecutive
      // ids starting at 26 + 4i, so i = 2 gives Indicator3Label 34, Activated 35, BackColor 36 and
      // ForeColor 37.
      const int n = i + 1;
      // The accessors capture i by value because they are called long after the loop has ended.
      b.Property(IndicatorName(n, u"Label"), DispType::BStr(),
                 [i](T& c) -> CString& { return c.indicators_[std::size_t(i)].label; },
                 &T::OnSettingChangedRedraw)
          .Help(u"text of indicator N, shown while it is the active one")
          .Property(IndicatorName(n, u"Activated"), ActivationType(),
                    [i](T& c) -> BOOL& { return c.indicators_[std::size_t(i)].activated; },
                    &T::OnSettingChangedRedraw)
          .Help(u"live: declared char, read and written as a boolean (non-zero is on); the lowest-numbered activated indicator is shown, none shows the panel empty")
          .Property(IndicatorName(n, u"BackColor"), DispType::Color(),
                    [i](T& c) -> OLE_COLOR& { return c.indicators_[std::size_t(i)].backColor; },
                    &T::OnSettingChangedRedraw)
          .Help(u"background colour while indicator N is the active one")
          .Property(IndicatorName(n, u"ForeColor"), DispType::Color(),
                    [i](T& c) -> OLE_COLOR& { return c.indicators_[std::size_t(i)].foreColor; },
                    &T::OnSettingChangedRedraw)
          .Help(u"label colour while indicator N is the active one");
    }
    b.Property(u"IndicatorStyle", DispType::Short(), &T::indicatorStyle_, &T::OnSettingChangedRedraw).Help(u"1 lamp style (one filled rectangle, no title); any other value is the panel style")   // 46
        .Property(u"ForeColorState", DispType::Short(), &T::foreColorState_, &T::OnSettingChangedRedraw).Help(u"non-zero: the active indicator's label and foreground colour are shown; 0: they are not")  // 47
        .Property(u"BackColorState", DispType::Short(), &T::backColorState_, &T::OnSettingChangedRedraw).Help(u"non-zero: the active indicator's background colour is used; 0: black instead"); // 48
    // The id is passed explicitly and has to follow the rows above: 24 shared, 1 font type, 20
    // indicator and 3 style or state rows make 48, so this one is 49.
    AddSelectedRow(b, 49);
    return std::move(b).Build();
  }();
  return map;
}

const MessageMap& CKivIndicatorTplCtrl::GetMessageMap() const {
  static const MessageMap map = BuildPanelMessageMap(kIdentity.input);
  return map;
}

void CKivIndicatorTplCtrl::ExchangeOwnEntries(CPropExchange* pPX) {
  // Label, then foreground, then background: the order stored files have.
  for (int i = 0; i < kIndicatorCount; ++i) {
    Indicator& indicator = indicators_[std::size_t(i)];
    const int n = i + 1;
    // With an explicit default, a reset empties the label and returns the colours to white on
    // black, unlike the entries after the loop.
    PX_String(pPX, IndicatorName(n, u"Label").c_str(), indicator.label, CString());
    PX_Color(pPX, IndicatorName(n, u"ForeColor").c_str(), indicator.foreColor, OLE_COLOR(0x00FFFFFF));
    PX_Color(pPX, IndicatorName(n, u"BackColor").c_str(), indicator.backColor, OLE_COLOR(0x00000000));
  }
  // No defaults: a reset keeps the constructed values.
  PX_String(pPX, u"DeviceName", deviceName_);
  PX_Short(pPX, u"FontType", fontType_);
  PX_Short(pPX, u"IndicatorStyle", indicatorStyle_);
}

// The defaults equal the field initialisers, so a configuration lacking these entries shows both
// colours and is not selected.
void CKivIndicatorTplCtrl::ExchangeGuardedEntries(CPropExchange* pPX) {
  PX_Short(pPX, u"ForeColorState", foreColorState_, SHORT(1));
  PX_Short(pPX, u"BackColorState", backColorState_, SHORT(1));
  PX_Short(pPX, u"Selected", selected_, SHORT(0));
}

// The texts in the result are views into this control's own strings, so use it before the control
// is destroyed or a label or the device name changes.
IndicatorView CKivIndicatorTplCtrl::View() const {
  IndicatorView view;
  view.deviceName = deviceName_.view();
  view.fontType = fontType_;
  for (std::size_t i = 0; i < indicators_.size(); ++i) {
    const Indicator& indicator = indicators_[i];
    view.indicators[i] = IndicatorEntry{indicator.label.view(), indicator.activated != FALSE,
                                        COLORREF(indicator.backColor), COLORREF(indicator.foreColor)};
  }
  view.indicatorStyle = indicatorStyle_;
  // Any non-zero number counts as on, so -1 works like 1; the style above stays a number because
  // the drawing code compares it with kLampStyle.
  view.backColorState = backColorState_ != 0;
  view.foreColorState = foreColorState_ != 0;
  view.selected = selected_ != 0;
  return view;
}

void CKivIndicatorTplCtrl::DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) {
  // The whole control, straight onto the context the platform gave.
  DrawIndicatorPicture(View(), hdc, rcBounds);
}

}  // namespace kiv

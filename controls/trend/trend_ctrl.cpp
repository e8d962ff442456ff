// CKivTrendTplCtrl: identity, the dispatch table in its irregular DISPID
// order and the type library's own order, the write-only properties and
// methods, the persisted entries and the off-screen drawing.
#include "controls/trend/trend_ctrl.h"

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "core/render.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivTrendTplCtrl, CKivPanelControl)

const ControlIdentity CKivTrendTplCtrl::kIdentity{
    CLSID_Trend, DIID__DTrend, DIID__DTrendEvents, IDS_TREND, kTrendPages,
    {ClickRule::FireThenDefault, ClickRule::FireThenDefault, ButtonUpRule::DefaultOnly, ButtonUpRule::DefaultOnly,
     FocusRule::FlagDefaultRedraw}};

namespace {

// The identifier's fourth field: a serial number of the trends made in this
// process, so two objects differ even if their GUIDs ever met.
std::uint32_t NextTrendSerial() {
  static std::uint32_t serial = 0;
  return ++serial;
}

// One of a pen's member properties: the suffix of its name ("Pen" + N +
// suffix) and the TrendPen field it is bound to. The dispatch type follows
// from the field's type.
template <class F>
struct PenField {
  const char16_t* suffix;
  F TrendPen::*field;
  const char16_t* help;  // what the values mean, for every pen
};
constexpr PenField<CString> kName{u"Name", &TrendPen::name, u"pen N's name, shown under the plot"};
constexpr PenField<CString> kUnits{u"Units", &TrendPen::units, u"pen N's units, shown beside the scale"};
constexpr PenField<OLE_COLOR> kColor{u"Color", &TrendPen::color, u"colour of pen N's trace, bars and value text"};
constexpr PenField<OLE_COLOR> kAlarmColor{u"AlarmColor", &TrendPen::alarmColor,
                                          u"colour of pen N's trace beyond an alarm limit"};
constexpr PenField<double> kHighAlarm{u"HighAlarm", &TrendPen::highAlarm,
                                      u"pen N's upper alarm limit, marked on the scale; -1.26e-06 is the no-value marker: no limit"};
constexpr PenField<double> kLowAlarm{u"LowAlarm", &TrendPen::lowAlarm,
                                     u"pen N's lower alarm limit, marked on the scale; -1.26e-06 is the no-value marker: no limit"};
constexpr PenField<double> kMinCalibration{u"MinCalibration", &TrendPen::minCalibration,
                                           u"value at the bottom of the plot for pen N"};
constexpr PenField<double> kMaxCalibration{u"MaxCalibration", &TrendPen::maxCalibration,
                                           u"value at the top of the plot for pen N"};
constexpr PenField<double> kRefValue{u"RefValue", &TrendPen::refValue,
                                     u"pen N's reference value, marked on the scale; -1.26e-06 is the no-value marker: none"};

template <class F>
DispType PenFieldType() {
  if constexpr (std::is_same_v<F, CString>) return DispType::BStr();
  else if constexpr (std::is_same_v<F, OLE_COLOR>) return DispType::Color();
  else return DispType::Double();
}

// "Pen" + N + suffix: Pen1Name ... Pen6RefValue, Pen1Value ... Pen6Value.
std::u16string PenName(int pen, std::u16string_view suffix) {
  std::u16string name = u"Pen";
  name += char16_t(u'0' + pen);
  name += suffix;
  return name;
}

void AppendRange(std::vector<DISPID>& order, DISPID first, DISPID last) {
  for (DISPID id = first; id <= last; ++id) order.push_back(id);
}

}  // namespace

CString FormatTrendIdentifier(const GUID& guid, std::uint32_t fourth) {
  // Four fields of at most 8 hex digits: 32 characters and the NUL fit.
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%4X%4X%4X%4X", unsigned(guid.Data1), unsigned(guid.Data2),
                              unsigned(guid.Data3), unsigned(fourth));
  std::u16string id;
  for (int i = 0; i < n && i < int(sizeof text) - 1; ++i) id += char16_t(text[i]);
  return CString(std::move(id));
}

HRESULT CopyToBstr(const CString& text, BSTR (*allocate)(const OLECHAR*, UINT), VARIANT* out) {
  const BSTR copy = allocate(text.GetString(), UINT(text.GetLength()));
  if (!copy) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = copy;
  return S_OK;
}

CKivTrendTplCtrl::CKivTrendTplCtrl() : CKivPanelControl(kIdentity) {
  for (int i = 0; i < kPenCount; ++i) pens_[std::size_t(i)].color = kPenInitialColors[std::size_t(i)];
  GUID guid = GUID_NULL;
  // Without a GUID the serial number alone still tells this object apart.
  if (FAILED(CoCreateGuid(&guid))) guid = GUID_NULL;
  identifier_ = FormatTrendIdentifier(guid, NextTrendSerial());
}

CKivTrendTplCtrl::~CKivTrendTplCtrl() = default;

const DispatchMap& CKivTrendTplCtrl::DispatchTable() {
  using T = CKivTrendTplCtrl;
  static const DispatchMap map = [] {
    DispatchMapBuilder<T> b;
    const auto modifies = &T::OnSettingChanged;
    const auto redraws = &T::OnSettingChangedRedraw;

    // One per-pen member property, bound to that pen's field.
    const auto pen = [&b]<class F>(int n, const PenField<F>& f, void (T::*onChange)()) {
      const std::size_t i = std::size_t(n - 1);
      b.Property(PenName(n, f.suffix), PenFieldType<F>(),
                 [i, field = f.field](T& c) -> F& { return c.pens_[i].*field; }, onChange)
          .Help(f.help);
    };
    // Pens 2 to 5 list their eight properties in one order; of all the
    // pens' properties only pen 2's Color and MaxCalibration redraw.
    const auto penGroup = [&](int n, void (T::*colorAndMaxChanged)()) {
      pen(n, kAlarmColor, modifies);
      pen(n, kColor, colorAndMaxChanged);
      pen(n, kHighAlarm, modifies);
      pen(n, kLowAlarm, modifies);
      pen(n, kMaxCalibration, colorAndMaxChanged);
      pen(n, kMinCalibration, modifies);
      pen(n, kName, modifies);
      pen(n, kUnits, modifies);
    };

    AddSharedRows(b);  // 1-23 CommandSettings, 24 DeviceName
    b.At(25)
        .Property(u"TriggerType", DispType::Short(), &T::triggerType_, modifies).Help(u"sampling rule: 1 interval (on `Clock`), 2 discrete (on `TriggerExpression`), 3 on change of a pen value; other values take no samples")
        .Property(u"TrendStyle", DispType::Short(), &T::trendStyle_, redraws).Help(u"1 bar trend; any other value (0 is the line trend) draws lines")
        .Property(u"TrendBackColor", DispType::Color(), &T::trendBackColor_, redraws).Help(u"plot background");
    penGroup(2, redraws);                                // 28-35
    for (int n = 3; n <= 5; ++n) penGroup(n, modifies);  // 36-59
    // 60-65: pen 6 without its alarm limits, which follow CurrentPen.
    pen(6, kAlarmColor, modifies);
    pen(6, kColor, modifies);
    pen(6, kMaxCalibration, modifies);
    pen(6, kMinCalibration, modifies);
    pen(6, kName, modifies);
    pen(6, kUnits, modifies);
    b.Property(u"CurrentPen", DispType::Short(), &T::currentPen_, redraws).Help(u"the pen the chart shows and the pen page edits, 1 to 6; `Msg` switches it");  // 66
    pen(6, kHighAlarm, modifies);                                             // 67
    pen(6, kLowAlarm, modifies);                                              // 68
    // 69-76: pen 1, after pen 6, with MinCalibration before MaxCalibration.
    pen(1, kAlarmColor, modifies);
    pen(1, kColor, modifies);
    pen(1, kHighAlarm, modifies);
    pen(1, kLowAlarm, modifies);
    pen(1, kMinCalibration, modifies);
    pen(1, kMaxCalibration, modifies);
    pen(1, kName, modifies);
    pen(1, kUnits, modifies);
    // 77-82: the reference values, pen 1 to 6.
    for (int n = 1; n <= kPenCount; ++n) pen(n, kRefValue, modifies);
    b.Property(u"GridLineColor", DispType::Color(), &T::gridLineColor_, modifies).Help(u"colour of the grid lines")               // 83
        .Property(u"GridHorizontalLines", DispType::Short(), &T::gridHorizontalLines_, modifies).Help(u"number of horizontal grid lines; 0 or less draws none")  // 84
        .Property(u"GridVerticalLinesSpacing", DispType::Short(), &T::gridVerticalLinesSpacing_, modifies).Help(u"samples between vertical grid lines (7 pixels each); 0 or less draws none");  // 85
    // 86-94: the live inputs, write-only (reads fail with GetNotSupported).
    for (int n = 1; n <= kPenCount; ++n)
      b.GetSetProperty<double>(PenName(n, u"Value"), DispType::Double(), nullptr,
                               [n](T& c, double v) { c.PutPenValue(n, v); })
          .Help(u"live value of pen N; recorded when the trigger rule takes a sample (on change: a new value itself samples pen N)");
    b.GetSetProperty<CString>(u"Msg", DispType::BStr(), nullptr, [](T& c, CString m) { c.PutMsg(m); })
        .Help(u"\"ID,N\": when ID is this trend's GetID(), shows pen N (1 to 6); any message marks the control modified; never redraws")
        .GetSetProperty<double>(u"TriggerExpression", DispType::Double(), nullptr,
                                [](T& c, double v) { c.PutTriggerExpression(v); })
        .Help(u"interval mode: the sampling interval (at least 1.0); discrete mode: a sample when the lowest bit of the integer part goes from 0 to 1 (0 to 1 and 2 to 3 sample, 0 to 2 and 1 to 3 do not)")
        .GetSetProperty<double>(u"Clock", DispType::Double(), nullptr, [](T& c, double v) { c.PutClock(v); })
        .Help(u"the time base of interval sampling: a sample when it reaches the last sample's clock plus the interval");
    b.Method(u"GetPenFlags", DispType::Short(), [](T& c) { return c.GetPenFlags(); })                  // 95
        .Help(u"bit N-1 set when pen N has a name and a written value")
        .Method(u"GetID", DispType::BStr(), [](T& c, VARIANT* out) -> HRESULT { return c.GetID(out); })  // 96
        .Help(u"this trend's identifier, for addressing it through Msg");
    AddSelectedRow(b, 97);

    // The type library declares the methods first, then the properties
    // with the pen values, pen 1's group and the live inputs moved about.
    std::vector<DISPID> order{95, 96};
    AppendRange(order, 1, 68);
    order.insert(order.end(), {91, 86, 89, 87, 88, 90});
    AppendRange(order, 69, 83);
    order.insert(order.end(), {92, 93, 94, 84, 85, 97});
    b.TypeLibOrder(std::move(order));
    return std::move(b).Build();
  }();
  return map;
}

const MessageMap& CKivTrendTplCtrl::GetMessageMap() const {
  static const MessageMap map = BuildPanelMessageMap(kIdentity.input);
  return map;
}

// ---- the live inputs -------------------------------------------------------------------
// None of them marks the control modified; a sample redraws it once.

void CKivTrendTplCtrl::PutPenValue(int pen, double v) {
  if (samples_.WritePenValue(pen, v, triggerType_)) InvalidateControl();
}

void CKivTrendTplCtrl::PutClock(double v) {
  if (samples_.WriteClock(v, triggerType_)) InvalidateControl();
}

void CKivTrendTplCtrl::PutTriggerExpression(double v) {
  if (samples_.WriteTriggerExpression(v, triggerType_)) InvalidateControl();
}

// "identifier,pen": only the trend whose identifier matches switches pens.
// The new pen shows at the next redraw.
void CKivTrendTplCtrl::PutMsg(const CString& message) {
  const std::u16string_view text = message.view();
  const std::size_t comma = text.find(u',');
  if (comma != std::u16string_view::npos && text.substr(0, comma) == identifier_.view())
    currentPen_ = PenFromMessageArgument(text.substr(comma + 1));
  SetModifiedFlag(TRUE);
}

// ---- methods ------------------------------------------------------------------------------

SHORT CKivTrendTplCtrl::GetPenFlags() const {
  int flags = 0;
  for (int n = 1; n <= kPenCount; ++n) {
    if (!pens_[std::size_t(n - 1)].name.IsEmpty() && !IsNoValue(samples_.PenValue(n))) flags |= 1 << (n - 1);
  }
  return SHORT(flags);
}

HRESULT CKivTrendTplCtrl::GetID(VARIANT* out) const { return CopyToBstr(identifier_, SysAllocStringLen, out); }

// ---- persistence ----------------------------------------------------------------------------

void CKivTrendTplCtrl::ExchangeOwnEntries(CPropExchange* pPX) {
  for (int n = 1; n <= kPenCount; ++n) {
    TrendPen& p = pens_[std::size_t(n - 1)];
    PX_String(pPX, PenName(n, kName.suffix).c_str(), p.name, CString());
    PX_String(pPX, PenName(n, kUnits.suffix).c_str(), p.units, CString());
    PX_Color(pPX, PenName(n, kColor.suffix).c_str(), p.color, kPenInitialColors[std::size_t(n - 1)]);
    PX_Color(pPX, PenName(n, kAlarmColor.suffix).c_str(), p.alarmColor, OLE_COLOR(0x000000FF));
    PX_Double(pPX, PenName(n, kMaxCalibration.suffix).c_str(), p.maxCalibration, 100.0);
    PX_Double(pPX, PenName(n, kMinCalibration.suffix).c_str(), p.minCalibration, 0.0);
  }
  // Without defaults: a stored configuration lacking them keeps the values.
  PX_String(pPX, u"DeviceName", deviceName_);
  PX_Short(pPX, u"TriggerType", triggerType_);
  PX_Color(pPX, u"TrendBackColor", trendBackColor_);
  PX_Short(pPX, u"TrendStyle", trendStyle_);
  PX_Color(pPX, u"GridLineColor", gridLineColor_, OLE_COLOR(0x00808080));
  PX_Short(pPX, u"GridHorizontalLines", gridHorizontalLines_);
  PX_Short(pPX, u"GridVerticalLinesSpacing", gridVerticalLinesSpacing_);
  PX_Short(pPX, u"CurrentPen", currentPen_);
}

// ---- drawing ----------------------------------------------------------------------------------

void CKivTrendTplCtrl::OnDraw(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) {
  CRect client;
  GetClientRect(&client);
  const HDC window = GetDC();
  if (window) {
    // Released also when drawing throws (memory running out).
    struct Release {
      CKivTrendTplCtrl* control;
      HDC dc;
      ~Release() { control->ReleaseDC(dc); }
    } release{this, window};
    ComposeOffscreen(window, client, [&](HDC memory) { DrawChartRoutine(memory, rcBounds, rcInvalid); });
    return;
  }
  // A windowless control composes in the context it is handed, with the
  // bitmap covering the bounds.
  const CRect local(0, 0, rcBounds.Width(), rcBounds.Height());
  ComposeOffscreen(hdc, rcBounds, [&](HDC memory) { DrawChartRoutine(memory, local, local); });
}

void CKivTrendTplCtrl::DrawChartRoutine(HDC memory, const CRect& rcBounds, const CRect& rcInvalid) {
  if (HostAmbientFlag() == 0) {
    DrawPlaceholder(memory, rcBounds);
    return;
  }
  DrawControl(memory, rcBounds, rcInvalid);
}

void CKivTrendTplCtrl::DrawControl(HDC hdc, const CRect& rcBounds, const CRect& /*rcInvalid*/) {
  // A CurrentPen outside 1 to 6 draws pen 1 and is set to 1.
  if (currentPen_ < 1 || currentPen_ > kPenCount) currentPen_ = 1;
  const TrendPen& p = pens_[std::size_t(currentPen_ - 1)];

  TrendPicture picture;
  picture.deviceName = deviceName_.view();
  picture.selected = selected_ != 0;
  picture.trendStyle = trendStyle_;
  picture.trendBackColor = COLORREF(trendBackColor_);
  picture.gridLineColor = TranslateColor(gridLineColor_);
  picture.gridHorizontalLines = gridHorizontalLines_;
  picture.gridVerticalLinesSpacing = gridVerticalLinesSpacing_;
  picture.pen.history = &samples_.History(currentPen_);
  picture.pen.minCalibration = p.minCalibration;
  picture.pen.maxCalibration = p.maxCalibration;
  picture.pen.highAlarm = p.highAlarm;
  picture.pen.lowAlarm = p.lowAlarm;
  picture.pen.refValue = p.refValue;
  picture.pen.name = p.name.view();
  picture.pen.units = p.units.view();
  picture.pen.color = TranslateColor(p.color);
  picture.pen.alarmColor = TranslateColor(p.alarmColor);
  DrawTrendChart(hdc, rcBounds, picture);
}

}  // namespace kiv

// CKivTrendTplCtrl: identity, the dispatch table in its irregular DISPID
// order and the type library's own order, the write-only properties and
// methods, the persisted entries and the off-screen drawing.
#include "controls/trend/trend_ctrl.h"

#include <cstdio>
#include <string>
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

enum class PenField { Name, Units, Color, AlarmColor, HighAlarm, LowAlarm, MinCalibration, MaxCalibration, RefValue };

std::u16string_view Suffix(PenField f) {
  switch (f) {
    case PenField::Name: return u"Name";
    case PenField::Units: return u"Units";
    case PenField::Color: return u"Color";
    case PenField::AlarmColor: return u"AlarmColor";
    case PenField::HighAlarm: return u"HighAlarm";
    case PenField::LowAlarm: return u"LowAlarm";
    case PenField::MinCalibration: return u"MinCalibration";
    case PenField::MaxCalibration: return u"MaxCalibration";
    case PenField::RefValue: return u"RefValue";
  }
  return u"";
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
    const auto pen = [&b](int n, PenField f, void (T::*onChange)()) {
      const std::size_t i = std::size_t(n - 1);
      std::u16string name = PenName(n, Suffix(f));
      switch (f) {
        case PenField::Name:
          b.Property(std::move(name), DispType::BStr(), [i](T& c) -> CString& { return c.pens_[i].name; }, onChange);
          break;
        case PenField::Units:
          b.Property(std::move(name), DispType::BStr(), [i](T& c) -> CString& { return c.pens_[i].units; }, onChange);
          break;
        case PenField::Color:
          b.Property(std::move(name), DispType::Color(), [i](T& c) -> OLE_COLOR& { return c.pens_[i].color; },
                     onChange);
          break;
        case PenField::AlarmColor:
          b.Property(std::move(name), DispType::Color(),
                     [i](T& c) -> OLE_COLOR& { return c.pens_[i].alarmColor; }, onChange);
          break;
        case PenField::HighAlarm:
          b.Property(std::move(name), DispType::Double(), [i](T& c) -> double& { return c.pens_[i].highAlarm; },
                     onChange);
          break;
        case PenField::LowAlarm:
          b.Property(std::move(name), DispType::Double(), [i](T& c) -> double& { return c.pens_[i].lowAlarm; },
                     onChange);
          break;
        case PenField::MinCalibration:
          b.Property(std::move(name), DispType::Double(),
                     [i](T& c) -> double& { return c.pens_[i].minCalibration; }, onChange);
          break;
        case PenField::MaxCalibration:
          b.Property(std::move(name), DispType::Double(),
                     [i](T& c) -> double& { return c.pens_[i].maxCalibration; }, onChange);
          break;
        case PenField::RefValue:
          b.Property(std::move(name), DispType::Double(), [i](T& c) -> double& { return c.pens_[i].refValue; },
                     onChange);
          break;
      }
    };
    using enum PenField;

    AddSharedRows(b);  // 1-23 CommandSettings, 24 DeviceName
    b.At(25)
        .Property(u"TriggerType", DispType::Short(), &T::triggerType_, modifies)
        .Property(u"TrendStyle", DispType::Short(), &T::trendStyle_, redraws)
        .Property(u"TrendBackColor", DispType::Color(), &T::trendBackColor_, redraws);
    // 28-35: pen 2. Its Color and MaxCalibration alone among the pens redraw.
    pen(2, AlarmColor, modifies);
    pen(2, Color, redraws);
    pen(2, HighAlarm, modifies);
    pen(2, LowAlarm, modifies);
    pen(2, MaxCalibration, redraws);
    pen(2, MinCalibration, modifies);
    pen(2, Name, modifies);
    pen(2, Units, modifies);
    // 36-59: pens 3, 4 and 5, in pen 2's order.
    for (int n = 3; n <= 5; ++n) {
      for (PenField f : {AlarmColor, Color, HighAlarm, LowAlarm, MaxCalibration, MinCalibration, Name, Units})
        pen(n, f, modifies);
    }
    // 60-65: pen 6 without its alarm limits, which follow CurrentPen.
    pen(6, AlarmColor, modifies);
    pen(6, Color, modifies);
    pen(6, MaxCalibration, modifies);
    pen(6, MinCalibration, modifies);
    pen(6, Name, modifies);
    pen(6, Units, modifies);
    b.Property(u"CurrentPen", DispType::Short(), &T::currentPen_, redraws);  // 66
    pen(6, HighAlarm, modifies);                                              // 67
    pen(6, LowAlarm, modifies);                                               // 68
    // 69-76: pen 1, after pen 6, with MinCalibration before MaxCalibration.
    pen(1, AlarmColor, modifies);
    pen(1, Color, modifies);
    pen(1, HighAlarm, modifies);
    pen(1, LowAlarm, modifies);
    pen(1, MinCalibration, modifies);
    pen(1, MaxCalibration, modifies);
    pen(1, Name, modifies);
    pen(1, Units, modifies);
    // 77-82: the reference values, pen 1 to 6.
    for (int n = 1; n <= kPenCount; ++n) pen(n, RefValue, modifies);
    b.Property(u"GridLineColor", DispType::Color(), &T::gridLineColor_, modifies)               // 83
        .Property(u"GridHorizontalLines", DispType::Short(), &T::gridHorizontalLines_, modifies)  // 84
        .Property(u"GridVerticalLinesSpacing", DispType::Short(), &T::gridVerticalLinesSpacing_, modifies);  // 85
    // 86-94: the live inputs, write-only (reads fail with GetNotSupported).
    for (int n = 1; n <= kPenCount; ++n)
      b.GetSetProperty<double>(PenName(n, u"Value"), DispType::Double(), nullptr,
                               [n](T& c, double v) { c.PutPenValue(n, v); });
    b.GetSetProperty<CString>(u"Msg", DispType::BStr(), nullptr, [](T& c, CString m) { c.PutMsg(m); })
        .GetSetProperty<double>(u"TriggerExpression", DispType::Double(), nullptr,
                                [](T& c, double v) { c.PutTriggerExpression(v); })
        .GetSetProperty<double>(u"Clock", DispType::Double(), nullptr, [](T& c, double v) { c.PutClock(v); });
    b.Method(u"GetPenFlags", DispType::Short(), [](T& c) { return c.GetPenFlags(); })                  // 95
        .Method(u"GetID", DispType::BStr(), [](T& c, VARIANT* out) -> HRESULT { return c.GetID(out); });  // 96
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
    PX_String(pPX, PenName(n, u"Name").c_str(), p.name, CString());
    PX_String(pPX, PenName(n, u"Units").c_str(), p.units, CString());
    PX_Color(pPX, PenName(n, u"Color").c_str(), p.color, kPenInitialColors[std::size_t(n - 1)]);
    PX_Color(pPX, PenName(n, u"AlarmColor").c_str(), p.alarmColor, OLE_COLOR(0x000000FF));
    PX_Double(pPX, PenName(n, u"MaxCalibration").c_str(), p.maxCalibration, 100.0);
    PX_Double(pPX, PenName(n, u"MinCalibration").c_str(), p.minCalibration, 0.0);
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
    ComposeOffscreen(window, client, [&](HDC memory) { DrawChartRoutine(memory, rcBounds, rcInvalid); });
    ReleaseDC(window);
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

// CKivTrendTplCtrl: the trend control. It records the last 200 samples of
// six pens (trend_samples.h), samples inside the host's writes of Clock,
// TriggerExpression and the pen values, and draws the current pen's chart
// (trend_chart.h) off-screen. Shared behaviour (CommandSettings,
// DeviceName, Selected, OnClick, focus, ambient flag, persistence order)
// comes from CKivPanelControl.
#pragma once

#include <array>

#include "controls/trend/trend_chart.h"
#include "controls/trend/trend_samples.h"
#include "core/kiv_control.h"

namespace kiv {

// One pen's configuration and live limits (its live value and history are
// in TrendSamples).
struct TrendPen {
  CString name;
  CString units;
  OLE_COLOR color = 0;
  OLE_COLOR alarmColor = 0x000000FF;  // red
  double highAlarm = NoValue;
  double lowAlarm = NoValue;
  double minCalibration = 0.0;
  double maxCalibration = 100.0;
  double refValue = NoValue;
};

// The pens' initial colours: white, blue, green, cyan, yellow, magenta.
inline constexpr std::array<OLE_COLOR, kPenCount> kPenInitialColors{
    0x00FFFFFF, 0x00FF0000, 0x0000FF00, 0x00FFFF00, 0x0000FFFF, 0x00FF00FF};

// The identifier's text: the GUID's first three fields and `fourth`, each
// upper-case hexadecimal right-aligned in at least 4 characters.
CString FormatTrendIdentifier(const GUID& guid, std::uint32_t fourth);

// A new BSTR holding a copy of text into *out; E_OUTOFMEMORY, and *out
// untouched, when `allocate` cannot make it.
HRESULT CopyToBstr(const CString& text, BSTR (*allocate)(const OLECHAR*, UINT), VARIANT* out);

class CKivTrendTplCtrl : public CKivPanelControl {
  DECLARE_DYNCREATE(CKivTrendTplCtrl)

 public:
  CKivTrendTplCtrl();
  ~CKivTrendTplCtrl() override;

  static const ControlIdentity kIdentity;
  // The dispatch table: the single source of Invoke, the type library and
  // the host's dump.
  static const DispatchMap& DispatchTable();
  const DispatchMap& GetDispatchMap() const override { return DispatchTable(); }
  const MessageMap& GetMessageMap() const override;

  // ---- what tests and the benchmark observe -------------------------------------------
  const TrendSamples& Samples() const { return samples_; }
  const TrendPen& Pen(int pen) const { return pens_[pen - 1]; }
  const CString& Identifier() const { return identifier_; }
  SHORT CurrentPen() const { return currentPen_; }

  // ---- methods ----------------------------------------------------------------------------
  // Bit N-1 set when pen N has a name and a value written by the host.
  SHORT GetPenFlags() const;
  HRESULT GetID(VARIANT* out) const;

 protected:
  void ExchangeOwnEntries(CPropExchange* pPX) override;
  // Off-screen: the chart routine runs on a memory context, and the result
  // is copied to the control's window.
  void OnDraw(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;
  // The chart of the current pen (the host ambient flag is not 0 here).
  void DrawControl(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid) override;

 private:
  // ---- write-only properties --------------------------------------------------------------
  void PutPenValue(int pen, double v);
  void PutClock(double v);
  void PutTriggerExpression(double v);
  void PutMsg(const CString& message);

  // The chart routine on the memory context: the placeholder while the
  // host ambient flag is 0, the chart otherwise.
  void DrawChartRoutine(HDC memory, const CRect& rcBounds, const CRect& rcInvalid);

  TrendSamples samples_;
  CString identifier_;
  SHORT triggerType_ = kTriggerInterval;
  SHORT trendStyle_ = 0;
  OLE_COLOR trendBackColor_ = 0x00000000;
  std::array<TrendPen, kPenCount> pens_;
  SHORT currentPen_ = 1;
  OLE_COLOR gridLineColor_ = 0x00808080;
  SHORT gridHorizontalLines_ = 0;
  SHORT gridVerticalLinesSpacing_ = 0;
};

}  // namespace kiv

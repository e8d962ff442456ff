// The five controls as the demo screen shows them, each in place in a host
// window of its own size and painted as the host paints one (the whole
// client invalidated, then UpdateWindow). Shared by the allocation test and
// the paint benchmark, so both measure the same paints.
#pragma once

#include <cmath>
#include <string>

#include "controls/bargraph/bargraph_ctrl.h"
#include "controls/command/command_ctrl.h"
#include "controls/indicator/indicator_ctrl.h"
#include "controls/readout/readout_ctrl.h"
#include "controls/trend/trend_ctrl.h"
#include "tests/platform/framework/test_objects.h"

namespace kivtest {

enum class ControlKind { Readout, BarGraph, Indicator, Trend, Command };
constexpr ControlKind kAllControls[] = {ControlKind::Readout, ControlKind::BarGraph,
                                        ControlKind::Indicator, ControlKind::Trend,
                                        ControlKind::Command};

inline const char* NameOf(ControlKind k) {
  switch (k) {
    case ControlKind::Readout: return "readout";
    case ControlKind::BarGraph: return "bargraph";
    case ControlKind::Indicator: return "indicator";
    case ControlKind::Trend: return "trend";
    case ControlKind::Command: return "command";
  }
  return "?";
}

// The size each control has on the demo screen.
inline SIZE DemoSizeOf(ControlKind k) {
  switch (k) {
    case ControlKind::Readout: return SIZE{120, 100};
    case ControlKind::BarGraph: return SIZE{120, 170};
    case ControlKind::Indicator: return SIZE{120, 70};
    case ControlKind::Trend: return SIZE{240, 120};
    case ControlKind::Command: return SIZE{240, 30};
  }
  return SIZE{0, 0};
}

// One control, configured as on the demo screen (the trend with all six
// pens), active in place at (0, 0, width, height) of a host window of
// exactly that size.
class PaintedControl {
 public:
  PaintedControl(ControlKind kind, int width, int height) : kind_(kind) {
    control_ = Create(kind);
    site_->AnswerBool(true);
    Ole()->SetClientSite(site_.get());
    static_cast<IPersistStreamInit*>(control_)->InitNew();
    Configure();
    FindChanging();
    top_ = CreateTopLevelWindow(width, height);
    const RECT r{0, 0, width, height};
    Ole()->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.get(), 0, top_, &r);
    hwnd_ = control_->GetHwnd();
  }
  ~PaintedControl() {
    Ole()->Close(0);
    Ole()->SetClientSite(nullptr);
    control_->Release();
    if (top_) DestroyWindow(top_);
  }
  PaintedControl(const PaintedControl&) = delete;
  PaintedControl& operator=(const PaintedControl&) = delete;

  bool active() const { return hwnd_ != nullptr; }
  // One paint of the whole control, as kivhost's `paint` does it.
  void Paint() const {
    InvalidateRect(hwnd_, nullptr, TRUE);
    UpdateWindow(hwnd_);
  }
  const PixelBuffer& surface() const { return *GetWindowSurface(top_); }

  // Writes the values of state `step` as a host feeding the control would:
  // the readout's value, the bar's height (through kChangingStates heights
  // and back), the indicators swapping states, a new sample on each of the
  // trend's six pens. The command control shows no value: nothing changes.
  // The properties are found once, so that a change is the writes alone.
  void Change(int step) {
    const double phase = 6.283185307179586 * double(step % kChangingStates) / kChangingStates;
    switch (kind_) {
      case ControlKind::Readout:
        PutProperty(control_, changing_[0], R8(5.0 + 4.0 * std::sin(phase)));
        break;
      case ControlKind::BarGraph:
        PutProperty(control_, changing_[0], R8(50.0 + 45.0 * std::sin(phase)));
        break;
      case ControlKind::Indicator:
        PutProperty(control_, changing_[0], I2(step % 2 == 0 ? 1 : 0));
        PutProperty(control_, changing_[1], I2(step % 2 == 0 ? 0 : 1));
        break;
      case ControlKind::Trend:
        for (int pen = 1; pen <= 6; ++pen) PutProperty(control_, changing_[pen - 1], R8(PenWave(pen, 200 + step)));
        PutProperty(control_, changing_[6], R8(double(201 + step)));
        break;
      case ControlKind::Command:
        break;
    }
  }
  // The states Change goes through before repeating (more than a screen's
  // worth of kept pictures, so a moving bar never finds its whole picture
  // kept from the last round).
  static constexpr int kChangingStates = 32;

 private:
  static COleControl* Create(ControlKind k) {
    switch (k) {
      case ControlKind::Readout: return new kiv::CKivReadoutTplCtrl;
      case ControlKind::BarGraph: return new kiv::CKivBarGraphTplCtrl;
      case ControlKind::Indicator: return new kiv::CKivIndicatorTplCtrl;
      case ControlKind::Trend: return new kiv::CKivTrendTplCtrl;
      case ControlKind::Command: return new kiv::CKivCommandCtrl;
    }
    return nullptr;
  }
  static std::u16string PenProperty(int pen, const char16_t* field) {
    return u"Pen" + std::u16string(1, char16_t(u'0' + pen)) + field;
  }
  static double PenWave(int pen, int i) { return 5.0 + (4.5 - 0.5 * pen) * std::sin(i / 9.0 + pen); }
  IOleObject* Ole() const { return static_cast<IOleObject*>(control_); }
  void Set(const char16_t* name, VARIANT v) { Put(control_, name, v); }
  void Set(const char16_t* name, double d) { Set(name, R8(d)); }
  void Set(const char16_t* name, const char16_t* s) { Set(name, Str(s)); }

  void FindChanging() {
    switch (kind_) {
      case ControlKind::Readout:
      case ControlKind::BarGraph:
        changing_[0] = DispidOf(control_, u"Value1");
        break;
      case ControlKind::Indicator:
        changing_[0] = DispidOf(control_, u"Indicator1Activated");
        changing_[1] = DispidOf(control_, u"Indicator2Activated");
        break;
      case ControlKind::Trend:
        for (int pen = 1; pen <= 6; ++pen) changing_[pen - 1] = DispidOf(control_, PenProperty(pen, u"Value").c_str());
        changing_[6] = DispidOf(control_, u"Clock");
        break;
      case ControlKind::Command:
        break;
    }
  }

  void Configure() {
    switch (kind_) {
      case ControlKind::Readout:
        Set(u"DeviceName", u"Tank 1\nlevel");
        Set(u"Units", u"m");
        Set(u"DecimalPlaces", I2(2));
        Set(u"Value1", 3.14159);
        break;
      case ControlKind::BarGraph:
        Set(u"DeviceName", u"Flow");
        Set(u"Units", u"l/s");
        Set(u"MinCalibration", 0.0);
        Set(u"MaxCalibration", 100.0);
        Set(u"HighAlarm", 80.0);
        Set(u"LowAlarm", 10.0);
        Set(u"Value2", 55.0);
        Set(u"Value1", 42.5);
        break;
      case ControlKind::Indicator:
        Set(u"DeviceName", u"Pumps");
        Set(u"Indicator1Label", u"Stopped");
        Set(u"Indicator1BackColor", I4(0x000000FF));
        Set(u"Indicator1ForeColor", I4(0x00FFFFFF));
        Set(u"Indicator2Label", u"Running");
        Set(u"Indicator2BackColor", I4(0x0000C000));
        Set(u"Indicator2ForeColor", I4(0x00000000));
        Set(u"Indicator2Activated", I2(1));
        break;
      case ControlKind::Trend:
        Set(u"DeviceName", u"Pressure");
        for (int pen = 1; pen <= 6; ++pen) {
          Set(PenProperty(pen, u"Name").c_str(), (u"P" + std::u16string(1, char16_t(u'0' + pen))).c_str());
          Set(PenProperty(pen, u"Units").c_str(), u"bar");
          Set(PenProperty(pen, u"MinCalibration").c_str(), 0.0);
          Set(PenProperty(pen, u"MaxCalibration").c_str(), 10.0);
          Set(PenProperty(pen, u"HighAlarm").c_str(), 8.0);
        }
        Set(u"TriggerType", I2(1));
        // Full histories: 200 samples of six slow waves, the first through
        // the alarm.
        for (int i = 0; i < 200; ++i) {
          for (int pen = 1; pen <= 6; ++pen) Set(PenProperty(pen, u"Value").c_str(), PenWave(pen, i));
          Set(u"Clock", double(i + 1));
        }
        break;
      case ControlKind::Command:
        Set(u"ControlType", I2(1));
        Set(u"ControlButton1Label", u"Start");
        Set(u"ControlButton1Tag", u"PUMP1.START");
        break;
    }
  }

  ControlKind kind_;
  COleControl* control_ = nullptr;
  ComPtr<AmbientSite> site_ = Make<AmbientSite>();
  HWND top_ = nullptr;
  HWND hwnd_ = nullptr;
  DISPID changing_[7] = {};  // what Change writes
};

}  // namespace kivtest

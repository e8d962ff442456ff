// The typed face of a control for programs that embed the module: the base
// of the generated classes of <kivcontrol/controls.h> (kivcontrol::Trend,
// BarGraph, Readout, Indicator, Command), their colour and error types,
// Create<T>, the screen they are placed in, and posting work to the
// apartment's thread from any other.
//
// Every call here belongs to the apartment's thread (see CoInitialize in
// <kivcontrol/platform/com/com.h>); a failure of the module or the
// platform throws kivcontrol::Error with its HRESULT.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <kivcontrol/container/export.h>
#include <kivcontrol/container/holder.h>
#include <kivcontrol/container/module.h>
#include <kivcontrol/platform/com/com.h>
#include <kivcontrol/platform/gdi/gdi.h>

namespace kivcontrol {

using kivcontainer::SaveFormat;

// An OLE_COLOR: 0x00BBGGRR.
struct Color {
  std::uint32_t value = 0;
  constexpr Color() = default;
  constexpr explicit Color(std::uint32_t bgr) : value(bgr) {}
  static constexpr Color Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16);
  }
  constexpr std::uint8_t red() const { return std::uint8_t(value); }
  constexpr std::uint8_t green() const { return std::uint8_t(value >> 8); }
  constexpr std::uint8_t blue() const { return std::uint8_t(value >> 16); }
  friend constexpr bool operator==(Color, Color) = default;
};

// A failed call: the HRESULT, its name ("RPC_E_WRONG_THREAD") and what()
// as kivhost prints it ("set Value1 failed 0x8001010E RPC_E_WRONG_THREAD:
// ..."), with the module's or the platform's own words where they said more.
class KIV_CONTAINER_API Error : public std::runtime_error {
 public:
  Error(HRESULT hr, const std::string& doing, const std::string& why = {});
  HRESULT code() const { return code_; }
  // The code's name, or "" for a code without one.
  const char* name() const;

 private:
  HRESULT code_;
};

class Control;
using ClickHandler = std::function<void(Control& source)>;

// One control placed in a window. Made by Create<T>; movable, not
// copyable; destroying it closes the control and its window.
class KIV_CONTAINER_API Control {
 public:
  Control(Control&& other) noexcept;
  Control& operator=(Control&& other) noexcept;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control();

  HWND hwnd() const;
  // The generic holder underneath: properties by name, for tools.
  kivcontainer::ControlHolder& holder();

  // The control's OnClick event: a left button pressed and released on it
  // (Click below, or the host forwarding its mouse). handler gets this
  // control as the event's Source; an empty handler stops reporting.
  void OnClick(ClickHandler handler);
  // A tap at (x, y) in the control's client area, as a mouse would give it:
  // WM_LBUTTONDOWN then WM_LBUTTONUP.
  void Click(int x = 1, int y = 1);

  // The configuration: a text property bag (the format of kivhost's save)
  // or the binary stream; Load tells them apart. A load that fails leaves
  // every value as it was.
  std::string Save(SaveFormat format = SaveFormat::Bag) const;
  void Load(std::string_view bytes);
  void SaveFile(const std::string& path, SaveFormat format = SaveFormat::Bag) const;
  void LoadFile(const std::string& path);
  // Whether a persisted value (or a live Value1-style write, which the
  // controls count as a change) was written since the last load or save.
  bool Modified() const;
  // Asks for the whole control to be repainted: for the writes that do not
  // repaint by themselves (docs/embedding.md lists them).
  void Redraw();

 protected:
  template <class T>
  friend T Create(HWND parent, const RECT& rect);
  Control();
  // Creates the class, initialises it as new, activates it in parent at
  // rect and connects its events (click: the OnClick DISPID).
  void Place(const CLSID& clsid, DISPID click, HWND parent, const RECT& rect);

  void PutDouble(DISPID id, double v, const char* name);
  double GetDouble(DISPID id, const char* name) const;
  void PutInt(DISPID id, std::int32_t v, const char* name);
  std::int32_t GetInt(DISPID id, const char* name) const;
  void PutBool(DISPID id, bool v, const char* name);
  bool GetBool(DISPID id, const char* name) const;
  void PutString(DISPID id, std::string_view utf8, const char* name);
  std::string GetString(DISPID id, const char* name) const;
  void PutColor(DISPID id, Color v, const char* name);
  Color GetColor(DISPID id, const char* name) const;
  std::int32_t CallInt(DISPID id, const char* name);
  std::string CallString(DISPID id, const char* name);

 private:
  struct State;
  void Put(DISPID id, VARIANT* v, const char* name);
  void Get(DISPID id, VARIANT* v, const char* name) const;
  std::unique_ptr<State> state_;
};

// Creates a control of class T (a class of <kivcontrol/controls.h>) in
// parent at rect, initialised as new, activated and with its events
// connected. The module must be known: registered, or loaded with
// kivcontainer::LoadModule().
template <class T>
T Create(HWND parent, const RECT& rect) {
  T control;
  control.Place(T::kClsid, T::DispId::OnClick, parent, rect);
  return control;
}

// The host's top-level window and its frame buffer.
class KIV_CONTAINER_API Screen {
 public:
  Screen(int width, int height);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  HWND hwnd() const { return hwnd_; }
  operator HWND() const { return hwnd_; }
  // Paints every pending invalidation now; returns how many windows painted.
  int Paint();
  const PixelBuffer& pixels() const;
  // Paints, then writes the frame buffer.
  void WritePng(const std::string& path);
  // A tap at (x, y) of the screen: down and up to the topmost control there.
  void Click(int x, int y);

 private:
  HWND hwnd_ = nullptr;
};

// Any thread: fn runs on the apartment's thread when its loop next calls
// RunPosted. False when it could not be queued (memory).
KIV_CONTAINER_API bool Post(std::function<void()> fn);
// The typed value post: control.*setter(value) on the apartment's thread.
// A string value is copied, so the caller's buffer may go.
template <class C, class A, class V>
bool Post(C& control, void (C::*setter)(A), V&& value) {
  using Stored = std::conditional_t<std::is_same_v<std::decay_t<A>, std::string_view>, std::string, std::decay_t<A>>;
  return Post([&control, setter, v = Stored(std::forward<V>(value))] { (control.*setter)(v); });
}
// The apartment's thread: runs what other threads posted; returns how many.
// A posted call that throws stops the run there (the rest stay queued).
KIV_CONTAINER_API std::size_t RunPosted();

}  // namespace kivcontrol

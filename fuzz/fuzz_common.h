// Shared pieces of the control fuzzers: a reader of the input bytes, the
// five controls created directly, a drawing through IViewObject::Draw into
// a small bitmap and a client site with a chosen ambient answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "controls/bargraph/bargraph_ctrl.h"
#include "controls/command/command_ctrl.h"
#include "controls/indicator/indicator_ctrl.h"
#include "controls/readout/readout_ctrl.h"
#include "controls/trend/trend_ctrl.h"
#include "tests/platform/framework/test_objects.h"

namespace kivfuzz {

// Takes values off the front of the input; past the end every value is 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::size_t left() const { return std::size_t(end_ - p_); }
  template <class T>
  T Take() {
    T v{};
    const std::size_t n = std::min(sizeof(T), left());
    std::memcpy(&v, p_, n);
    p_ += n;
    return v;
  }
  std::uint8_t Byte() { return Take<std::uint8_t>(); }
  // The rest of the input, consumed.
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(p_), left());
    p_ = end_;
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

constexpr int kControlCount = 5;

// One of the five controls, created as the tests do (one reference, held by
// the returned IDispatch); `raw` gets the object itself.
inline ComPtr<IDispatch> CreateControl(int which, COleControl** raw = nullptr) {
  COleControl* c = nullptr;
  switch (which % kControlCount) {
    case 0: c = new kiv::CKivReadoutTplCtrl; break;
    case 1: c = new kiv::CKivBarGraphTplCtrl; break;
    case 2: c = new kiv::CKivIndicatorTplCtrl; break;
    case 3: c = new kiv::CKivTrendTplCtrl; break;
    default: c = new kiv::CKivCommandCtrl; break;
  }
  if (raw) *raw = c;
  ComPtr<IDispatch> d;
  d.attach(c->GetIDispatch(FALSE));
  return d;
}

inline const DispatchMap& TableOf(int which) {
  switch (which % kControlCount) {
    case 0: return kiv::CKivReadoutTplCtrl::DispatchTable();
    case 1: return kiv::CKivBarGraphTplCtrl::DispatchTable();
    case 2: return kiv::CKivIndicatorTplCtrl::DispatchTable();
    case 3: return kiv::CKivTrendTplCtrl::DispatchTable();
    default: return kiv::CKivCommandCtrl::DispatchTable();
  }
}

template <class I>
ComPtr<I> As(IUnknown* u, REFIID iid) {
  ComPtr<I> p;
  if (FAILED(u->QueryInterface(iid, p.put_void()))) std::abort();  // every control has them all
  return p;
}

// Draws the control into dc with the given bounds.
inline void Draw(IDispatch* d, HDC dc, const RECTL& bounds) {
  ComPtr<IViewObject> view = As<IViewObject>(d, IID_IViewObject);
  (void)view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
}

// Gives the control a client site whose ambient answer comes from one byte:
// mostly the host's true, sometimes false, none, no site at all, or an
// answer of another type.
inline ComPtr<kivtest::AmbientSite> AttachSite(IDispatch* d, Bytes& in) {
  const std::uint8_t pick = in.Byte();
  if (pick % 8 == 5) return {};
  ComPtr<kivtest::AmbientSite> site = kivtest::Make<kivtest::AmbientSite>();
  switch (pick % 8) {
    case 4: site->AnswerBool(false); break;
    case 6: break;  // the site does not know the property
    case 7:
      switch ((pick >> 3) % 4) {
        case 0: site->SetAnswer(kivtest::BoolOf(in.Take<VARIANT_BOOL>())); break;
        case 1: site->SetAnswer(kivtest::I4(in.Take<LONG>())); break;
        case 2: site->SetAnswer(kivtest::I2(in.Take<SHORT>())); break;
        default: site->SetAnswer(kivtest::R8(in.Take<double>())); break;
      }
      break;
    default: site->AnswerBool(true); break;
  }
  (void)As<IOleObject>(d, IID_IOleObject)->SetClientSite(site.get());
  return site;
}

inline void DetachSite(IDispatch* d) {
  ComPtr<IOleObject> ole = As<IOleObject>(d, IID_IOleObject);
  (void)ole->Close(OLECLOSE_NOSAVE);
  (void)ole->SetClientSite(nullptr);
}

}  // namespace kivfuzz

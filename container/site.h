// The host's side of embedding: the client site (with the host's ambient
// property) and the event sink a control fires into.
#pragma once

#include <functional>
#include <optional>

#include <kivcontrol/container/com_object.h>
#include <kivcontrol/container/export.h>
#include <kivcontrol/container/props.h>
#include <kivcontrol/platform/com/interfaces.h>

// X11's <X11/Xlib.h> makes Bool and None macros; here they are our names.
#pragma push_macro("Bool")
#pragma push_macro("None")
#undef Bool
#undef None

namespace kivcontainer {

// The answer the host gives for the ambient property DISPID_AMBIENT_KIVHOST:
// a scalar VARIANT (VT_BOOL true unless the host says otherwise), or none.
struct AmbientAnswer {
  bool answered = true;
  VARIANT value = BoolValue(VARIANT_TRUE);

  static AmbientAnswer Bool(VARIANT_BOOL b) { return {true, BoolValue(b)}; }
  static AmbientAnswer I4(LONG l) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = l;
    return {true, v};
  }
  static AmbientAnswer None() { return {false, VARIANT{}}; }
  static VARIANT BoolValue(VARIANT_BOOL b) {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = b;
    return v;
  }
};

// One site per control. A host's sites answer from the host's current
// answer (shared); a site made without one answers from its own.
class KIV_CONTAINER_API ClientSite final : public RefCounted<IOleClientSite, DispatchByDispId> {
 public:
  static ComPtr<ClientSite> Create(const AmbientAnswer* shared);
  static ComPtr<ClientSite> Create();

  // The site's own answer from now on: a scalar VARIANT, or none.
  void SetAnswer(const std::optional<VARIANT>& value);
  void AnswerBool(bool value) { SetAnswer(AmbientAnswer::Bool(value ? VARIANT_TRUE : VARIANT_FALSE).value); }
  // How often a control asked for the ambient property.
  int queries() const { return queries_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;

  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
  HRESULT GetContainer(IOleContainer** ppContainer) override;
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

  HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO*, UINT*) override;

 private:
  explicit ClientSite(const AmbientAnswer* ambient) : ambient_(ambient ? ambient : &own_) {}
  ~ClientSite() override = default;
  AmbientAnswer own_;
  const AmbientAnswer* ambient_;
  int queries_ = 0;
};

// Receives a control's events and hands each to the host: (DISPID, args).
class KIV_CONTAINER_API EventSink final : public RefCounted<DispatchByDispId> {
 public:
  using Handler = std::function<void(DISPID, DISPPARAMS*)>;
  static ComPtr<EventSink> Create(const IID& events_iid, Handler handler);
  // Stops delivering (the host forgets the control before the sink dies).
  void Disconnect() { handler_ = nullptr; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO*, UINT*) override;

 private:
  EventSink(const IID& iid, Handler h) : iid_(iid), handler_(std::move(h)) {}
  ~EventSink() override = default;
  IID iid_;
  Handler handler_;
};

}  // namespace kivcontainer

#pragma pop_macro("None")
#pragma pop_macro("Bool")

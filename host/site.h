// The host's side of embedding: the client site (with the host's ambient
// property) and the event sink a control fires into.
#pragma once

#include <functional>

#include "host/com_object.h"
#include "host/export.h"
#include "host/props.h"
#include "platform/com/interfaces.h"

namespace kivhost {

// The answer the host gives for the ambient property DISPID_AMBIENT_KIVHOST.
struct AmbientAnswer {
  bool answered = true;
  VARTYPE vt = VT_BOOL;
  std::int32_t value = VARIANT_TRUE;
};

// One site per control; every site answers from the host's current answer.
class KIV_CONTAINER_API ClientSite final : public RefCounted<IOleClientSite, DispatchByDispId> {
 public:
  static ComPtr<ClientSite> Create(const AmbientAnswer* ambient);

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
  explicit ClientSite(const AmbientAnswer* ambient) : ambient_(ambient) {}
  ~ClientSite() override = default;
  const AmbientAnswer* ambient_;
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

}  // namespace kivhost

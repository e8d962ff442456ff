// The client site and the event sink.
#include "container/site.h"

namespace kivcontainer {

ComPtr<ClientSite> ClientSite::Create(const AmbientAnswer* ambient) {
  ComPtr<ClientSite> p;
  p.attach(new ClientSite(ambient));
  return p;
}

ComPtr<ClientSite> ClientSite::Create() { return Create(nullptr); }

void ClientSite::SetAnswer(const std::optional<VARIANT>& value) {
  own_ = value ? AmbientAnswer{true, *value} : AmbientAnswer::None();
  ambient_ = &own_;
}

HRESULT ClientSite::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
    *ppv = static_cast<IOleClientSite*>(this);
  } else if (riid == IID_IDispatch) {
    *ppv = static_cast<IDispatch*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT ClientSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}

HRESULT ClientSite::GetContainer(IOleContainer** ppContainer) {
  if (ppContainer) *ppContainer = nullptr;
  return E_NOINTERFACE;
}

HRESULT ClientSite::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                           EXCEPINFO*, UINT*) {
  if (id != DISPID_AMBIENT_KIVHOST || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  ++queries_;
  if (!ambient_->answered) return DISP_E_MEMBERNOTFOUND;
  if (!result) return E_POINTER;
  // The answer is a scalar: a shallow copy is the value.
  *result = ambient_->value;
  return S_OK;
}

ComPtr<EventSink> EventSink::Create(const IID& events_iid, Handler handler) {
  ComPtr<EventSink> p;
  p.attach(new EventSink(events_iid, std::move(handler)));
  return p;
}

HRESULT EventSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // A connection point asks for its event interface; the sink is a plain
  // dispatch interface that takes every event by DISPID.
  if (riid == IID_IUnknown || riid == IID_IDispatch || (riid == iid_ && riid != GUID_NULL)) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*, UINT*) {
  if (result) VariantInit(result);
  // The handler may release the control, and with it this sink's last
  // reference: keep it alive until the call is over.
  AddRef();
  Handler h = handler_;
  if (h) h(id, params);
  Release();
  return S_OK;
}

}  // namespace kivcontainer

// What framework and control tests share: VARIANT makers, the hosting
// library's COM objects under the tests' names, a bag that fails one write,
// a log of events, and helpers that write and read properties by DISPID or
// by name.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/persist.h"
#include "container/site.h"
#include "platform/framework/framework.h"

namespace kivtest {

// ---- values -------------------------------------------------------------------------
// A VARIANT of type vt holding value in field.
template <class T>
VARIANT Typed(VARTYPE vt, T VARIANT::*field, T value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.*field = value;
  return v;
}
inline VARIANT Str(const char16_t* s) { return Typed(VT_BSTR, &VARIANT::bstrVal, SysAllocString(s)); }
inline VARIANT I2(SHORT s) { return Typed(VT_I2, &VARIANT::iVal, s); }
inline VARIANT I4(LONG l) { return Typed(VT_I4, &VARIANT::lVal, l); }
inline VARIANT R8(double d) { return Typed(VT_R8, &VARIANT::dblVal, d); }
// Any 16-bit value, not only the standard true and false.
inline VARIANT BoolOf(VARIANT_BOOL b) { return Typed(VT_BOOL, &VARIANT::boolVal, b); }

// The hosting library's objects serve the tests too: its property bag (it
// hands every entry back as a string, as a saved configuration does), its
// memory stream, its client site (here with an answer of its own) and its
// event sink (recorded by EventLog).
using MemoryBag = kivcontainer::PropertyBagFile;
using MemoryStream = kivcontainer::MemoryStream;
using AmbientSite = kivcontainer::ClientSite;

// A new object, held by the pointer that releases it.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...), false);
}
template <>
inline ComPtr<MemoryBag> Make<MemoryBag>() { return MemoryBag::Create(); }
template <>
inline ComPtr<MemoryStream> Make<MemoryStream>() { return MemoryStream::Create(); }
template <>
inline ComPtr<AmbientSite> Make<AmbientSite>() { return AmbientSite::Create(); }

// A bag whose Write of one name fails with STG_E_MEDIUMFULL: a medium that
// fills up in the middle of a save. Everything else goes to `bag`.
class FailingBag final : public kivcontainer::RefCounted<IPropertyBag> {
 public:
  FailingBag(ComPtr<MemoryBag> bag, std::u16string fail) : bag_(std::move(bag)), fail_(std::move(fail)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
      *ppv = static_cast<IPropertyBag*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(LPCOLESTR name, VARIANT* v, IErrorLog* log) override { return bag_->Read(name, v, log); }
  HRESULT Write(LPCOLESTR name, VARIANT* v) override {
    return fail_ == name ? STG_E_MEDIUMFULL : bag_->Write(name, v);
  }

 private:
  ComPtr<MemoryBag> bag_;
  std::u16string fail_;
};

// Records every event the sink receives: the DISPID and the arguments in
// declaration order. Stays where it was made (the sink points at it).
class EventLog {
 public:
  struct Call {
    DISPID dispid;
    std::vector<VARIANT> args;  // shallow copies, declaration order
  };
  explicit EventLog(IID events)
      : sink(kivcontainer::EventSink::Create(events, [this](DISPID id, DISPPARAMS* p) {
          Call c{id, {}};
          for (UINT i = p->cArgs; i-- > 0;) c.args.push_back(p->rgvarg[i]);
          calls.push_back(c);
          if (onEvent) onEvent();
        })) {}
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  IDispatch* dispatch() const { return sink.get(); }

  ComPtr<kivcontainer::EventSink> sink;
  std::vector<Call> calls;
  std::function<void()> onEvent;
};

// ---- Invoke helpers -------------------------------------------------------------------
inline HRESULT PutProperty(IDispatch* d, DISPID id, VARIANT value) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS p{&value, &named, 1, 1};
  return d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
}
inline HRESULT GetProperty(IDispatch* d, DISPID id, VARIANT* out) {
  VariantInit(out);
  DISPPARAMS p{nullptr, nullptr, 0, 0};
  return d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &p, out, nullptr, nullptr);
}
// Puts and frees the value.
inline HRESULT Put(IDispatch* d, DISPID id, VARIANT value) {
  const HRESULT hr = PutProperty(d, id, value);
  VariantClear(&value);
  return hr;
}

// ---- by name, as the host and the pages reach properties ------------------------------
// The DISPID of a name, or DISPID_UNKNOWN.
inline DISPID DispidOf(IDispatch* d, const char16_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id))) return DISPID_UNKNOWN;
  return id;
}
// Puts and frees the value; DISP_E_UNKNOWNNAME for a name the control lacks.
inline HRESULT Put(IDispatch* d, const char16_t* name, VARIANT value) {
  const DISPID id = DispidOf(d, name);
  const HRESULT hr = id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : PutProperty(d, id, value);
  VariantClear(&value);
  return hr;
}
// The value read; VT_EMPTY when the read fails. The caller clears it.
inline VARIANT Get(IDispatch* d, const char16_t* name) {
  VARIANT out;
  const DISPID id = DispidOf(d, name);
  if (id == DISPID_UNKNOWN || FAILED(GetProperty(d, id, &out))) VariantInit(&out);
  return out;
}

}  // namespace kivtest

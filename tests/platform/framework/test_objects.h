// Small COM objects for framework and control tests: an in-memory property
// bag (hands every entry back as a string, as the host does), an in-memory
// stream, an event sink that records what it receives, a client site that
// answers the host ambient flag, and helpers that write and read
// properties by DISPID or by name.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Counting base: real reference counts, deleted at zero.
template <class... I>
class Object : public I... {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  ULONG refs() const { return refs_; }

 protected:
  virtual ~Object() = default;
  ULONG refs_ = 1;
};

// A new object, held by the pointer that releases it.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...), false);
}

// An IDispatch that only answers Invoke: no type information, no names.
template <class... I>
class DispatchObject : public Object<IDispatch, I...> {
 public:
  HRESULT GetTypeInfoCount(UINT* p) override {
    *p = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};

// Entries are kept as strings, like the host's saved text; Write converts.
// A Write of the name in failWrite fails with STG_E_MEDIUMFULL.
class MemoryBag final : public Object<IPropertyBag> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
      *ppv = static_cast<IPropertyBag*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
    auto it = entries.find(name);
    if (it == entries.end()) return E_INVALIDARG;
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocStringLen(it->second.data(), UINT(it->second.size()));
    return S_OK;
  }
  HRESULT Write(LPCOLESTR name, VARIANT* v) override {
    if (failWrite == name) return STG_E_MEDIUMFULL;
    VARIANT s;
    VariantInit(&s);
    const HRESULT hr = VariantChangeType(&s, v, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    entries[name] = std::u16string(s.bstrVal ? s.bstrVal : u"", SysStringLen(s.bstrVal));
    order.push_back(name);
    VariantClear(&s);
    return S_OK;
  }
  // Leaves the entry out, as a configuration stored without it.
  void Remove(std::u16string_view name) {
    entries.erase(std::u16string(name));
    order.erase(std::remove(order.begin(), order.end(), name), order.end());
  }
  std::map<std::u16string, std::u16string> entries;
  std::vector<std::u16string> order;  // names in the order they were written
  std::u16string failWrite;
};

class MemoryStream final : public Object<IStream> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    const std::size_t n = std::min<std::size_t>(cb, bytes.size() - pos);
    std::copy_n(bytes.data() + pos, n, static_cast<char*>(pv));
    pos += n;
    if (pcbRead) *pcbRead = ULONG(n);
    return S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    bytes.replace(pos, std::min<std::size_t>(cb, bytes.size() - pos), static_cast<const char*>(pv), cb);
    pos += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    const long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? (long long)pos : (long long)bytes.size();
    const long long p = base + move.QuadPart;
    if (p < 0) return E_INVALIDARG;
    pos = std::size_t(p);
    if (pos > bytes.size()) bytes.resize(pos);
    if (newPos) newPos->QuadPart = pos;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
  void Rewind() { pos = 0; }

  std::string bytes;
  std::size_t pos = 0;
};

// Records every Invoke: the DISPID and the arguments in declaration order.
class EventSink final : public DispatchObject<> {
 public:
  explicit EventSink(IID events) : events_(events) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == events_) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    Call c{id, {}};
    for (UINT i = p->cArgs; i-- > 0;) c.args.push_back(p->rgvarg[i]);
    calls.push_back(c);
    if (onEvent) onEvent();
    return S_OK;
  }
  struct Call {
    DISPID dispid;
    std::vector<VARIANT> args;  // shallow copies, declaration order
  };
  std::vector<Call> calls;
  std::function<void()> onEvent;

 private:
  IID events_;
};

// A client site whose IDispatch answers the host ambient flag (-10700)
// with `answer`, or fails when `answer` is empty; `queries` counts the
// questions.
class AmbientSite final : public DispatchObject<IOleClientSite> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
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
  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_AMBIENT_KIVHOST || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    ++queries;
    if (!answer) return DISP_E_MEMBERNOTFOUND;
    if (result) *result = *answer;
    return S_OK;
  }
  static VARIANT Bool(VARIANT_BOOL b) { return BoolOf(b); }
  static VARIANT I4(LONG l) { return kivtest::I4(l); }
  // The host's answer as a standard boolean.
  void AnswerBool(bool value) { answer = BoolOf(value ? VARIANT_TRUE : VARIANT_FALSE); }
  std::optional<VARIANT> answer;
  int queries = 0;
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

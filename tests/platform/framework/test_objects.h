// Small COM objects for framework and control tests: an in-memory property
// bag (hands every entry back as a string, as the host does), an in-memory
// stream, an event sink that records what it receives, and a client site
// that answers the host ambient flag.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/framework.h"

namespace kivtest {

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

// Entries are kept as strings, like the host's saved text; Write converts.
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
    VARIANT s;
    VariantInit(&s);
    const HRESULT hr = VariantChangeType(&s, v, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    entries[name] = std::u16string(s.bstrVal ? s.bstrVal : u"", SysStringLen(s.bstrVal));
    order.push_back(name);
    VariantClear(&s);
    return S_OK;
  }
  std::map<std::u16string, std::u16string> entries;
  std::vector<std::u16string> order;  // names in the order they were written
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
class EventSink final : public Object<IDispatch> {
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
  HRESULT GetTypeInfoCount(UINT* p) override {
    *p = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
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
// with `answer`, or fails when `answer` is empty.
class AmbientSite final : public Object<IOleClientSite, IDispatch> {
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
  HRESULT GetTypeInfoCount(UINT* p) override {
    *p = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_AMBIENT_KIVHOST || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    ++queries;
    if (!answer) return DISP_E_MEMBERNOTFOUND;
    if (result) *result = *answer;
    return S_OK;
  }
  static VARIANT Bool(VARIANT_BOOL b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b;
    return v;
  }
  static VARIANT I4(LONG l) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = l;
    return v;
  }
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
inline VARIANT Str(const char16_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}
inline VARIANT I2(SHORT s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = s;
  return v;
}
inline VARIANT I4(LONG l) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = l;
  return v;
}
inline VARIANT R8(double d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}
// Puts and frees the value.
inline HRESULT Put(IDispatch* d, DISPID id, VARIANT value) {
  const HRESULT hr = PutProperty(d, id, value);
  VariantClear(&value);
  return hr;
}

}  // namespace kivtest

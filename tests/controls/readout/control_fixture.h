// A client site that answers the host's ambient flag, a memory stream and a
// property bag: enough of a container to draw, persist and activate one
// control in a test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/oleauto.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ui.h"

namespace kiv::test {

// Answers DISPID_AMBIENT_KIVHOST with `ambient` (no answer while empty) and
// counts the questions.
class TestSite final : public IOleClientSite, public IDispatch {
 public:
  // While this is empty, Invoke reports the ambient property as not found, like a host that does
  // not know it.
  std::optional<VARIANT> ambient;
  // Questions are counted even when there is no answer to give; requests for other ids are not
  // counted.
  int queries = 0;

  // Automation's true is VARIANT_TRUE, which is -1 and not 1, hence the explicit mapping.
  void AnswerBool(bool value) {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    ambient = v;
  }

  // IUnknown is reachable through both bases. It is always answered with the IOleClientSite one,
  // since COM identity needs the same pointer each time.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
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
  // The fixture owns the site; the counts only have to balance.
  ULONG AddRef() override { return ++refs_; }
  // Reaching zero deletes nothing.
  ULONG Release() override { return --refs_; }

  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Only the id matters here: the flags and parameters are ignored, and a null `result` still
  // gives S_OK.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (id != DISPID_AMBIENT_KIVHOST) return DISP_E_MEMBERNOTFOUND;
    ++queries;
    if (!ambient) return DISP_E_MEMBERNOTFOUND;
    // A plain struct copy, which is enough for the VT_BOOL that AnswerBool stores.
    if (result) *result = *ambient;
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
};

// A growable byte stream, readable from the start once written.
class TestStream final : public IStream {
 public:
  std::vector<BYTE> bytes;
  // Moves only with Read. Seek is not implemented, so a test rereads the stream by setting this
  // back to 0.
  std::size_t position = 0;

  // No reference is counted: AddRef and Release return constants, so the stream lives exactly as
  // long as the object its test declared.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
      *ppv = static_cast<IStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // A short read delivers what is left and returns S_FALSE. With 10 bytes stored, position 8 and
  // cb 4, it copies 2 bytes and sets `read` to 2.
  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    // Clamping the position first keeps the unsigned subtraction from wrapping when a test has set
    // it beyond the end.
    const std::size_t n = std::min<std::size_t>(cb, bytes.size() - std::min(position, bytes.size()));
    if (n) std::memcpy(pv, bytes.data() + position, n);
    position += n;
    if (read) *read = ULONG(n);
    return n == cb ? S_OK : S_FALSE;
  }
  // Appends at the end whatever `position` is, so writing neither overwrites bytes nor moves the
  // read position.
  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    const BYTE* p = static_cast<const BYTE*>(pv);
    bytes.insert(bytes.end(), p, p + cb);
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// Named entries in the order they were written; a missing name fails Read.
class TestBag final : public IPropertyBag {
 public:
  // The bag owns these VARIANTs, including their strings. Writing a name twice adds a second
  // entry, and Read then finds the first.
  std::vector<std::pair<std::u16string, VARIANT>> entries;

  ~TestBag() {
    // The vector would drop the VARIANTs without freeing the strings they hold.
    for (auto& e : entries) VariantClear(&e.second);
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const auto& e : entries) names.push_back(e.first);
    return names;
  }
  // Removes the first entry of that name, which lets a test load from a bag lacking one property.
  // An unknown name changes nothing.
  void Remove(std::u16string_view name) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->first == name) {
        VariantClear(&it->second);
        entries.erase(it);
        // The erase has invalidated the iterator, so the loop must not go on.
        return;
      }
    }
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
      *ppv = static_cast<IPropertyBag*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
    for (const auto& e : entries) {
      // VariantCopy clears the destination first, so the caller has to pass an initialised
      // VARIANT. The value arrives in its stored type, whatever type was preset.
      if (e.first == name) return VariantCopy(v, &e.second);
    }
    return E_INVALIDARG;
  }
  HRESULT Write(LPCOLESTR name, VARIANT* v) override {
    // Starts as VT_EMPTY because VariantCopy clears its destination before filling it.
    VARIANT copy{};
    const HRESULT hr = VariantCopy(&copy, v);
    if (FAILED(hr)) return hr;
    entries.emplace_back(name, copy);
    return S_OK;
  }
};

// Writes a property by name as the host does, with the VARIANT given.
inline HRESULT PutProperty(IDispatch* d, const char16_t* name, VARIANT v) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  const HRESULT hr = d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  // Automation expects the new value of a property put as a named argument with this id, hence one
  // argument in total and one named in `params`.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&v, &named, 1, 1};
  return d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}
inline HRESULT PutString(IDispatch* d, const char16_t* name, const char16_t* s) {
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  const HRESULT hr = PutProperty(d, name, v);
  // The string stays the caller's during Invoke, so it is freed here whether or not the put
  // succeeded.
  VariantClear(&v);
  return hr;
}
// Reads a property by name; VT_EMPTY on failure.
inline VARIANT GetProperty(IDispatch* d, const char16_t* name) {
  VARIANT out{};
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id))) return out;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The result is not checked: `out` keeps its initial VT_EMPTY unless the control fills it. A
  // caller that receives a string has to clear it.
  d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr);
  return out;
}

}  // namespace kiv::test

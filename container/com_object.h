// What the host's own COM objects share: reference counting, and a
// dispatch interface without type information for those that are only
// ever called by DISPID (the client site, the event sink).
#pragma once

#include <kivcontrol/platform/com/interfaces.h>

namespace kivcontainer {

// AddRef and Release for a host object implementing Interfaces...; it
// starts with the one reference its Create hands out and deletes itself
// when the last one goes.
template <class... Interfaces>
class RefCounted : public Interfaces... {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  ULONG refs_ = 1;
};

// A dispatch interface with no type information and no names: its callers
// know the DISPIDs they invoke.
class DispatchByDispId : public IDispatch {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) override {
    for (UINT i = 0; rgDispId && i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
};

}  // namespace kivcontainer

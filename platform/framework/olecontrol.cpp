// COleControl: the COM side of a control (reference counting, dispatch,
// events, persistence, embedding, drawing, pages, class information) and
// its window.
#include "platform/framework/olecontrol.h"

#include <new>

#include "platform/com/com.h"
#include "platform/ui/propframe.h"

namespace {

// Runs body and turns what it throws into an HRESULT: nothing crosses the
// COM boundary.
template <class Body>
HRESULT Guard(Body&& body) {
  // An archive failure keeps the HRESULT it carries, so a caller can tell a bad stream from a lack
  // of memory. Other exceptions collapse to E_UNEXPECTED.
  try {
    return body();
  } catch (const CArchiveException& e) {
    return e.m_hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Counts what a save would write (GetSizeMax).
class CountingStream final : public ISequentialStream {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // No real counting: GetSizeMax keeps this object on its stack, so an exchange must not use it
  // after that call returns.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    return E_NOTIMPL;
  }
  HRESULT Write(const void*, ULONG cb, ULONG* pcbWritten) override {
    // Takes the bytes without storing them and reports a full write, so the saving code carries on
    // as it would with a real stream.
    count += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }
  ULONGLONG count = 0;
};

// The platform's classic system colours, by index (0x80000000 | index).
constexpr COLORREF kSystemColors[] = {
    0x00C8C8C8, 0x00000000, 0x00D1B499, 0x00DBCDBF, 0x00F0F0F0, 0x00FFFFFF, 0x00646464,
    0x00000000, 0x00000000, 0x00000000, 0x00B4B4B4, 0x00FCF7F4, 0x00ABABAB, 0x00FF9933,
    0x00FFFFFF, 0x00F0F0F0, 0x00A0A0A0, 0x006D6D6D, 0x00000000, 0x00000000, 0x00FFFFFF,
    0x00696969, 0x00E3E3E3, 0x00000000, 0x00E1FFFF,
};
}  // namespace

// ---- the connection point of the event interface ----------------------------------------------

class COleControl::ConnectionPoint final : public IConnectionPoint {
 public:
  // The back reference is not counted. The control owns this object through m_pConnPt, so a
  // counted one would form a cycle and neither would go away.
  explicit ConnectionPoint(COleControl& owner) : owner_(owner) {}
  ~ConnectionPoint() {
    // Gives back the references of sinks that were not removed through Unadvise.
    for (auto& s : sinks_) s.second->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
      *ppv = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The connection point lives as long as its control.
  ULONG AddRef() override { return owner_.AddRef(); }
  // Because both calls go to the control, a client holding just the connection point keeps the
  // whole control alive. Its last Release may delete this object together with the control.
  ULONG Release() override { return owner_.Release(); }

  HRESULT GetConnectionInterface(IID* pIID) override {
    if (!pIID) return E_POINTER;
    *pIID = owner_.GetEventIID();
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
    if (!ppCPC) return E_POINTER;
    return owner_.QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
  }
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
    KIV_RETURN_IF_FAILED(CheckApartmentThread());
    if (!pUnkSink || !pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    IDispatch* sink = nullptr;
    // Asks for the event interface first and then for plain IDispatch, since a sink may answer to
    // just one of them. The result is used as an IDispatch in both cases, so the event interface
    // must derive from it.
    if (FAILED(pUnkSink->QueryInterface(owner_.GetEventIID(), reinterpret_cast<void**>(&sink))) || !sink) {
      sink = nullptr;
      if (FAILED(pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink))) || !sink)
        return CONNECT_E_CANNOTCONNECT;
    }
    try {
      // From here the reference obtained by QueryInterface belongs to the list entry, until
      // Unadvise or the destructor drops it. The cookie advances after the insert, so a failed
      // insert uses none up.
      sinks_.emplace_back(nextCookie_, sink);
    } catch (...) {
      sink->Release();
      return E_OUTOFMEMORY;
    }
    *pdwCookie = nextCookie_++;
    return S_OK;
  }
  HRESULT Unadvise(DWORD dwCookie) override {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == dwCookie) {
        // The entry is copied out and erased before Release, because releasing may run client code
        // that calls back into Advise or Unadvise and must find the list consistent.
        IDispatch* sink = it->second;
        sinks_.erase(it);
        sink->Release();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  HRESULT EnumConnections(IEnumConnections** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }

  // The sinks now, each with a reference (a handler may unadvise while
  // the event is being fired).
  std::vector<IDispatch*> Snapshot() const {
    std::vector<IDispatch*> out;
    // Reserving first means push_back can't throw between a sink's AddRef and its entry in the
    // list, which would lose that reference.
    out.reserve(sinks_.size());
    for (const auto& s : sinks_) {
      s.second->AddRef();
      out.push_back(s.second);
    }
    return out;
  }

 private:
  COleControl& owner_;
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;
  // Starts at 1, so the 0 that Advise writes up front can't be mistaken for the first connection.
  DWORD nextCookie_ = 1;
};

// ---- life --------------------------------------------------------------------------------------

const CRuntimeClass COleControl::classCOleControl{"COleControl", nullptr, nullptr};
const CRuntimeClass* COleControl::GetRuntimeClass() const { return &classCOleControl; }

COleControl::COleControl() {
  // Picks up the state of the guard in force, such as the one COleObjectFactory::CreateInstance
  // sets. Built outside a guard, the control stays uncounted until AttachModuleState is given a
  // state.
  AttachModuleState(AfxGetModuleState());
  m_pConnPt = std::make_unique<ConnectionPoint>(*this);
}

COleControl::~COleControl() {
  // Needed for a control destroyed other than through Release. After Release the window is already
  // gone and this does nothing.
  DestroyControlWindow();
  // The sinks and the site go before the module stops counting this object.
  m_pConnPt.reset();
  m_pClientSite.reset();
  // Matches the single increment in AttachModuleState. A control that was given no state has
  // nothing to undo.
  if (m_pModuleState) --m_pModuleState->m_nObjectCount;
}

void COleControl::AttachModuleState(AFX_MODULE_STATE* pState) {
  // The first state wins. A second call returns here, so the object is counted once and later
  // leaves the same counter it entered.
  if (m_pModuleState || !pState) return;
  m_pModuleState = pState;
  ++pState->m_nObjectCount;
}

void COleControl::InitializeIIDs(const IID* piidPrimary, const IID* piidEvents) {
  // Stores the addresses, not the values, so both IIDs must outlive the control.
  m_piidPrimary = piidPrimary;
  m_piidEvents = piidEvents;
}

HINSTANCE COleControl::GetResourceHandle() const {
  // Prefers the control's own module, so its resources are found even when another module's guard,
  // or none, is in force.
  return m_pModuleState ? m_pModuleState->GetInstanceHandle() : AfxGetResourceHandle();
}

// ---- IUnknown ------------------------------------------------------------------------------------

HRESULT COleControl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each cast selects the base subobject whose vtable fits riid; returning plain this would hand
  // out the wrong one. IUnknown goes through IDispatch on purpose: COM clients compare IUnknown
  // pointers to see whether two interfaces belong to one object, so the answer must not vary.
  void* p = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || (m_piidPrimary && riid == *m_piidPrimary))
    p = static_cast<IDispatch*>(this);
  else if (riid == IID_IConnectionPointContainer)
    p = static_cast<IConnectionPointContainer*>(this);
  else if (riid == IID_IPersist || riid == IID_IPersistStreamInit)
    p = static_cast<IPersistStreamInit*>(this);
  else if (riid == IID_IPersistPropertyBag)
    p = static_cast<IPersistPropertyBag*>(this);
  else if (riid == IID_IOleObject)
    p = static_cast<IOleObject*>(this);
  else if (riid == IID_IViewObject)
    p = static_cast<IViewObject*>(this);
  else if (riid == IID_ISpecifyPropertyPages)
    p = static_cast<ISpecifyPropertyPages*>(this);
  else if (riid == IID_IProvideClassInfo)
    p = static_cast<IProvideClassInfo*>(this);
  *ppv = p;
  // The caller's pointer has already been set to null at this point, as COM expects on failure.
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG COleControl::AddRef() { return ++m_nRefs; }

ULONG COleControl::Release() {
  // The new count is kept in a local because the member can't be read once the object has been
  // deleted.
  const ULONG n = --m_nRefs;
  if (n == 0) {
    // While the object is still whole: the window's handler goes first.
    DestroyControlWindow();
    delete this;
  }
  return n;
}

IDispatch* COleControl::GetIDispatch(BOOL bAddRef) {
  // With bAddRef FALSE the pointer is borrowed, and the caller must not release it.
  if (bAddRef) AddRef();
  return static_cast<IDispatch*>(this);
}

// ---- IDispatch ------------------------------------------------------------------------------------

HRESULT COleControl::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = GetTypeInfoCountOfClass();
  return S_OK;
}

HRESULT COleControl::GetTypeLib(LCID lcid, ITypeLib** ppTypeLib) {
  if (!ppTypeLib) return E_POINTER;
  *ppTypeLib = nullptr;
  WORD major = 0, minor = 0;
  GetTypeLibVersion(&major, &minor);
  // The control's own module comes before the thread's current one, so repeat requests reach the
  // same cache whichever guard is in force. With neither, the library is loaded without a cache.
  AFX_MODULE_STATE* s = m_pModuleState ? m_pModuleState : AfxGetModuleState();
  if (s) return s->GetTypeLibCached(GetTypeLibID(), major, minor, lcid, ppTypeLib);
  return LoadRegTypeLib(GetTypeLibID(), major, minor, lcid, ppTypeLib);
}

HRESULT COleControl::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  // At most one type description is offered, at index 0, and then just when the class reports one.
  if (iTInfo != 0 || GetTypeInfoCountOfClass() == 0) return DISP_E_BADINDEX;
  ComPtr<ITypeLib> lib;
  KIV_RETURN_IF_FAILED(GetTypeLib(lcid, lib.put()));
  return lib->GetTypeInfoOfGuid(GetPrimaryIID(), ppTInfo);
}

HRESULT COleControl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
  // Filled before the lookup, so unresolved names read as DISPID_UNKNOWN. A known member followed
  // by one parameter name gives the member's id in slot 0, DISPID_UNKNOWN in slot 1 and
  // DISP_E_UNKNOWNNAME as the result.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  if (!rgszNames[0]) return DISP_E_UNKNOWNNAME;
  const DispEntry* e = GetDispatchMap().FindName(rgszNames[0]);
  if (!e) return DISP_E_UNKNOWNNAME;
  rgDispId[0] = e->dispid;
  // The members take no named parameters.
  return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT COleControl::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!pDispParams) return E_INVALIDARG;
  // A count without its array is refused here, because InvokeMember reads rgvarg[0] and
  // rgdispidNamedArgs[0] without testing the pointers again.
  if (pDispParams->cArgs > 0 && !pDispParams->rgvarg) return E_INVALIDARG;
  if (pDispParams->cNamedArgs > 0 && !pDispParams->rgdispidNamedArgs) return E_INVALIDARG;
  const DispEntry* e = GetDispatchMap().Find(dispIdMember);
  if (!e) return DISP_E_MEMBERNOTFOUND;
  // The accessors may throw, so the whole member call runs inside Guard.
  return Guard([&] { return InvokeMember(*e, wFlags, pDispParams, pVarResult, puArgErr); });
}

HRESULT COleControl::InvokeMember(const DispEntry& e, WORD wFlags, DISPPARAMS* p, VARIANT* pVarResult,
                                  UINT* puArgErr) {
  // Collects the value in a local first, so pVarResult keeps its old content when the call fails.
  // On success the old content is cleared and r is handed over by plain assignment. It must not be
  // cleared afterwards, as the caller then owns what it holds.
  auto result = [&](auto&& call) -> HRESULT {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = call(&r);
    if (FAILED(hr)) {
      VariantClear(&r);
      return hr;
    }
    if (pVarResult) {
      VariantClear(pVarResult);
      *pVarResult = r;  // hands the value over
    } else {
      VariantClear(&r);
    }
    return S_OK;
  };

  if (e.kind == MemberKind::Method) {
    // Automation callers often set DISPATCH_METHOD and DISPATCH_PROPERTYGET together; testing for
    // the one bit accepts that combination too.
    if (!(wFlags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (p->cNamedArgs != 0) return DISP_E_PARAMNOTFOUND;
    if (p->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    return result([&](VARIANT* r) { return e.get(*this, r); });
  }

  // Tested before DISPATCH_PROPERTYGET, so a call carrying both flags is treated as a put.
  if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    // The new value may come unnamed or under the name DISPID_PROPERTYPUT, which is how Automation
    // marks it. Other names are refused.
    if (p->cNamedArgs > 1 || (p->cNamedArgs == 1 && p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
      return DISP_E_PARAMNOTFOUND;
    // An entry without a setter is a read-only property; one without a getter is answered in the
    // same way in the get branch.
    if (!e.put) return SetNotSupported();
    const VARIANT* src = &p->rgvarg[0];
    // Unwraps one level of reference: a by-reference VARIANT that holds VT_I4 5 is put as 5. The
    // caller's variable is read, not changed.
    if (src->vt == (VT_BYREF | VT_VARIANT)) {
      src = src->pvarVal;
      if (!src) return DISP_E_TYPEMISMATCH;
    }
    // A value of the member's own type needs no conversion (and, being no
    // string or interface, owns nothing): the common case of a live value.
    if (src->vt == e.type.vt && src->vt != VT_BSTR && src->vt != VT_DISPATCH && src->vt != VT_UNKNOWN)
      return e.put(*this, *src);
    VARIANT converted;
    VariantInit(&converted);
    // Converts into a separate VARIANT, leaving the caller's argument as it was. A VT_BSTR "12"
    // put to a VT_I4 member arrives as 12, while text that is no number fails before the setter is
    // reached.
    const HRESULT hr = VariantChangeType(&converted, src, 0, e.type.vt);
    if (FAILED(hr)) {
      // The position in rgvarg of the argument at fault; a put has just the one, at 0.
      if (puArgErr) *puArgErr = 0;
      return hr;
    }
    HRESULT put;
    // The converted value may own a string or an interface, so it is cleared on both ways out. The
    // exception goes on to the Guard in Invoke, which turns it into an HRESULT.
    try {
      put = e.put(*this, converted);
    } catch (...) {
      VariantClear(&converted);
      throw;
    }
    VariantClear(&converted);
    return put;
  }

  if (wFlags & DISPATCH_PROPERTYGET) {
    if (p->cNamedArgs != 0) return DISP_E_PARAMNOTFOUND;
    if (p->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    if (!e.get) return GetNotSupported();
    return result([&](VARIANT* r) { return e.get(*this, r); });
  }
  // Reached, for example, when a property is called with DISPATCH_METHOD alone.
  return DISP_E_MEMBERNOTFOUND;
}

// ---- connection points ----------------------------------------------------------------------------

HRESULT COleControl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}

HRESULT COleControl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  // A control offers one outgoing interface, or none when no event IID was set through
  // InitializeIIDs.
  if (!m_piidEvents || riid != *m_piidEvents) return CONNECT_E_NOCONNECTION;
  // This reference lands on the control, since the connection point forwards its counting, so the
  // returned pointer keeps both alive.
  m_pConnPt->AddRef();
  *ppCP = m_pConnPt.get();
  return S_OK;
}

namespace {
// A by-value VARIANT of type vt holding v in its field.
template <class T>
VARIANT MakeArg(VARTYPE vt, T VARIANT::*field, T v) {
  // The vt and the field must agree, because a receiver chooses the union member by vt. The
  // EventArg overloads hold the matching pairs.
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  out.*field = v;
  return out;
}
}  // namespace

// The pointer is borrowed without AddRef. It must stay valid while the event is fired, and the
// VARIANT must not be cleared afterwards.
VARIANT COleControl::EventArg(IDispatch* p) { return MakeArg(VT_DISPATCH, &VARIANT::pdispVal, p); }
VARIANT COleControl::EventArg(SHORT s) { return MakeArg(VT_I2, &VARIANT::iVal, s); }
VARIANT COleControl::EventArg(LONG l) { return MakeArg(VT_I4, &VARIANT::lVal, l); }
VARIANT COleControl::EventArg(double d) { return MakeArg(VT_R8, &VARIANT::dblVal, d); }

void COleControl::FireEventV(DISPID dispid, const VARIANT* args, UINT cArgs) {
  if (!m_pConnPt) return;
  // Later changes to the sink list don't affect this round: a sink that an earlier handler
  // unadvised still gets the event, and its snapshot reference keeps it alive until then.
  std::vector<IDispatch*> sinks = m_pConnPt->Snapshot();
  // Automation passes arguments last first.
  std::vector<VARIANT> reversed(args, args + cArgs);
  // Arguments given as x, y are sent as y, x.
  std::reverse(reversed.begin(), reversed.end());
  for (IDispatch* sink : sinks) {
    DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr, cArgs, 0};
    // A sink's error is ignored, so the sinks after it are still called. No result comes back to
    // the control.
    sink->Invoke(dispid, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr);
    sink->Release();
  }
}

// ---- persistence ----------------------------------------------------------------------------------

void COleControl::DoPropExchange(CPropExchange* pPX) {
  // Exchanged through locals, so a bad stored size can't reach m_extent. With a loaded width of -1
  // and height of 50, neither value is taken and the old extent stays.
  LONG cx = m_extent.cx, cy = m_extent.cy;
  PX_Long(pPX, u"_ExtentX", cx);
  PX_Long(pPX, u"_ExtentY", cy);
  if (pPX->IsLoading() && cx >= 0 && cy >= 0) m_extent = CSize(cx, cy);
}

BOOL COleControl::ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert) {
  // The version found in the data is dropped here; the caller learns just whether the exchange
  // accepted it.
  DWORD loaded = 0;
  return pPX->ExchangeVersion(loaded, dwVersionDefault, bConvert);
}

void COleControl::OnResetState() {
  // Runs the same DoPropExchange as loading and saving, so a property added there takes part in a
  // reset without further code.
  std::unique_ptr<CPropExchange> px = CreateResetExchange();
  DoPropExchange(px.get());
  InvalidateControl();
}

// Loads, and on any failure puts back every persisted value the control
// had before, so a damaged or foreign configuration loses nothing.
HRESULT COleControl::LoadFrom(CPropExchange& px) {
  // The snapshot is taken through DoPropExchange itself, so it covers what a derived class
  // exchanges without naming fields here. A field that DoPropExchange changes but does not
  // exchange is not put back.
  CPropSnapshot before;
  {
    std::unique_ptr<CPropExchange> saver = before.Saver();
    DoPropExchange(saver.get());
  }
  // This inner Guard turns an exception into hr so that the restore below gets to run. Should the
  // restore itself throw, the Guard in Load catches it.
  const HRESULT hr = Guard([&] {
    DoPropExchange(&px);
    return S_OK;
  });
  if (FAILED(hr)) {
    std::unique_ptr<CPropExchange> restore = before.Loader();
    DoPropExchange(restore.get());
    return hr;
  }
  // The values now match the stored ones, so the control counts as unmodified.
  SetModifiedFlag(FALSE);
  InvalidateControl();
  return S_OK;
}

HRESULT COleControl::SaveTo(CPropExchange& px) {
  // Failures leave here as exceptions; the Guard in the calling method turns them into HRESULTs.
  DoPropExchange(&px);
  return S_OK;
}

HRESULT COleControl::IsDirty() { return m_bModified ? S_OK : S_FALSE; }

HRESULT COleControl::Load(LPSTREAM pStm) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!pStm) return E_POINTER;
  return Guard([&] {
    std::unique_ptr<CPropExchange> px;
    // A foreign or empty stream fails here, before any field changes.
    px = CreateStreamExchange(pStm, true);
    return LoadFrom(*px);
  });
}

HRESULT COleControl::Save(LPSTREAM pStm, BOOL fClearDirty) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!pStm) return E_POINTER;
  const HRESULT hr = Guard([&] {
    std::unique_ptr<CPropExchange> px = CreateStreamExchange(pStm, false);
    return SaveTo(*px);
  });
  // The flag is cleared after a successful save and at the caller's request. Clearing it on
  // failure would let a host drop changes that were not stored.
  if (SUCCEEDED(hr) && fClearDirty) SetModifiedFlag(FALSE);
  return hr;
}

HRESULT COleControl::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (!pCbSize) return E_POINTER;
  // Performs a full save into the counter, so the size follows the current property values and may
  // differ after they change. The modified flag is left alone.
  CountingStream counter;
  const HRESULT hr = Guard([&] {
    std::unique_ptr<CPropExchange> px = CreateStreamExchange(&counter, false);
    return SaveTo(*px);
  });
  if (FAILED(hr)) return hr;
  pCbSize->QuadPart = counter.count;
  return S_OK;
}

HRESULT COleControl::InitNew() {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  return Guard([&] {
    OnResetState();
    return S_OK;
  });
}

HRESULT COleControl::Load(IPropertyBag* pPropBag, IErrorLog*) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!pPropBag) return E_POINTER;
  return Guard([&] {
    std::unique_ptr<CPropExchange> px = CreateBagExchange(pPropBag, true);
    return LoadFrom(*px);
  });
}

HRESULT COleControl::Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!pPropBag) return E_POINTER;
  const HRESULT hr = Guard([&] {
    std::unique_ptr<CPropExchange> px = CreateBagExchange(pPropBag, false);
    return SaveTo(*px);
  });
  if (SUCCEEDED(hr) && fClearDirty) SetModifiedFlag(FALSE);
  return hr;
}

// ---- IOleObject --------------------------------------------------------------------------------------

HRESULT COleControl::SetClientSite(IOleClientSite* pClientSite) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  // Takes the place of the former site; passing null disconnects the control from its host.
  m_pClientSite = ComPtr<IOleClientSite>(pClientSite);
  return S_OK;
}

HRESULT COleControl::GetClientSite(IOleClientSite** ppClientSite) {
  if (!ppClientSite) return E_POINTER;
  *ppClientSite = ComPtr<IOleClientSite>(m_pClientSite).detach();
  return S_OK;
}

HRESULT COleControl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT COleControl::Close(DWORD) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  // Takes down the window but keeps the object and its properties, so a later DoVerb can create a
  // new window.
  DestroyControlWindow();
  return S_OK;
}

HRESULT COleControl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT COleControl::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  // Output pointers are cleared even on failure, so a caller that ignores the result doesn't use
  // an uninitialised one. The other unimplemented methods with outputs do the same.
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}
HRESULT COleControl::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT COleControl::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject) *ppDataObject = nullptr;
  return E_NOTIMPL;
}

HRESULT COleControl::DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite*, LONG, HWND hwndParent,
                            const RECT* lprcPosRect) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE: {
      // The four activation verbs share this path. When a window exists, it is moved if a
      // rectangle is given and otherwise left alone, so activating twice doesn't create a second
      // window.
      if (m_hWnd) {
        if (lprcPosRect) {
          const CRect r(*lprcPosRect);
          MoveWindow(m_hWnd, r.left, r.top, r.Width(), r.Height(), TRUE);
        }
        return S_OK;
      }
      // A parent and a position are needed just for the first activation, when the window has to
      // be created.
      if (!hwndParent || !lprcPosRect) return E_INVALIDARG;
      const CRect r(*lprcPosRect);
      // Refuses a reversed rectangle: left 10 and right 4 give a width of -6. Zero sizes pass.
      if (r.Width() < 0 || r.Height() < 0) return E_INVALIDARG;
      HWND h = CreateChildWindow(hwndParent, r, this);
      if (!h) return E_FAIL;
      m_hWnd = h;
      // Records the created size, which GetClientRect reports once the window is gone.
      m_extent = CSize(r.Width(), r.Height());
      return S_OK;
    }
    case OLEIVERB_PROPERTIES:
      return Guard([&] { return OnProperties(lpmsg, hwndParent, lprcPosRect); });
    default:
      return E_NOTIMPL;
  }
}

HRESULT COleControl::OnProperties(MSG*, HWND hWndParent, const RECT*) {
  const std::span<const CLSID> pages = GetPropPageIDs();
  const std::u16string caption = LoadStringU16(GetResourceHandle(), GetUserTypeNameID());
  // Needs to be a variable because the frame takes an array of objects: its address with the count
  // 1 forms an array of one.
  IUnknown* self = GetControllingUnknown();
  return OleCreatePropertyFrame(hWndParent, 0, 0, caption.c_str(), 1, &self, ULONG(pages.size()),
                                pages.empty() ? nullptr : pages.data(), 0, 0, nullptr);
}

HRESULT COleControl::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  if (ppEnumOleVerb) *ppEnumOleVerb = nullptr;
  return E_NOTIMPL;
}
HRESULT COleControl::Update() { return S_OK; }
HRESULT COleControl::IsUpToDate() { return S_OK; }
// The user class is the control's own class; no substitute class is reported.
HRESULT COleControl::GetUserClassID(CLSID* pClsid) { return GetClassID(pClsid); }

HRESULT COleControl::GetUserType(DWORD, LPOLESTR* pszUserType) {
  if (!pszUserType) return E_POINTER;
  *pszUserType = nullptr;
  const std::u16string name = LoadStringU16(GetResourceHandle(), GetUserTypeNameID());
  // An empty string means no usable name was found, which is reported as a failure rather than as
  // a blank name.
  if (name.empty()) return E_FAIL;
  // COM strings are freed by the caller with CoTaskMemFree, so they must come from this allocator.
  // The extra element holds the terminator: a name of 7 characters takes 8 * 2 = 16 bytes.
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(name.begin(), name.end(), p);
  p[name.size()] = 0;
  *pszUserType = p;
  return S_OK;
}

HRESULT COleControl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!psizel) return E_POINTER;
  // Zero is accepted. Negative sizes are refused here, just as DoPropExchange refuses to take them
  // from stored data.
  if (psizel->cx < 0 || psizel->cy < 0) return E_INVALIDARG;
  m_extent = CSize(psizel->cx, psizel->cy);
  return S_OK;
}

HRESULT COleControl::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!psizel) return E_POINTER;
  *psizel = m_extent;
  return S_OK;
}

HRESULT COleControl::Advise(IAdviseSink*, DWORD* pdwConnection) {
  if (pdwConnection) *pdwConnection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT COleControl::Unadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT COleControl::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise) *ppenumAdvise = nullptr;
  return E_NOTIMPL;
}

HRESULT COleControl::GetMiscStatus(DWORD, DWORD* pdwStatus) {
  // The aspect is not looked at: the same status bits answer for all of them.
  if (!pdwStatus) return E_POINTER;
  *pdwStatus = GetControlMiscStatus();
  return S_OK;
}

HRESULT COleControl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IViewObject ------------------------------------------------------------------------------------------

HRESULT COleControl::Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw,
                          const RECTL* lprcBounds, const RECTL*, BOOL (*)(ULONG_PTR), ULONG_PTR) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!hdcDraw || !lprcBounds) return E_INVALIDARG;
  const CRect bounds(*lprcBounds);
  return Guard([&] {
    // Draws into the caller's context and needs no window. The bounds are passed twice because
    // there is no smaller update area, so the whole picture counts as invalid.
    OnDraw(hdcDraw, bounds, bounds);
    return S_OK;
  });
}

HRESULT COleControl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) {
  if (ppColorSet) *ppColorSet = nullptr;
  // S_FALSE tells the host that there is no colour set to realise, which is not an error.
  return S_FALSE;
}
HRESULT COleControl::Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) {
  if (pdwFreeze) *pdwFreeze = 0;
  return E_NOTIMPL;
}
HRESULT COleControl::Unfreeze(DWORD) { return E_NOTIMPL; }
HRESULT COleControl::SetAdvise(DWORD, DWORD, IAdviseSink*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT COleControl::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
  if (pAspects) *pAspects = 0;
  if (pAdvf) *pAdvf = 0;
  if (ppAdvSink) *ppAdvSink = nullptr;
  return E_NOTIMPL;
}

// ---- pages and class information ----------------------------------------------------------------------------

HRESULT COleControl::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  // Emptied before the early returns, so the caller finds a valid, empty array in each case. A
  // control without pages succeeds with zero elements and a null pointer.
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  const std::span<const CLSID> pages = GetPropPageIDs();
  if (pages.empty()) return S_OK;
  // The caller frees this block with CoTaskMemFree. With two pages it is 2 * 16 = 32 bytes.
  auto* p = static_cast<GUID*>(CoTaskMemAlloc(pages.size() * sizeof(GUID)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(pages.begin(), pages.end(), p);
  pPages->cElems = ULONG(pages.size());
  pPages->pElems = p;
  return S_OK;
}

HRESULT COleControl::GetClassInfo(ITypeInfo** ppTI) {
  if (!ppTI) return E_POINTER;
  *ppTI = nullptr;
  CLSID clsid;
  KIV_RETURN_IF_FAILED(GetClassID(&clsid));
  ComPtr<ITypeLib> lib;
  KIV_RETURN_IF_FAILED(GetTypeLib(0, lib.put()));
  // Looks up the class by its CLSID, where GetTypeInfo looks up the primary interface in the same
  // library.
  return lib->GetTypeInfoOfGuid(clsid, ppTI);
}

const EventMap& COleControl::GetEventMap() const {
  // A static object, because a reference is returned; the classes that don't override this share
  // the one empty map.
  static const EventMap none;
  return none;
}

const MessageMap& COleControl::GetMessageMap() const {
  static const MessageMap none;
  return none;
}

std::span<const CLSID> COleControl::GetPropPageIDs() const { return {}; }

// ---- services -------------------------------------------------------------------------------------------------

int COleControl::TakeInvalidateCount() {
  // Reading also resets: after three invalidations without a window the first call returns 3 and
  // the next returns 0.
  const int n = m_nInvalidatesWithoutWindow;
  m_nInvalidatesWithoutWindow = 0;
  return n;
}

void COleControl::InvalidateControl(const CRect* pRect, BOOL bErase) {
  // With no window there is nothing to repaint, so the request is merely counted for
  // TakeInvalidateCount.
  if (m_hWnd)
    ::InvalidateRect(m_hWnd, pRect, bErase);
  else
    ++m_nInvalidatesWithoutWindow;
}

void COleControl::OnDraw(HDC, const CRect&, const CRect&) {}

HRESULT COleControl::GetAmbientProperty(DISPID dispid, VARIANT* pvarResult) {
  if (!pvarResult) return E_POINTER;
  // Initialised before the remaining exits, so the caller may clear the VARIANT whatever the
  // result is.
  VariantInit(pvarResult);
  if (!m_pClientSite) return OLE_E_NOCONNECTION;
  ComPtr<IDispatch> site;
  KIV_RETURN_IF_FAILED(m_pClientSite->QueryInterface(IID_IDispatch, site.put_void()));
  // A site that reports success but gives no pointer is treated like one that lacks IDispatch.
  if (!site) return E_NOINTERFACE;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const HRESULT hr =
      site->Invoke(dispid, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, pvarResult, nullptr, nullptr);
  if (FAILED(hr)) VariantClear(pvarResult);
  return hr;
}

BOOL COleControl::GetAmbientProperty(DISPID dispid, VARTYPE vtProp, void* pvProp) {
  // The caller must match pvProp to vtProp as the switch below lists them, for instance a CString
  // for VT_BSTR. A mismatch can't be detected through the void pointer.
  if (!pvProp) return FALSE;
  VARIANT v;
  if (FAILED(GetAmbientProperty(dispid, &v))) return FALSE;
  BOOL ok = FALSE;
  if (vtProp == VT_VARIANT) {
    // VariantCopy clears its target first, so for VT_VARIANT pvProp has to point to an initialised
    // VARIANT.
    ok = SUCCEEDED(VariantCopy(static_cast<VARIANT*>(pvProp), &v));
  } else {
    VARIANT c;
    VariantInit(&c);
    if (SUCCEEDED(VariantChangeType(&c, &v, 0, vtProp))) {
      ok = TRUE;
      switch (vtProp) {
        case VT_BSTR: *static_cast<CString*>(pvProp) = CString::FromBSTR(c.bstrVal); break;
        case VT_I1: *static_cast<CHAR*>(pvProp) = c.cVal; break;
        case VT_I2: *static_cast<SHORT*>(pvProp) = c.iVal; break;
        case VT_I4: *static_cast<LONG*>(pvProp) = c.lVal; break;
        case VT_UI4: *static_cast<ULONG*>(pvProp) = c.ulVal; break;
        // VARIANT_TRUE is -1, so the value is mapped to TRUE (1) rather than copied.
        case VT_BOOL: *static_cast<BOOL*>(pvProp) = c.boolVal ? TRUE : FALSE; break;
        case VT_R8: *static_cast<double*>(pvProp) = c.dblVal; break;
        case VT_DISPATCH:
          *static_cast<IDispatch**>(pvProp) = c.pdispVal;
          // Clearing c below releases its reference, so the caller needs one of its own, which it
          // must release.
          if (c.pdispVal) c.pdispVal->AddRef();
          break;
        // The conversion worked but there is no output type for it here: pvProp stays untouched
        // and the call returns FALSE.
        default: ok = FALSE; break;
      }
    }
    VariantClear(&c);
  }
  VariantClear(&v);
  return ok;
}

COLORREF COleControl::TranslateColor(OLE_COLOR clrColor) {
  // The top byte selects the form. 0x80000005 takes table entry 5, 0x00FFFFFF. 0x80000019 asks for
  // entry 25, one past the last index of 24, and gives 0. 0x02112233 falls to the default and
  // loses its top byte, giving 0x00112233.
  switch (clrColor >> 24) {
    case 0x80: {
      const std::size_t index = clrColor & 0xFF;
      return index < std::size(kSystemColors) ? kSystemColors[index] : COLORREF(0);
    }
    default:  // an RGB value, or a palette form of one
      return clrColor & 0x00FFFFFF;
  }
}

void COleControl::GetClientRect(CRect* pRect) const {
  if (!pRect) return;
  // Before activation the stored extent stands in for the window, with its origin at 0,0, so
  // layout code can run without one.
  if (m_hWnd) {
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    *pRect = r;
  } else {
    *pRect = CRect(0, 0, m_extent.cx, m_extent.cy);
  }
}

// Gives null while there is no window, so callers must test the result before drawing.
HDC COleControl::GetDC(const RECT*, DWORD) { return m_hWnd ? ::GetDC(m_hWnd) : nullptr; }

int COleControl::ReleaseDC(HDC hdc) { return m_hWnd && hdc ? ::ReleaseDC(m_hWnd, hdc) : 0; }

// ---- the window ------------------------------------------------------------------------------------------------

void COleControl::DestroyControlWindow() {
  if (!m_hWnd) return;
  // The member is cleared first, so a nested call finds no window and returns. The handler is
  // detached before DestroyWindow so that the messages sent during destruction don't reach a
  // control that may already be in its destructor.
  HWND h = m_hWnd;
  m_hWnd = nullptr;
  SetWindowHandler(h, nullptr);
  DestroyWindow(h);
}

LRESULT COleControl::Default() {
  // Replays the message that WindowProc recorded, so a handler that got decoded parameters needn't
  // pack them again. It has meaning just while a message is being handled.
  return DefWindowProc(m_hWnd, m_currentMsg.msg, m_currentMsg.wParam, m_currentMsg.lParam);
}

void COleControl::OnLButtonDown(UINT, CPoint) { Default(); }
void COleControl::OnLButtonUp(UINT, CPoint) { Default(); }
void COleControl::OnRButtonDown(UINT, CPoint) { Default(); }
void COleControl::OnRButtonUp(UINT, CPoint) { Default(); }
void COleControl::OnSetFocus(HWND) { Default(); }
void COleControl::OnKillFocus(HWND) { Default(); }

LRESULT COleControl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages can nest, as when a handler moves the window and so causes another message. Keeping
  // the outer one lets its handler still call Default() correctly after the inner one returns.
  const CurrentMessage saved = m_currentMsg;
  m_currentMsg = {msg, wParam, lParam};
  LRESULT r = 0;
  try {
    switch (msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc) {
          // The paint ends (its context released) also when drawing throws.
          struct PaintEnd {
            HWND hwnd;
            PAINTSTRUCT* ps;
            ~PaintEnd() { EndPaint(hwnd, ps); }
          } end{hwnd, &ps};
          RECT client{};
          ::GetClientRect(hwnd, &client);
          // The first rectangle is the whole client area and the second the part that needs
          // repainting, so an implementation can limit its work to the latter.
          OnDraw(dc, CRect(client), CRect(ps.rcPaint));
        }
        break;
      }
      case WM_DESTROY:
        // Handles a window destroyed from outside, for example along with its parent. Without
        // this, m_hWnd would keep a dead handle and later calls would use it. DestroyControlWindow
        // has already cleared it on its own path.
        if (hwnd == m_hWnd) m_hWnd = nullptr;
        r = DefWindowProc(hwnd, msg, wParam, lParam);
        break;
      default:
        // A mapped message is left entirely to its handler and r stays 0. A handler that wants the
        // standard processing as well has to call Default() itself.
        if (const MessageEntry* e = GetMessageMap().Find(msg))
          e->handler(*this, wParam, lParam);
        else
          r = DefWindowProc(hwnd, msg, wParam, lParam);
        break;
    }
  } catch (...) {
    // Nothing leaves the window procedure.
  }
  m_currentMsg = saved;
  return r;
}

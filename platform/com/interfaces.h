// The COM interfaces that cross the boundary between the host, the platform
// and the module: abstract classes with the standard names, IIDs and method
// order. ITypeLib and ITypeInfo live in typelib.h.
#pragma once

#include <kivcontrol/platform/com/oleauto.h>
#include <kivcontrol/platform/com/types.h>

// These types appear below just behind pointers, so incomplete declarations are enough; code that
// dereferences one needs its full definition.
struct RECT;
struct RECTL;
struct SIZE;
using SIZEL = SIZE;
struct MSG;
struct HDC__;
using HDC = HDC__*;
struct ITypeInfo;
struct ITypeLib;
struct IMoniker;
struct IDataObject;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IOleContainer;
struct IErrorLog;
struct IEnumConnections;
struct IEnumConnectionPoints;
struct LOGPALETTE;
struct DVTARGETDEVICE;
struct STATSTG;

using ULONG_PTR = std::uintptr_t;

// Holds the 64-bit view alone: code written for the LowPart and HighPart members of the Windows
// union has to go through QuadPart.
union LARGE_INTEGER {
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

// KIV_IID(IStream, ...) defines IID_IStream. The constant is inline, so translation units share
// one definition, and constexpr, so MakeGuid has to yield its value at compile time.
#define KIV_IID(iface, text) inline constexpr IID IID_##iface = MakeGuid(text)

KIV_IID(IUnknown, "{00000000-0000-0000-C000-000000000046}");
KIV_IID(IClassFactory, "{00000001-0000-0000-C000-000000000046}");
KIV_IID(IDispatch, "{00020400-0000-0000-C000-000000000046}");
KIV_IID(ITypeInfo, "{00020401-0000-0000-C000-000000000046}");
KIV_IID(ITypeLib, "{00020402-0000-0000-C000-000000000046}");
KIV_IID(ISequentialStream, "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
KIV_IID(IStream, "{0000000C-0000-0000-C000-000000000046}");
KIV_IID(IPersist, "{0000010C-0000-0000-C000-000000000046}");
KIV_IID(IPersistStreamInit, "{7FD52380-4E07-101B-AE2D-08002B2EC713}");
KIV_IID(IPersistPropertyBag, "{37D84F60-42CB-11CE-8135-00AA004BB851}");
KIV_IID(IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}");
KIV_IID(IErrorLog, "{3127CA40-446E-11CE-8135-00AA004BB851}");
KIV_IID(IOleObject, "{00000112-0000-0000-C000-000000000046}");
KIV_IID(IOleClientSite, "{00000118-0000-0000-C000-000000000046}");
KIV_IID(IViewObject, "{0000010D-0000-0000-C000-000000000046}");
KIV_IID(IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}");
KIV_IID(IEnumConnectionPoints, "{B196B285-BAB4-101A-B69C-00AA00341D07}");
KIV_IID(IConnectionPoint, "{B196B286-BAB4-101A-B69C-00AA00341D07}");
KIV_IID(IEnumConnections, "{B196B287-BAB4-101A-B69C-00AA00341D07}");
KIV_IID(IProvideClassInfo, "{B196B283-BAB4-101A-B69C-00AA00341D07}");
KIV_IID(ISpecifyPropertyPages, "{B196B28B-BAB4-101A-B69C-00AA00341D07}");
KIV_IID(IPropertyPageSite, "{B196B28C-BAB4-101A-B69C-00AA00341D07}");
KIV_IID(IPropertyPage, "{B196B28D-BAB4-101A-B69C-00AA00341D07}");

// Single inheritance puts these three slots at the start of the derived interfaces' vtables. A
// virtual destructor here would add slots and shift the methods that follow, breaking binary
// callers.
struct IUnknown {
  // A pointer handed out on success carries its own reference, which the caller must release. It
  // comes back untyped, so riid has to name the interface the caller will use it as.
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects die through Release, never through delete
};

struct IClassFactory : IUnknown {
  // A non-null pUnkOuter asks for aggregation, and riid must then be IID_IUnknown, so that the
  // outer object gets hold of the inner one's own IUnknown.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // rgszNames[0] is the member and the names after it are its arguments, so rgDispId needs room
  // for cNames entries.
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  // The arguments in pDispParams are stored last to first. ValueProperty in oleauto.cpp passes
  // null for both pExcepInfo and puArgErr, so an implementation must test them before writing.
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) = 0;
};

// ---- streams and persistence -----------------------------------------------
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct ISequentialStream : IUnknown {
  // Read returns S_OK with *pcbRead < cb at the end of the stream.
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : ISequentialStream {
  // dwOrigin takes a STREAM_SEEK value and dlibMove is signed: -4 with STREAM_SEEK_CUR steps back
  // four bytes, and 0 with STREAM_SEEK_CUR reports the position without moving.
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                         ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  // The clone shares the bytes but has its own seek position, so reading through one stream does
  // not move the other.
  virtual HRESULT Clone(IStream** ppstm) = 0;
};
using LPSTREAM = IStream*;

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

struct IPersistStreamInit : IPersist {
  // Answers S_OK for dirty and S_FALSE for unchanged. Both are success codes, so compare with S_OK
  // rather than using SUCCEEDED.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPSTREAM pStm) = 0;
  // fClearDirty is FALSE when the caller writes a mere copy; the object must then go on reporting
  // itself dirty.
  virtual HRESULT Save(LPSTREAM pStm, BOOL fClearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
  // A new object gets either InitNew or Load, not both: InitNew sets the defaults that Load would
  // otherwise read from the stream.
  virtual HRESULT InitNew() = 0;
};

struct IPropertyBag : IUnknown {
  // pVar is input as well as output: its vt names the type the caller wants, and VT_EMPTY leaves
  // the choice to the bag. It must therefore be initialised before the call.
  virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};

// InitNew is the first slot after GetClassID here but the last one in IPersistStreamInit, so the
// two vtables are not interchangeable. In a class deriving from both, one InitNew override serves
// both.
struct IPersistPropertyBag : IPersist {
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) = 0;
  virtual HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) = 0;
};

// ---- embedding -------------------------------------------------------------
constexpr LONG OLEIVERB_PRIMARY = 0;
// The negative numbers are verbs predefined by OLE; an object's own verbs count up from 0, the
// primary one.
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;
constexpr LONG OLEIVERB_PROPERTIES = -7;

constexpr DWORD DVASPECT_CONTENT = 1;
// Zero means save, so a caller that wants changes dropped has to pass OLECLOSE_NOSAVE explicitly.
constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD USERCLASSTYPE_FULL = 1;

// ambient property the host answers through the client site's IDispatch
constexpr DISPID DISPID_AMBIENT_KIVHOST = -10700;

// The container's side of an embedded object. It does not derive from IDispatch, so reading an
// ambient property takes a QueryInterface for IID_IDispatch first.
struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL fShow) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;
};

struct IOleObject : IUnknown {
  // Site and object usually hold references to each other. Passing null makes the object release
  // its site, which breaks that cycle at shutdown.
  virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
  virtual HRESULT Close(DWORD dwSaveOption) = 0;
  virtual HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
  virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
  // OLEIVERB_INPLACEACTIVATE creates the control's child window inside
  // hwndParent at *lprcPosRect; OLEIVERB_PROPERTIES opens the property frame.
  virtual HRESULT DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                         HWND hwndParent, const RECT* lprcPosRect) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
  virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
  // Extents are in HIMETRIC units, 2540 to the inch, not pixels: 96 pixels at 96 dpi are 2540
  // units. PROPPAGEINFO below counts in pixels instead.
  virtual HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT Unadvise(DWORD dwConnection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
  virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* pLogpal) = 0;
};

struct IViewObject : IUnknown {
  // pfnContinue may be null; otherwise a long drawing calls it with dwContinue from time to time
  // and stops when it returns FALSE.
  virtual HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                       HDC hdcTargetDev, HDC hdcDraw, const RECTL* lprcBounds,
                       const RECTL* lprcWBounds, BOOL (*pfnContinue)(ULONG_PTR),
                       ULONG_PTR dwContinue) = 0;
  virtual HRESULT GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                              HDC hicTargetDev, LOGPALETTE** ppColorSet) = 0;
  virtual HRESULT Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) = 0;
  virtual HRESULT Unfreeze(DWORD dwFreeze) = 0;
  virtual HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) = 0;
  virtual HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) = 0;
};

// ---- events ----------------------------------------------------------------
struct IConnectionPointContainer;

// One live connection: the sink and the cookie its Advise call returned, which is what Unadvise
// needs to end it.
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  // The connection point asks the sink for the interface named by GetConnectionInterface and keeps
  // a reference to it. The sink stays alive until Unadvise is called with the cookie, so a
  // forgotten cookie leaks it.
  virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  virtual HRESULT Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  // riid names an outgoing interface, one the listener implements and the object calls;
  // QueryInterface on the object need not know it.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

// ---- class information and property pages ----------------------------------
struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;
};

// A counted array of GUIDs whose elements come from CoTaskMemAlloc.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
  // The caller provides the struct and afterwards frees pElems with CoTaskMemFree.
  virtual HRESULT GetPages(CAUUID* pPages) = 0;
};

// Differs from the Windows layout, where a SIZE stands by value after the title. Here that place
// holds a pointer and the size follows at the end, so page and frame must both be built against
// this definition.
struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // CoTaskMemAlloc'd
  SIZE* size_unused;  // kept null; the size comes with the dialog template
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
  LONG cx;  // page size in pixels
  LONG cy;
};

// What a page tells its site in OnStatusChange: it has changes to apply
// (dirty), it may be applied now (validate), it has none left (clean).
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
// The values are separate bits and can be combined: a page with changes that may be applied now
// sends DIRTY | VALIDATE, 0x3.
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct IPropertyPageSite : IUnknown {
  virtual HRESULT OnStatusChange(DWORD dwFlags) = 0;
  virtual HRESULT GetLocaleID(LCID* pLocaleID) = 0;
  virtual HRESULT GetPageContainer(IUnknown** ppUnk) = 0;
  virtual HRESULT TranslateAccelerator(MSG* pMsg) = 0;
};

// The frame calls SetPageSite and SetObjects before Activate, since the page fills its controls
// from the objects. Teardown runs the other way: Deactivate, then SetObjects with a count of 0,
// then a null site.
struct IPropertyPage : IUnknown {
  virtual HRESULT SetPageSite(IPropertyPageSite* pPageSite) = 0;
  virtual HRESULT Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
  virtual HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
  virtual HRESULT Show(UINT nCmdShow) = 0;
  virtual HRESULT Move(const RECT* pRect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(LPCOLESTR pszHelpDir) = 0;
  virtual HRESULT TranslateAccelerator(MSG* pMsg) = 0;
};

// ---- smart pointer -----------------------------------------------------------
// Holds one reference and releases it; the usual way to keep an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // With add_ref left true the pointer takes a reference of its own beside the caller's; with
  // false it adopts the one the caller holds, and the caller must not release that one.
  explicit ComPtr(T* p, bool add_ref = true) : p_(p) {
    if (p_ && add_ref) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // The reference changes hands without touching the count; clearing the source keeps its
  // destructor from releasing it.
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~ComPtr() { reset(); }
  // The parameter is already a copied or moved pointer, so swapping suffices: o leaves with the
  // old reference and its destructor releases it. Self-assignment works because o holds a second
  // reference meanwhile.
  ComPtr& operator=(ComPtr o) noexcept {
    T* t = p_;
    p_ = o.p_;
    o.p_ = t;
    return *this;
  }
  void reset() {
    if (p_) {
      // The member is cleared before Release because Release may destroy the object and run code
      // that comes back to this ComPtr; it then finds it empty instead of releasing twice.
      T* t = p_;
      p_ = nullptr;
      t->Release();
    }
  }
  // Takes ownership of a reference the caller already holds.
  void attach(T* p) {
    reset();
    p_ = p;
  }
  // The reference passes to the caller, who must release it or attach it elsewhere.
  T* detach() {
    T* t = p_;
    p_ = nullptr;
    return t;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held, then hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  // The callee writes a T* through this slot without a type check, so the IID passed along with it
  // must be the one for T.
  void** put_void() { return reinterpret_cast<void**>(put()); }
  template <class U>
  HRESULT As(ComPtr<U>& out, REFIID iid) const {
    // With nothing held, out keeps its content. Past this point put_void() empties out before the
    // query runs, so a failed query leaves it null; out must therefore be a different ComPtr from
    // this one.
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out.put_void());
  }

 private:
  T* p_ = nullptr;
};

// COleControl: the base class of every control. It implements the COM side
// of a control (IUnknown with real reference counting, IDispatch from the
// control's dispatch table, the connection point of its event interface,
// persistence through DoPropExchange, embedding, drawing, page list, class
// information) and the control window, whose messages go through the
// control's message table. A control adds its tables, its fields with
// their change handlers, DoPropExchange, OnDraw and its class information.
//
// Extent: kept in device pixels (this platform draws in pixels); every
// control starts at 100 x 50. The base's persisted entries are "_Version"
// (written by ExchangeVersion), "_ExtentX" and "_ExtentY" (pixels, LONG;
// no default: reset keeps the current extent).
#pragma once

#include <memory>

#include <array>
#include <span>
#include <vector>

#include <kivcontrol/platform/com/interfaces.h>
#include <kivcontrol/platform/com/typelib.h>
#include <kivcontrol/platform/framework/dispatch.h>
#include <kivcontrol/platform/framework/module.h>
#include <kivcontrol/platform/framework/propexchange.h>
#include <kivcontrol/platform/framework/values.h>
#include <kivcontrol/platform/ui/ui.h>

// Control flags (GetControlFlags): painting is clipped to the control.
constexpr DWORD clipPaintDC = 0x2;
// GetDC flag: the context is for painting the background too.
constexpr DWORD OLEDC_PAINTBKGND = 0x2;
// OLEMISC bits of the miscellaneous status.
constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

class KIV_PLATFORM_API COleControl : public IDispatch,
                                     public IConnectionPointContainer,
                                     public IPersistStreamInit,
                                     public IPersistPropertyBag,
                                     public IOleObject,
                                     public IViewObject,
                                     public ISpecifyPropertyPages,
                                     public IProvideClassInfo,
                                     protected WindowHandler {
 public:
  static const CRuntimeClass classCOleControl;
  virtual const CRuntimeClass* GetRuntimeClass() const;

  // ---- IUnknown -------------------------------------------------------------------------
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  IUnknown* GetControllingUnknown() { return static_cast<IDispatch*>(this); }
  // The control's dispatch interface, with or without a new reference.
  IDispatch* GetIDispatch(BOOL bAddRef);

  // ---- IDispatch ------------------------------------------------------------------------
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                        DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // ---- IConnectionPointContainer ------------------------------------------------------------
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;  // E_NOTIMPL
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // ---- IPersist, IPersistStreamInit, IPersistPropertyBag --------------------------------------
  // The class identity (IPersist, both persistence interfaces): the control's own.
  HRESULT GetClassID(CLSID* pClassID) override = 0;
  HRESULT IsDirty() override;
  HRESULT Load(LPSTREAM pStm) override;
  HRESULT Save(LPSTREAM pStm, BOOL fClearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) override;
  HRESULT InitNew() override;  // both interfaces: OnResetState
  HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
  HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) override;

  // ---- IOleObject ------------------------------------------------------------------------------
  HRESULT SetClientSite(IOleClientSite* pClientSite) override;
  HRESULT GetClientSite(IOleClientSite** ppClientSite) override;
  HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
  HRESULT Close(DWORD dwSaveOption) override;
  HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
  HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
  HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) override;
  HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) override;
  HRESULT DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                 const RECT* lprcPosRect) override;
  HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
  HRESULT Update() override;
  HRESULT IsUpToDate() override;
  HRESULT GetUserClassID(CLSID* pClsid) override;
  HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
  HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;  // pixels
  HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;  // pixels
  HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
  HRESULT Unadvise(DWORD dwConnection) override;
  HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
  HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
  HRESULT SetColorScheme(LOGPALETTE* pLogpal) override;

  // ---- IViewObject: Draw runs OnDraw into hdcDraw with *lprcBounds ------------------------------
  HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
               HDC hdcTargetDev, HDC hdcDraw, const RECTL* lprcBounds, const RECTL* lprcWBounds,
               BOOL (*pfnContinue)(ULONG_PTR), ULONG_PTR dwContinue) override;
  HRESULT GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                      HDC hicTargetDev, LOGPALETTE** ppColorSet) override;
  HRESULT Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) override;
  HRESULT Unfreeze(DWORD dwFreeze) override;
  HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
  HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;

  // ---- ISpecifyPropertyPages, IProvideClassInfo ---------------------------------------------------
  HRESULT GetPages(CAUUID* pPages) override;
  HRESULT GetClassInfo(ITypeInfo** ppTI) override;

  // ---- the control's tables and class information (overridden by each control) --------------------
  virtual const DispatchMap& GetDispatchMap() const = 0;
  virtual const EventMap& GetEventMap() const;      // base: no events
  virtual const MessageMap& GetMessageMap() const;  // base: no handlers
  // The property pages, in the order the property frame shows them.
  virtual std::span<const CLSID> GetPropPageIDs() const;
  virtual UINT GetUserTypeNameID() const = 0;
  virtual DWORD GetControlMiscStatus() const = 0;
  virtual DWORD GetControlFlags() const { return clipPaintDC; }
  // Type information: count (IDispatch), and the library by LIBID and
  // version, loaded from the registry in the caller's locale through the
  // module's cache.
  virtual UINT GetTypeInfoCountOfClass() const { return 1; }
  virtual const GUID& GetTypeLibID() const = 0;
  virtual void GetTypeLibVersion(WORD* pwMajor, WORD* pwMinor) const = 0;
  HRESULT GetTypeLib(LCID lcid, ITypeLib** ppTypeLib);

  // ---- state the host and tests observe --------------------------------------------------------------
  BOOL IsModified() const { return m_bModified; }
  void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }
  HWND GetHwnd() const { return m_hWnd; }
  BOOL IsInPlaceActive() const { return m_hWnd != nullptr; }
  // Redraw requests made while the control had no window (the window's
  // own count the window keeps); the count restarts.
  int TakeInvalidateCount();
  const IID& GetPrimaryIID() const { return m_piidPrimary ? *m_piidPrimary : GUID_NULL; }
  const IID& GetEventIID() const { return m_piidEvents ? *m_piidEvents : GUID_NULL; }

  // Module attachment: the module whose object this is (counted as a live
  // object of it). Set from the current module state when built; a control
  // built outside any guard may attach itself later.
  void AttachModuleState(AFX_MODULE_STATE* pState);
  AFX_MODULE_STATE* GetModuleState() const { return m_pModuleState; }

 protected:
  COleControl();
  virtual ~COleControl();

  // The dispatch and event interface identities (called by the constructor).
  void InitializeIIDs(const IID* piidPrimary, const IID* piidEvents);

  // ---- change notification and redraw -----------------------------------------------------------------
  // InvalidateRect of the control window (null: all of it); without a
  // window the request is counted in the object.
  void InvalidateControl(const CRect* pRect = nullptr, BOOL bErase = TRUE);

  // ---- drawing and persistence hooks ----------------------------------------------------------------
  virtual void OnDraw(HDC hdc, const CRect& rcBounds, const CRect& rcInvalid);
  // Base: "_ExtentX" and "_ExtentY".
  virtual void DoPropExchange(CPropExchange* pPX);
  // Exchanges "_Version" (version 0xMMMMmmmm); FALSE when the stored
  // version differs and bConvert is FALSE.
  BOOL ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert = TRUE);
  // Runs DoPropExchange in reset mode, then redraws.
  virtual void OnResetState();
  // The properties verb: the property frame with the page list, captioned
  // with the user type name; its result is the verb's.
  virtual HRESULT OnProperties(MSG* lpMsg, HWND hWndParent, const RECT* lpRect);

  // ---- services for the control -------------------------------------------------------------------------
  // An ambient property through the client site's IDispatch (PROPERTYGET).
  // The VARIANT form hands out the answer as it came (VT_EMPTY on entry);
  // it fails when there is no site or the site does not answer.
  HRESULT GetAmbientProperty(DISPID dispid, VARIANT* pvarResult);
  // Converted to vtProp into *pvProp (VT_BSTR: CString; VT_VARIANT: VARIANT).
  BOOL GetAmbientProperty(DISPID dispid, VARTYPE vtProp, void* pvProp);
  COLORREF TranslateColor(OLE_COLOR clrColor);
  // The window's client rectangle; without a window (0, 0, extent).
  void GetClientRect(CRect* pRect) const;
  // The control window's context; null when the control has no window.
  HDC GetDC(const RECT* prcInvalid = nullptr, DWORD dwFlags = OLEDC_PAINTBKGND);
  int ReleaseDC(HDC hdc);
  // The answer to reading a write-only property: CTL_E_GETNOTSUPPORTED.
  HRESULT GetNotSupported() const { return CTL_E_GETNOTSUPPORTED; }
  HRESULT SetNotSupported() const { return CTL_E_SETNOTSUPPORTED; }
  IOleClientSite* GetClientSitePtr() const { return m_pClientSite.get(); }
  HINSTANCE GetResourceHandle() const;

  // ---- events ------------------------------------------------------------------------------------------------
  // Fires an event of the event interface at every connected sink, now;
  // args in declaration order. An IDispatch* argument is passed as it is,
  // without a new reference.
  void FireEventV(DISPID dispid, const VARIANT* args, UINT cArgs);
  template <class... A>
  void FireEvent(DISPID dispid, A... args) {
    if constexpr (sizeof...(A) == 0) {
      FireEventV(dispid, nullptr, 0);
    } else {
      std::array<VARIANT, sizeof...(A)> v{EventArg(args)...};
      FireEventV(dispid, v.data(), UINT(v.size()));
    }
  }
  static VARIANT EventArg(IDispatch* p);
  static VARIANT EventArg(SHORT v);
  static VARIANT EventArg(LONG v);
  static VARIANT EventArg(double v);

  // ---- the window ---------------------------------------------------------------------------------------------
  // Default handlers for the message table: the platform's default handling
  // of the message being processed.
  void OnLButtonDown(UINT nFlags, CPoint point);
  void OnLButtonUp(UINT nFlags, CPoint point);
  void OnRButtonDown(UINT nFlags, CPoint point);
  void OnRButtonUp(UINT nFlags, CPoint point);
  void OnSetFocus(HWND hWndOld);
  void OnKillFocus(HWND hWndNew);
  LRESULT Default();
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  HWND m_hWnd = nullptr;
  CSize m_extent{100, 50};

 private:
  class ConnectionPoint;
  HRESULT InvokeMember(const DispEntry& e, WORD wFlags, DISPPARAMS* p, VARIANT* pVarResult,
                       UINT* puArgErr);
  HRESULT LoadFrom(CPropExchange& px);
  HRESULT SaveTo(CPropExchange& px);
  void DestroyControlWindow();

  std::atomic<ULONG> m_nRefs{1};
  AFX_MODULE_STATE* m_pModuleState = nullptr;
  const IID* m_piidPrimary = nullptr;
  const IID* m_piidEvents = nullptr;
  BOOL m_bModified = FALSE;
  int m_nInvalidatesWithoutWindow = 0;
  ComPtr<IOleClientSite> m_pClientSite;
  std::unique_ptr<ConnectionPoint> m_pConnPt;  // part of the control, counted with it
  struct CurrentMessage {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
  } m_currentMsg;
};

// What OnClick-style events declare: a table of one event with its
// parameters. Used by controls to build their event table.
inline EventMap MakeEventMap(std::vector<EventEntry> entries) { return EventMap{std::move(entries)}; }

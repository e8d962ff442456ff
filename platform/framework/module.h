// The control module: its state (factory list, live objects, locks, the
// type-library cache), the module-state guard for exported entry points,
// run-time class records, class factories and the registration helpers.
//
// Every module that uses the framework defines its own state once with
// KIV_IMPLEMENT_MODULE_STATE() in one of its source files; that defines
// AfxGetStaticModuleState() for the module (hidden, so each module has its
// own). Its entry points switch to it with AFX_MANAGE_STATE.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <kivcontrol/platform/com/com.h>
#include <kivcontrol/platform/com/interfaces.h>
#include <kivcontrol/platform/com/typelib.h>
#include <kivcontrol/platform/com/types.h>

class COleObjectFactory;
class COleControlModule;

// ---- run-time class records ---------------------------------------------------------------
// The class's name and the function that makes a new object of it (one
// reference held by the caller; null on failure). Abstract classes have no
// creation function.
struct KIV_PLATFORM_API CRuntimeClass {
  const char* m_lpszClassName;
  IUnknown* (*m_pfnCreateObject)();
  const CRuntimeClass* m_pBaseClass;

  IUnknown* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

namespace kiv::detail {
// new T(), which starts with one reference; null when construction fails.
template <class T>
IUnknown* CreateFrameworkObject() {
  try {
    T* p = new T();
    return p->GetControllingUnknown();
  } catch (...) {
    return nullptr;
  }
}
}  // namespace kiv::detail

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                 \
 public:                                            \
  static const CRuntimeClass class##class_name;     \
  const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static IUnknown* CreateObject();

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                    \
  const CRuntimeClass class_name::class##class_name{#class_name, nullptr,                 \
                                                    RUNTIME_CLASS(base_class_name)};      \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                  \
  IUnknown* class_name::CreateObject() { return kiv::detail::CreateFrameworkObject<class_name>(); } \
  const CRuntimeClass class_name::class##class_name{#class_name, &class_name::CreateObject, \
                                                    RUNTIME_CLASS(base_class_name)};      \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

// ---- module state ----------------------------------------------------------------------------
struct KIV_PLATFORM_API AFX_MODULE_STATE {
  AFX_MODULE_STATE();
  ~AFX_MODULE_STATE();
  AFX_MODULE_STATE(const AFX_MODULE_STATE&) = delete;
  AFX_MODULE_STATE& operator=(const AFX_MODULE_STATE&) = delete;

  // The module that holds this state (found from the state's own address).
  HINSTANCE GetInstanceHandle();

  COleControlModule* m_pCurrentWinApp = nullptr;
  std::recursive_mutex m_factoryLock;           // guards m_factoryList
  std::vector<COleObjectFactory*> m_factoryList;  // in construction order
  std::atomic<long> m_nObjectCount{0};          // live objects of the module
  std::atomic<long> m_nLockCount{0};            // LockServer locks and held factories

  // Per-module cache of loaded type libraries (LIBID, version, locale).
  HRESULT GetTypeLibCached(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** pptlib);

 private:
  HINSTANCE m_hInstance = nullptr;
  struct TypeLibCacheEntry {
    GUID libid;
    WORD major, minor;
    LCID lcid;
    ITypeLib* ptlib;
  };
  std::mutex m_typeLibLock;
  std::vector<TypeLibCacheEntry> m_typeLibCache;
};

// Defined by each module with KIV_IMPLEMENT_MODULE_STATE().
AFX_MODULE_STATE* AfxGetStaticModuleState();

#define KIV_IMPLEMENT_MODULE_STATE()                   \
  AFX_MODULE_STATE* AfxGetStaticModuleState() {        \
    static AFX_MODULE_STATE kiv_module_state_;         \
    return &kiv_module_state_;                         \
  }

// The state of this thread's current module (set by AFX_MANAGE_STATE);
// null outside every guard.
KIV_PLATFORM_API AFX_MODULE_STATE* AfxGetModuleState();
KIV_PLATFORM_API HINSTANCE AfxGetInstanceHandle();
KIV_PLATFORM_API HINSTANCE AfxGetResourceHandle();

// Makes pState the current module state for its scope.
class KIV_PLATFORM_API AFX_MAINTAIN_STATE {
 public:
  explicit AFX_MAINTAIN_STATE(AFX_MODULE_STATE* pState);
  ~AFX_MAINTAIN_STATE();
  AFX_MAINTAIN_STATE(const AFX_MAINTAIN_STATE&) = delete;
  AFX_MAINTAIN_STATE& operator=(const AFX_MAINTAIN_STATE&) = delete;

 private:
  AFX_MODULE_STATE* m_pPrevState;
};
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE kiv_maintain_state_(p)

// Live-object and lock counting of the current module.
KIV_PLATFORM_API void AfxOleLockApp();
KIV_PLATFORM_API void AfxOleUnlockApp();

// ---- the module object --------------------------------------------------------------------------
// Exactly one per module, built at load after (or among) its factories. The
// module's start-up runner calls InitInstance once every static object of
// the module is built, and ExitInstance before they are destroyed.
class KIV_PLATFORM_API COleControlModule {
 public:
  // Enters the building module's state as its module object.
  COleControlModule() : COleControlModule(AfxGetStaticModuleState()) {}
  explicit COleControlModule(AFX_MODULE_STATE* pState);
  virtual ~COleControlModule();
  // Base: marks every factory with a non-null CLSID available.
  virtual BOOL InitInstance();
  // Base: withdraws the factories. Returns 0.
  virtual int ExitInstance();

  AFX_MODULE_STATE* m_pModuleState;
};

// Runs the module object's InitInstance when built and its ExitInstance
// when destroyed. The module defines one, after its factories and module
// object, in the same source file.
class KIV_PLATFORM_API AfxModuleStartup {
 public:
  explicit AfxModuleStartup(AFX_MODULE_STATE* pState);
  ~AfxModuleStartup();
  BOOL Succeeded() const { return m_bInit; }

 private:
  AFX_MODULE_STATE* m_pState;
  BOOL m_bInit = FALSE;
};

// ---- class factories -----------------------------------------------------------------------------
// One per creatable class, a static object of the module. It enters the
// module's factory list when built and leaves it when destroyed.
class KIV_PLATFORM_API COleObjectFactory : public IClassFactory {
 public:
  // Registers into the building module's state.
  COleObjectFactory(REFCLSID clsid, const CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                    LPCOLESTR lpszProgID)
      : COleObjectFactory(AfxGetStaticModuleState(), clsid, pRuntimeClass, bMultiInstance, lpszProgID) {}
  COleObjectFactory(AFX_MODULE_STATE* pState, REFCLSID clsid, const CRuntimeClass* pRuntimeClass,
                    BOOL bMultiInstance, LPCOLESTR lpszProgID);
  virtual ~COleObjectFactory();

  // IUnknown: the factory is a static object; its count only tells the
  // module that a caller still holds it (see DllCanUnloadNow).
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IClassFactory: a new, independent object for every request.
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL fLock) override;

  // Writes (bRegister TRUE) or removes the class's registry entries. Base:
  // InprocServer32 and the ProgID with its back-reference; removal through
  // AfxOleUnregisterClass.
  virtual BOOL UpdateRegistry(BOOL bRegister);

  const CLSID& GetClassID() const { return m_clsid; }
  LPCOLESTR GetProgID() const { return m_strProgID.empty() ? nullptr : m_strProgID.c_str(); }
  const CRuntimeClass* GetRuntimeClass() const { return m_pRuntimeClass; }
  BOOL IsRegistered() const { return m_bRegistered; }  // available for class lookup
  AFX_MODULE_STATE* GetModuleState() const { return m_pModuleState; }

  // Availability of every factory of the current module.
  static BOOL RegisterAll();
  static void RevokeAll();
  // Asks every factory of the current module, in list order, to update
  // the registry; goes on after a failure. TRUE when all succeeded.
  static BOOL UpdateRegistryAll(BOOL bRegister);

 protected:
  AFX_MODULE_STATE* m_pModuleState;
  CLSID m_clsid;
  const CRuntimeClass* m_pRuntimeClass;
  BOOL m_bMultiInstance;
  std::u16string m_strProgID;
  BOOL m_bRegistered = FALSE;
  std::atomic<long> m_nRefs{0};

  friend class COleControlModule;
  friend class AfxModuleStartup;
};

// DllGetClassObject of the current module: the first available factory
// whose CLSID matches all 16 bytes answers for riid; otherwise
// CLASS_E_CLASSNOTAVAILABLE and *ppv null.
KIV_PLATFORM_API HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when no object of the current module and no lock is alive, else S_FALSE.
KIV_PLATFORM_API HRESULT AfxDllCanUnloadNow();

// ---- registration helpers -------------------------------------------------------------------------
// nRegFlags of AfxOleRegisterControlClass.
constexpr int afxRegInsertable = 0x1;
constexpr int afxRegApartmentThreading = 0x2;
constexpr int afxRegFreeThreading = 0x4;  // ThreadingModel "Free"

// HKCR\CLSID\{clsid}: @ = string idTypeName of hInstance;
//   InprocServer32 @ = module path, ThreadingModel from nRegFlags;
//   Control; ToolboxBitmap32 @ = "modulepath, idBitmap";
//   MiscStatus @ = "0", MiscStatus\1 @ = dwMiscStatus (decimal);
//   TypeLib @ = {tlid}; Version @ = "major.minor"; ProgID @ = pszProgID;
// HKCR\<ProgID> @ = display name, \CLSID @ = {clsid};
// Insertable (under both) written only with afxRegInsertable, else removed.
KIV_PLATFORM_API BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid,
                                                 LPCOLESTR pszProgID, UINT idTypeName,
                                                 UINT idBitmap, int nRegFlags, DWORD dwMiscStatus,
                                                 REFGUID tlid, WORD wVerMajor, WORD wVerMinor);
// HKCR\CLSID\{clsid}: @ = display name; InprocServer32 @ = module path. No ProgID.
KIV_PLATFORM_API BOOL AfxOleRegisterPropertyPageClass(HINSTANCE hInstance, REFCLSID clsid,
                                                      UINT idTypeName);
// Removes HKCR\CLSID\{clsid} and, when given, HKCR\<ProgID>. Keys that are
// already absent count as removed.
KIV_PLATFORM_API BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCOLESTR pszProgID);
// Loads resource "TYPELIB" 1 of the module and registers it (path: the
// module's file unless pszFileName is given); checks the library's LIBID.
KIV_PLATFORM_API BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid,
                                            LPCOLESTR pszFileName = nullptr,
                                            LPCOLESTR pszHelpDir = nullptr);
KIV_PLATFORM_API BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor = 0, WORD wVerMinor = 0,
                                              LCID lcid = 0);

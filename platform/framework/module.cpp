// The module's state and its guard, the module object and its start-up,
// the class factories, and the two lookups behind DllGetClassObject and
// DllCanUnloadNow.
#include "platform/framework/module.h"

#include <algorithm>

#include "platform/com/com.h"
#include "platform/com/registry.h"

namespace {
// Held once per thread, so a guard entered on one thread leaves the others alone. It starts null,
// and the AFX_MAINTAIN_STATE constructor and destructor are what change it.
thread_local AFX_MODULE_STATE* t_currentState = nullptr;
}  // namespace

// Follows the m_pBaseClass links and compares record addresses, not names. A class counts as
// derived from itself, and a null base gives false because the loop stops before it would compare
// null.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return true;
  return false;
}

// ---- module state ----------------------------------------------------------------------------

AFX_MODULE_STATE::AFX_MODULE_STATE() = default;

AFX_MODULE_STATE::~AFX_MODULE_STATE() {
  for (TypeLibCacheEntry& e : m_typeLibCache)
    if (e.ptlib) e.ptlib->Release();
}

HINSTANCE AFX_MODULE_STATE::GetInstanceHandle() {
  // Looked up on the first call and then kept. The state is meant to be a static object inside its
  // module, so its own address leads to that module.
  if (!m_hInstance) m_hInstance = ModuleFromAddress(this);
  return m_hInstance;
}

HRESULT AFX_MODULE_STATE::GetTypeLibCached(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** pptlib) {
  if (!pptlib) return E_POINTER;
  *pptlib = nullptr;
  // The lock stays held across the load, so two threads asking for the same library can't both
  // miss and add it twice.
  std::lock_guard<std::mutex> lock(m_typeLibLock);
  for (const TypeLibCacheEntry& e : m_typeLibCache) {
    // The key is the version as requested: asking for 1.0 and then for 1.1 makes two entries, even
    // if both resolve to the same library.
    if (e.libid == libid && e.major == major && e.minor == minor && e.lcid == lcid) {
      e.ptlib->AddRef();
      *pptlib = e.ptlib;
      return S_OK;
    }
  }
  ITypeLib* ptlib = nullptr;
  const HRESULT hr = LoadRegTypeLib(libid, major, minor, lcid, &ptlib);
  // A failed load leaves no entry, so the next call tries again.
  if (FAILED(hr)) return hr;
  try {
    // The reference from LoadRegTypeLib passes to the cache entry and is released by the state's
    // destructor. If the entry can't be stored, it is given back below.
    m_typeLibCache.push_back({libid, major, minor, lcid, ptlib});
  } catch (...) {
    ptlib->Release();
    return E_OUTOFMEMORY;
  }
  // A second reference, for the caller: a newly loaded library ends up with one cached and one
  // handed out.
  ptlib->AddRef();
  *pptlib = ptlib;
  return S_OK;
}

AFX_MODULE_STATE* AfxGetModuleState() { return t_currentState; }

HINSTANCE AfxGetInstanceHandle() {
  AFX_MODULE_STATE* s = AfxGetModuleState();
  return s ? s->GetInstanceHandle() : nullptr;
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

// Guards nest: entering B inside A saves A here, and the destructor puts A back, also when an
// exception unwinds the scope. They must end in the reverse order of entry.
AFX_MAINTAIN_STATE::AFX_MAINTAIN_STATE(AFX_MODULE_STATE* pState) : m_pPrevState(t_currentState) {
  t_currentState = pState;
}

AFX_MAINTAIN_STATE::~AFX_MAINTAIN_STATE() { t_currentState = m_pPrevState; }

void AfxOleLockApp() {
  if (AFX_MODULE_STATE* s = AfxGetModuleState()) ++s->m_nObjectCount;
}

void AfxOleUnlockApp() {
  if (AFX_MODULE_STATE* s = AfxGetModuleState()) --s->m_nObjectCount;
}

// ---- the module object ----------------------------------------------------------------------------

COleControlModule::COleControlModule(AFX_MODULE_STATE* pState) : m_pModuleState(pState) {
  if (pState) pState->m_pCurrentWinApp = this;
}

COleControlModule::~COleControlModule() {
  // A module object built later may have taken the slot, so it is cleared only while it still
  // points here.
  if (m_pModuleState && m_pModuleState->m_pCurrentWinApp == this) m_pModuleState->m_pCurrentWinApp = nullptr;
}

BOOL COleControlModule::InitInstance() {
  AFX_MANAGE_STATE(m_pModuleState);
  return COleObjectFactory::RegisterAll();
}

int COleControlModule::ExitInstance() {
  AFX_MANAGE_STATE(m_pModuleState);
  COleObjectFactory::RevokeAll();
  return 0;
}

AfxModuleStartup::AfxModuleStartup(AFX_MODULE_STATE* pState) : m_pState(pState) {
  // The module object must have entered itself in the state before this runs. Otherwise
  // InitInstance is not called and Succeeded() stays FALSE.
  if (!pState || !pState->m_pCurrentWinApp) return;
  AFX_MANAGE_STATE(pState);
  try {
    m_bInit = pState->m_pCurrentWinApp->InitInstance();
  } catch (...) {
    m_bInit = FALSE;
  }
}

AfxModuleStartup::~AfxModuleStartup() {
  if (!m_pState || !m_pState->m_pCurrentWinApp) return;
  AFX_MANAGE_STATE(m_pState);
  // An exception leaving a destructor would end the process, so a failing ExitInstance is
  // swallowed.
  try {
    m_pState->m_pCurrentWinApp->ExitInstance();
  } catch (...) {
  }
}

// ---- class factories ----------------------------------------------------------------------------------

COleObjectFactory::COleObjectFactory(AFX_MODULE_STATE* pState, REFCLSID clsid, const CRuntimeClass* pRuntimeClass,
                                     BOOL bMultiInstance, LPCOLESTR lpszProgID)
    : m_pModuleState(pState),
      m_clsid(clsid),
      m_pRuntimeClass(pRuntimeClass),
      m_bMultiInstance(bMultiInstance),
      m_strProgID(lpszProgID ? lpszProgID : u"") {
  // Without a state the factory joins no list, and AfxDllGetClassObject can't find it.
  if (m_pModuleState) {
    std::lock_guard<std::recursive_mutex> lock(m_pModuleState->m_factoryLock);
    m_pModuleState->m_factoryList.push_back(this);
  }
}

COleObjectFactory::~COleObjectFactory() {
  if (m_pModuleState) {
    std::lock_guard<std::recursive_mutex> lock(m_pModuleState->m_factoryLock);
    auto& list = m_pModuleState->m_factoryList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

HRESULT COleObjectFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// A held factory counts as a lock on the module, so the module stays
// loaded while a caller keeps its class object.
ULONG COleObjectFactory::AddRef() {
  if (m_pModuleState) ++m_pModuleState->m_nLockCount;
  return ULONG(++m_nRefs);
}

ULONG COleObjectFactory::Release() {
  if (m_nRefs.load() == 0) return 0;  // more releases than references: ignored
  if (m_pModuleState) --m_pModuleState->m_nLockCount;
  return ULONG(--m_nRefs);
}

HRESULT COleObjectFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (!m_pRuntimeClass || !m_pRuntimeClass->m_pfnCreateObject) return E_UNEXPECTED;
  // A control's constructor attaches itself to the current module state, so the guard has to be in
  // place before CreateObject runs.
  AFX_MANAGE_STATE(m_pModuleState);
  IUnknown* unk = m_pRuntimeClass->CreateObject();
  if (!unk) return E_OUTOFMEMORY;
  const HRESULT hr = unk->QueryInterface(riid, ppv);
  // CreateObject hands over one reference and a successful QueryInterface adds the caller's.
  // Dropping the first leaves the caller's alone, or destroys the new object when riid is not
  // supported.
  unk->Release();
  return hr;
}

HRESULT COleObjectFactory::LockServer(BOOL fLock) {
  if (!m_pModuleState) return E_UNEXPECTED;
  if (fLock) {
    ++m_pModuleState->m_nLockCount;
    return S_OK;
  }
  long cur = m_pModuleState->m_nLockCount.load();
  // When another thread changes the count first, compare_exchange_weak reloads cur and the test
  // runs again. From 1 the count goes to 0 with S_OK; from 0 it stays and the call returns
  // E_UNEXPECTED.
  while (cur > 0 && !m_pModuleState->m_nLockCount.compare_exchange_weak(cur, cur - 1)) {
  }
  return cur > 0 ? S_OK : E_UNEXPECTED;
}

BOOL COleObjectFactory::UpdateRegistry(BOOL bRegister) {
  if (!bRegister) return AfxOleUnregisterClass(m_clsid, GetProgID());
  HINSTANCE h = m_pModuleState ? m_pModuleState->GetInstanceHandle() : AfxGetInstanceHandle();
  const std::u16string path = Utf8ToUtf16(GetModuleFilePath(h));
  const std::u16string key = u"CLSID\\" + GuidToString(m_clsid);
  const std::u16string clsidText = GuidToString(m_clsid);
  // The first error skips the writes after it and becomes the result. Without a ProgID,
  // InprocServer32 is the one value written.
  const LONG r = RegistryBatch([&]() -> LONG {
    LONG e = RegistrySetString(key + u"\\InprocServer32", u"", path);
    if (e == ERROR_SUCCESS && !m_strProgID.empty()) {
      e = RegistrySetString(key + u"\\ProgID", u"", m_strProgID);
      if (e == ERROR_SUCCESS) e = RegistrySetString(m_strProgID + u"\\CLSID", u"", clsidText);
    }
    return e;
  });
  return r == ERROR_SUCCESS;
}

BOOL COleObjectFactory::RegisterAll() {
  AFX_MODULE_STATE* s = AfxGetModuleState();
  if (!s) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(s->m_factoryLock);
  // Sets the in-memory flag that class lookup tests; the registry is not touched. A factory with a
  // null CLSID stays unavailable.
  for (COleObjectFactory* f : s->m_factoryList)
    if (f->m_clsid != GUID_NULL) f->m_bRegistered = TRUE;
  return TRUE;
}

void COleObjectFactory::RevokeAll() {
  AFX_MODULE_STATE* s = AfxGetModuleState();
  if (!s) return;
  std::lock_guard<std::recursive_mutex> lock(s->m_factoryLock);
  for (COleObjectFactory* f : s->m_factoryList) f->m_bRegistered = FALSE;
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
  AFX_MODULE_STATE* s = AfxGetModuleState();
  if (!s) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(s->m_factoryLock);
  BOOL all = TRUE;
  for (COleObjectFactory* f : s->m_factoryList) {
    BOOL ok = FALSE;
    // An exception counts as that factory's failure, so the ones after it in the list still get
    // their turn.
    try {
      ok = f->UpdateRegistry(bRegister);
    } catch (...) {
      ok = FALSE;
    }
    if (!ok) all = FALSE;
  }
  return all;
}

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  AFX_MODULE_STATE* s = AfxGetModuleState();
  if (!s) return CLASS_E_CLASSNOTAVAILABLE;
  // A factory's destructor takes the same lock to leave the list, so a matched factory can't drop
  // out between the comparison and the AddRef inside QueryInterface.
  std::lock_guard<std::recursive_mutex> lock(s->m_factoryLock);
  for (COleObjectFactory* f : s->m_factoryList)
    if (f->IsRegistered() && f->GetClassID() == rclsid) return f->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AfxDllCanUnloadNow() {
  AFX_MODULE_STATE* s = AfxGetModuleState();
  if (!s) return S_OK;
  // Both counts matter: a live object and a held class object or LockServer lock each keep the
  // module loaded.
  return (s->m_nObjectCount.load() == 0 && s->m_nLockCount.load() == 0) ? S_OK : S_FALSE;
}

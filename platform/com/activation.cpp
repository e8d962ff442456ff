// Modules (dlopen) and activation through the registry: CLSIDFromProgID,
// CoGetClassObject with its table of loaded in-process servers,
// CoCreateInstance and CoFreeUnusedLibraries.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/com/com.h"
#include "platform/com/registry.h"

namespace kiv::com_detail {
// Loads modules with dlopen and finds class objects for callers. CoGetClassObject looks first
// among the objects registered in this process, then reads the module path from the registry,
// loads that module once and asks its DllGetClassObject; CoCreateInstance builds on it. Two
// tables, each with its own lock, hold the registered objects and the loaded servers. A loaded
// server stays until CoFreeUnusedLibraries finds it idle. Failure texts are kept per thread for
// CoGetLastErrorMessage.
HRESULT TaskStringCopy(const std::u16string& s, LPOLESTR* out);
}

namespace {
// The activation and lookup calls clear this once their pointer arguments pass the check, so a
// call refused for a null pointer leaves the previous text in place.
thread_local std::string t_co_error;

HRESULT CoFail(HRESULT hr, std::string msg) {
  t_co_error = std::move(msg);
  return hr;
}

// Resolves symbolic links and relative parts; a path that cannot be resolved is returned as given.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}
}  // namespace

// ---- modules --------------------------------------------------------------------------
HINSTANCE LoadLibraryPath(const std::string& path) {
  if (path.empty()) return nullptr;
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps
  // modules that export the same entry-point names out of each other's way.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* e = dlerror();
    t_co_error = "dlopen " + path + ": " + (e ? e : "failed");
  }
  return static_cast<HINSTANCE>(h);
}

void FreeLibraryHandle(HINSTANCE h) {
  if (h) dlclose(h);
}

void* GetProcAddressOf(HINSTANCE h, const char* name) {
  if (!name) return nullptr;
  // A null handle searches the global scope, which does not include modules loaded only with
  // RTLD_LOCAL.
  return dlsym(h ? static_cast<void*>(h) : RTLD_DEFAULT, name);
}

// The module found without keeping a reference, as GetModuleHandle does:
// dlopen(RTLD_NOLOAD) gives a proper handle (dlsym needs one; the bare
// link_map of a library loaded as a dependency has no search scope), and the
// extra reference is dropped at once, since the module is loaded anyway.
HINSTANCE ModuleFromAddress(const void* address) {
  Dl_info info;
  link_map* lm = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) || !lm) return nullptr;
  // The main program's link map has an empty name, so its handle comes from dlopen with a null
  // path.
  void* h = (!lm->l_name || !lm->l_name[0]) ? dlopen(nullptr, RTLD_LAZY)
                                             : dlopen(lm->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return nullptr;
  dlclose(h);
  return static_cast<HINSTANCE>(h);
}

std::string GetModuleFilePath(HINSTANCE h) {
  if (h) {
    link_map* lm = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name && lm->l_name[0]) return RealPath(lm->l_name);
    // A link map still null means dlinfo failed, so the handle is not taken for the main program.
    if (!lm) return {};
  }
  // The main program (null handle, or the link map with an empty name).
  char buf[PATH_MAX];
  // readlink adds no terminating null, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return buf;
}

// ---- activation ------------------------------------------------------------------------
namespace {
struct LoadedServer {
  HINSTANCE module = nullptr;
  PFN_DllGetClassObject get_class_object = nullptr;
  PFN_DllCanUnloadNow can_unload_now = nullptr;
};

// Held while a module's DllGetClassObject runs. It is recursive so that a server which activates
// another class from there, on the same thread, does not deadlock.
std::recursive_mutex g_servers_mu;
// Each entry owns one dlopen reference. With the real path as key, several classes of one module,
// or links to it, share an entry.
std::map<std::string, LoadedServer> g_servers;  // by real path

std::u16string ClsidKey(REFCLSID clsid) { return u"CLSID\\" + GuidToString(clsid); }

// Checked before lookups so that an unreadable registry is not reported as a missing class.
HRESULT RegistryReadable() {
  if (RegistryCheckFile() == ERROR_SUCCESS) return S_OK;
  return CoFail(REGDB_E_READREGDB, RegistryLastError());
}
}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* pclsid) {
  if (!lpszProgID || !pclsid) return E_INVALIDARG;
  *pclsid = GUID_NULL;
  t_co_error.clear();
  KIV_RETURN_IF_FAILED(RegistryReadable());
  const std::u16string progid(lpszProgID);
  // A backslash would turn the ProgID into a path to some deeper key, so it is refused before the
  // lookup.
  if (progid.empty() || progid.find(u'\\') != std::u16string::npos)
    return CoFail(CO_E_CLASSSTRING, "not a ProgID");
  if (!RegistryKeyExists(progid)) return CoFail(CO_E_CLASSSTRING, "ProgID " + Utf16ToUtf8(progid) + " is not registered");
  const auto text = RegistryGetString(progid + u"\\CLSID", u"");
  if (!text) return CoFail(REGDB_E_CLASSNOTREG, "ProgID " + Utf16ToUtf8(progid) + " has no CLSID");
  if (!GuidFromString(*text, pclsid))
    return CoFail(CO_E_CLASSSTRING, "ProgID " + Utf16ToUtf8(progid) + " has a malformed CLSID");
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  t_co_error.clear();
  KIV_RETURN_IF_FAILED(RegistryReadable());
  const auto text = RegistryGetString(ClsidKey(clsid) + u"\\ProgID", u"");
  if (!text || text->empty()) return CoFail(REGDB_E_CLASSNOTREG, "no ProgID for " + Utf16ToUtf8(GuidToString(clsid)));
  return kiv::com_detail::TaskStringCopy(*text, lplpszProgID);
}

// ---- class objects of this process -----------------------------------------------------
namespace {
struct RegisteredClass {
  CLSID clsid;
  IUnknown* object;  // one reference
};
std::recursive_mutex g_classes_mu;
std::map<DWORD, RegisteredClass> g_classes;
DWORD g_next_cookie = 1;
}  // namespace

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, DWORD* lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(g_classes_mu);
  const DWORD cookie = g_next_cookie++;
  g_classes.emplace(cookie, RegisteredClass{rclsid, pUnk});
  // The lock is still held, so no other thread can find the entry before it has its reference.
  pUnk->AddRef();
  *lpdwRegister = cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(g_classes_mu);
    auto it = g_classes.find(dwRegister);
    if (it == g_classes.end()) return E_INVALIDARG;  // CO_E_OBJNOTREG
    object = it->second.object;
    g_classes.erase(it);
  }
  // Released after the lock is dropped, as the last Release may run the object's own clean-up
  // code.
  object->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  t_co_error.clear();
  const std::string clsid_text = Utf16ToUtf8(GuidToString(rclsid));
  if (!(dwClsContext & CLSCTX_INPROC_SERVER))
    return CoFail(REGDB_E_CLASSNOTREG, "only in-process servers are supported");
  {
    std::lock_guard<std::recursive_mutex> lock(g_classes_mu);
    // The map is ordered by cookie, so the lowest cookie wins if a class was registered twice. The
    // answer of QueryInterface is final: a failure does not fall back to the registry.
    for (const auto& [cookie, c] : g_classes)
      if (c.clsid == rclsid) return c.object->QueryInterface(riid, ppv);
  }
  KIV_RETURN_IF_FAILED(RegistryReadable());
  if (!RegistryKeyExists(ClsidKey(rclsid))) return CoFail(REGDB_E_CLASSNOTREG, "class " + clsid_text + " is not registered");
  const auto server = RegistryGetString(ClsidKey(rclsid) + u"\\InprocServer32", u"");
  if (!server || server->empty())
    return CoFail(REGDB_E_CLASSNOTREG, "class " + clsid_text + " has no InprocServer32 path");
  const std::string path = Utf16ToUtf8(*server);

  std::lock_guard<std::recursive_mutex> lock(g_servers_mu);
  struct stat st;
  // Tells a file that is not there from one that is there but fails to load.
  if (stat(path.c_str(), &st) != 0)
    return CoFail(CO_E_DLLNOTFOUND, "class " + clsid_text + ": module " + path + " not found");
  const std::string key = RealPath(path);
  auto it = g_servers.find(key);
  if (it == g_servers.end()) {
    void* h = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      return CoFail(CO_E_ERRORINDLL, "class " + clsid_text + ": cannot load " + path + ": " + (e ? e : "?"));
    }
    LoadedServer s;
    s.module = static_cast<HINSTANCE>(h);
    s.get_class_object = reinterpret_cast<PFN_DllGetClassObject>(dlsym(h, "DllGetClassObject"));
    // May be null; CoFreeUnusedLibraries then leaves the module loaded.
    s.can_unload_now = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(h, "DllCanUnloadNow"));
    if (!s.get_class_object) {
      dlclose(h);
      return CoFail(CO_E_ERRORINDLL, "class " + clsid_text + ": " + path + " does not export DllGetClassObject");
    }
    // Reached only with a usable entry point, so a failed load leaves no entry and the next
    // request tries again.
    it = g_servers.emplace(key, s).first;
  }
  // Still under the lock, so CoFreeUnusedLibraries on another thread cannot unload the module
  // during the call. If it fails, the module stays in the table.
  const HRESULT hr = it->second.get_class_object(rclsid, riid, ppv);
  if (FAILED(hr)) {
    if (ppv) *ppv = nullptr;
    return CoFail(hr, "class " + clsid_text + ": DllGetClassObject of " + path + " failed");
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  // A failure here returns with the detailed text CoGetClassObject left. The factory reference is
  // dropped by ComPtr on every path.
  KIV_RETURN_IF_FAILED(CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.put_void()));
  if (!factory) return E_UNEXPECTED;
  const HRESULT hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  if (FAILED(hr)) {
    *ppv = nullptr;
    t_co_error = "CreateInstance failed";
  }
  return hr;
}

void CoFreeUnusedLibraries() {
  std::lock_guard<std::recursive_mutex> lock(g_servers_mu);
  for (auto it = g_servers.begin(); it != g_servers.end();) {
    // Only S_OK permits unloading; any other answer keeps the module and its entry.
    if (it->second.can_unload_now && it->second.can_unload_now() == S_OK) {
      // The handle is read from the entry, so the module is closed before the entry is erased;
      // erase then supplies the next iterator.
      dlclose(it->second.module);
      it = g_servers.erase(it);
    } else {
      ++it;
    }
  }
}

std::string CoGetLastErrorMessage() { return t_co_error; }

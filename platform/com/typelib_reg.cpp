// Type library registration under HKCR\TypeLib and HKCR\Interface:
// RegisterTypeLib, UnRegisterTypeLib, LoadRegTypeLib, QueryPathOfRegTypeLib.
#include <cstdio>

#include <new>

#include "platform/com/registry.h"
#include "platform/com/scoped.h"
#include "platform/com/typelib.h"
#include "platform/com/typelib_p.h"

namespace {

// Keeps the registry entries that lead from a library's GUID, version and locale to its file.
// RegisterTypeLib writes them, together with an entry for each interface that points back to the
// library, and UnRegisterTypeLib uses those back references to decide which interfaces to delete.
// QueryPathOfRegTypeLib and LoadRegTypeLib share one search, FindRegisteredPath. The public
// functions are thin wrappers around Unguarded ones that do the work. Key text must be built by
// the same helpers on all sides, or entries written by one would not be found by another.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Lower case without padding or prefix, as key names need it: 0x409 gives "409" and 10 gives "a".
std::u16string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return Ascii(buf);
}

// Both parts are hexadecimal, so version 1.10 is stored under "1.a".
std::u16string VersionText(WORD major, WORD minor) { return Hex(major) + u"." + Hex(minor); }

std::u16string LibKey(REFGUID libid) { return u"TypeLib\\" + GuidToString(libid); }

// Supplies the default help directory: "/usr/lib/a.tlb" gives "/usr/lib", "/a.tlb" gives "/", and
// a bare "a.tlb" gives ".".
std::u16string Dirname(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos) return u".";
  if (slash == 0) return u"/";
  return path.substr(0, slash);
}

bool ParseHexWord(const std::u16string& s, unsigned* v) {
  // Eight digits fill 32 bits exactly; a longer text would shift its leading digits out unnoticed.
  // The result may be used only when true is returned, since a bad character leaves a partly built
  // value behind.
  if (s.empty() || s.size() > 8) return false;
  *v = 0;
  for (char16_t c : s) {
    unsigned d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    *v = (*v << 4) | d;
  }
  return true;
}

// Tells locale subkeys such as "0" or "409" from their siblings FLAGS and HELPDIR, which contain
// letters that are not hexadecimal digits.
bool IsLocaleKey(const std::u16string& s) {
  unsigned v;
  return ParseHexWord(s, &v);
}

// The registered "<lib>\<ver>\<lcid>\linux" path that LoadRegTypeLib would use.
HRESULT FindRegisteredPath(REFGUID guid, WORD wMaj, WORD wMin, LCID lcid, std::u16string* path) {
  if (RegistryCheckFile() != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  const std::u16string lib = LibKey(guid);
  int best_minor = -1;
  std::u16string best;
  for (const auto& ver : RegistryEnumKeys(lib)) {
    const std::size_t dot = ver.find(u'.');
    unsigned maj, min;
    if (dot == std::u16string::npos || !ParseHexWord(ver.substr(0, dot), &maj) ||
        !ParseHexWord(ver.substr(dot + 1), &min))
      continue;
    // The major version must match exactly, and the highest minor version not below the requested
    // one wins. Asked for 1.2 with 1.1, 1.3, 1.a and 2.0 present, this picks 1.a, because the
    // minors are compared as the numbers 3 and 10 and not as text.
    if (maj != wMaj || min < wMin || static_cast<int>(min) <= best_minor) continue;
    best_minor = static_cast<int>(min);
    // The key's own spelling is kept, since rebuilding it from the numbers could differ in case or
    // leading zeros.
    best = ver;
  }
  if (best_minor < 0) return TYPE_E_LIBNOTREGISTERED;
  const std::u16string base = lib + u"\\" + best + u"\\";
  // Goes from the exact locale to its primary language and then to neutral: 0x409 tries "409", "9"
  // and "0". Both platform names are tried before moving to the next locale. Only the chosen
  // version is searched; there is no return to a lower minor version.
  for (const LCID candidate : {lcid, lcid & 0x3FFu, LCID(0)}) {
    for (const char16_t* sys : {u"linux", u"win32"}) {
      if (auto p = RegistryGetString(base + Hex(candidate) + u"\\" + sys, u""); p && !p->empty()) {
        *path = *p;
        return S_OK;
      }
    }
  }
  return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace

static HRESULT RegisterTypeLibUnguarded(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (!ptlib) return E_INVALIDARG;
  std::u16string path = szFullPath ? std::u16string(szFullPath) : std::u16string();
  // Without an explicit path, only a library that answers IKivTypeLibData can tell where it was
  // loaded from. If that gives nothing either, there is no path to register and the call fails.
  if (path.empty()) {
    ComPtr<kiv::typelib_detail::IKivTypeLibData> data;
    if (SUCCEEDED(ptlib->QueryInterface(kiv::typelib_detail::IID_IKivTypeLibData, data.put_void())) && data)
      path = Utf8ToUtf16(data->SourcePath());
  }
  if (path.empty()) return E_INVALIDARG;
  ScopedLibAttr attr(ptlib);
  KIV_RETURN_IF_FAILED(ptlib->GetLibAttr(attr.put()));
  if (!attr) return E_UNEXPECTED;
  const TLIBATTR a = *attr.get();
  ScopedBstr name, doc;
  KIV_RETURN_IF_FAILED(ptlib->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr));
  const std::u16string lib_name = name.str();
  const std::u16string lib_doc = doc.str();

  struct Iface {
    IID iid;
    std::u16string name;
  };
  // Collected before the batch starts, so a library that fails while being read leaves the
  // registry untouched.
  std::vector<Iface> ifaces;
  const UINT count = ptlib->GetTypeInfoCount();
  for (UINT k = 0; k < count; ++k) {
    TYPEKIND kind;
    // Other kinds, such as coclasses, get no Interface entry.
    if (FAILED(ptlib->GetTypeInfoType(k, &kind)) || (kind != TKIND_DISPATCH && kind != TKIND_INTERFACE)) continue;
    ComPtr<ITypeInfo> info;
    KIV_RETURN_IF_FAILED(ptlib->GetTypeInfo(k, info.put()));
    ScopedTypeAttr ta(info.get());
    KIV_RETURN_IF_FAILED(info->GetTypeAttr(ta.put()));
    if (!ta) return E_UNEXPECTED;
    Iface f{ta->guid, {}};
    ScopedBstr n;
    if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, n.put(), nullptr, nullptr, nullptr))) f.name = n.str();
    ifaces.push_back(std::move(f));
  }

  const std::u16string version = VersionText(a.wMajorVerNum, a.wMinorVerNum);
  const std::u16string base = LibKey(a.guid) + u"\\" + version;
  const std::u16string help_dir = szHelpDir && *szHelpDir ? std::u16string(szHelpDir) : Dirname(path);
  const std::u16string libid_text = GuidToString(a.guid);
  const std::u16string ps = GuidToString(CLSID_PSDispatch);
  const LONG r = RegistryBatch([&]() -> LONG {
    LONG e = RegistrySetString(base, u"", lib_doc.empty() ? lib_name : lib_doc);
    // The flags are written in decimal, unlike the hexadecimal key names.
    if (e == ERROR_SUCCESS) e = RegistrySetString(base + u"\\FLAGS", u"", Ascii(std::to_string(a.wLibFlags)));
    if (e == ERROR_SUCCESS) e = RegistrySetString(base + u"\\HELPDIR", u"", help_dir);
    // The path goes under locale 0 whatever the library's own lcid is. That is the last locale
    // FindRegisteredPath tries, so a request for any locale can reach it, and UnRegisterTypeLib
    // needs lcid 0 to remove it.
    if (e == ERROR_SUCCESS) e = RegistrySetString(base + u"\\0\\linux", u"", path);
    for (const auto& f : ifaces) {
      const std::u16string key = u"Interface\\" + GuidToString(f.iid);
      // Once e holds an error, the remaining iterations write nothing and the first error is what
      // the batch returns.
      if (e == ERROR_SUCCESS) e = RegistrySetString(key, u"", f.name);
      if (e == ERROR_SUCCESS) e = RegistrySetString(key + u"\\ProxyStubClsid", u"", ps);
      if (e == ERROR_SUCCESS) e = RegistrySetString(key + u"\\ProxyStubClsid32", u"", ps);
      // UnRegisterTypeLib compares this value and Version below as exact text, so their format
      // must stay in step with libid_text and version there.
      if (e == ERROR_SUCCESS) e = RegistrySetString(key + u"\\TypeLib", u"", libid_text);
      if (e == ERROR_SUCCESS) e = RegistrySetString(key + u"\\TypeLib", u"Version", version);
    }
    return e;
  });
  return r == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

static HRESULT UnRegisterTypeLibUnguarded(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  // All three accepted values lead to the same "linux" subkey.
  if (syskind != SYS_LINUX && syskind != SYS_WIN32 && syskind != SYS_WIN64) return E_INVALIDARG;
  if (RegistryCheckFile() != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  const std::u16string lib = LibKey(libID);
  const std::u16string version = VersionText(wVerMajor, wVerMinor);
  // The version is taken literally here, without the search for a higher minor version: removing
  // 1.2 never touches 1.3.
  const std::u16string ver_key = lib + u"\\" + version;
  const std::u16string lcid_key = ver_key + u"\\" + Hex(lcid);
  const std::u16string sys_key = lcid_key + u"\\linux";
  if (!RegistryKeyExists(sys_key)) return TYPE_E_LIBNOTREGISTERED;
  const std::u16string libid_text = GuidToString(libID);
  const LONG r = RegistryBatch([&]() -> LONG {
    LONG e = RegistryDeleteTree(sys_key);
    if (e != ERROR_SUCCESS) return e;
    // The locale key may still hold another platform's path, such as "win32", or values of its
    // own; then it has to stay.
    if (RegistryEnumKeys(lcid_key).empty() && RegistryEnumValueNames(lcid_key).empty()) {
      e = RegistryDeleteTree(lcid_key);
      if (e != ERROR_SUCCESS) return e;
    }
    bool other_locale = false;
    for (const auto& sub : RegistryEnumKeys(ver_key))
      if (IsLocaleKey(sub)) other_locale = true;
    // Another locale still needs the shared FLAGS and HELPDIR keys and the interface entries. A
    // locale key kept by the test above counts as well.
    if (other_locale) return ERROR_SUCCESS;
    // The last locale of this version is gone: the version and its interfaces go too.
    for (const auto& iid : RegistryEnumKeys(u"Interface")) {
      const std::u16string key = u"Interface\\" + iid + u"\\TypeLib";
      const auto owner = RegistryGetString(key, u"");
      if (!owner || *owner != libid_text) continue;
      const auto ver = RegistryGetString(key, u"Version");
      // An interface since registered by another version of the library belongs to that version
      // and is left alone. An entry without a Version value counts as belonging to this one.
      if (ver && *ver != version) continue;
      e = RegistryDeleteTree(u"Interface\\" + iid);
      if (e != ERROR_SUCCESS) return e;
    }
    e = RegistryDeleteTree(ver_key);
    if (e != ERROR_SUCCESS) return e;
    // The library key goes only when no other version, and no value of its own, is left under it.
    if (RegistryEnumKeys(lib).empty() && RegistryEnumValueNames(lib).empty()) e = RegistryDeleteTree(lib);
    return e;
  });
  return r == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

static HRESULT QueryPathOfRegTypeLibUnguarded(REFGUID guid, WORD wMaj, WORD wMin, LCID lcid, BSTR* lpbstrPathName) {
  if (!lpbstrPathName) return E_INVALIDARG;
  *lpbstrPathName = nullptr;
  std::u16string path;
  KIV_RETURN_IF_FAILED(FindRegisteredPath(guid, wMaj, wMin, lcid, &path));
  *lpbstrPathName = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
  // The path was found by now, so a null string can only mean that the allocation failed. On
  // success the caller owns the BSTR and frees it with SysFreeString.
  return *lpbstrPathName ? S_OK : E_OUTOFMEMORY;
}

static HRESULT LoadRegTypeLibUnguarded(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  std::u16string path;
  KIV_RETURN_IF_FAILED(FindRegisteredPath(rguid, wVerMajor, wVerMinor, lcid, &path));
  ComPtr<ITypeLib> lib;
  if (FAILED(LoadTypeLib(path.c_str(), lib.put())) || !lib) return TYPE_E_CANTLOADLIBRARY;
  ScopedLibAttr a(lib.get());
  // The file may have been replaced since it was registered, so its identity is checked again. The
  // minor version is not compared, because the search may rightly have chosen a higher one than
  // requested.
  const bool same = SUCCEEDED(lib->GetLibAttr(a.put())) && a && a->guid == rguid &&
                    a->wMajorVerNum == wVerMajor;
  // The attributes go back to the library while this function still holds its reference, before
  // that reference passes to the caller.
  a.reset();
  if (!same) return TYPE_E_CANTLOADLIBRARY;  // the registered file holds another library
  *pptlib = lib.detach();
  return S_OK;
}

// The entry points: memory running out is a result, never an exception.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  // Only std::bad_alloc is turned into a result here; an exception of another type would reach the
  // caller.
  try {
    return RegisterTypeLibUnguarded(ptlib, szFullPath, szHelpDir);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  try {
    return UnRegisterTypeLibUnguarded(libID, wVerMajor, wVerMinor, lcid, syskind);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT QueryPathOfRegTypeLib(REFGUID guid, WORD wMaj, WORD wMin, LCID lcid, BSTR* lpbstrPathName) {
  try {
    return QueryPathOfRegTypeLibUnguarded(guid, wMaj, wMin, lcid, lpbstrPathName);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The output pointer is cleared before anything is allocated and set as the last step, so it is
// null whenever E_OUTOFMEMORY is returned.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
  try {
    return LoadRegTypeLibUnguarded(rguid, wVerMajor, wVerMinor, lcid, pptlib);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The registration helpers: control classes, property-page classes,
// unregistration and the module's type library.
#include <new>
#include <string>

#include "platform/com/registry.h"
#include "platform/framework/module.h"

namespace {

// Writes and removes the registry entries of control and property page classes, and registers or
// unregisters the module's type library. Each public helper runs inside NoThrow, which turns
// running out of memory into FALSE. The class helpers gather their strings first, then hand
// InBatch a lambda of KIV_REG_STEP lines; the first step to fail returns its error code from that
// lambda, and the helper answers FALSE. The type library helpers use no batch and go through the
// type library calls instead.
std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + GuidToString(clsid); }

std::u16string ModulePath(HINSTANCE h) { return Utf8ToUtf16(GetModuleFilePath(h)); }

// The digits are plain ASCII, so widening each char to a UTF-16 unit is exact.
std::u16string Decimal(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// "major.minor" in hex, as type-library versions are written.
std::u16string Version(WORD major, WORD minor) {
  // Two WORDs need at most "ffff.ffff", 9 characters and the terminator. Version 1, 10 becomes
  // "1.a".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x.%x", unsigned(major), unsigned(minor));
  const std::string s = buf;
  return std::u16string(s.begin(), s.end());
}

// A key that is already absent counts as success, so a step can remove it without checking first;
// other errors pass through.
LONG DeleteTreeIfPresent(const std::u16string& path) {
  const LONG e = RegistryDeleteTree(path);
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}

// Runs the steps in one registry batch, stopping at the first failure.
template <class Steps>
BOOL InBatch(Steps steps) {
  const LONG r = RegistryBatch([&]() -> LONG { return steps(); });
  return r == ERROR_SUCCESS;
}

// Runs a registration helper: running out of memory makes it fail (FALSE),
// as any other failure of its registry writes does, never an exception.
template <class F>
BOOL NoThrow(F&& f) noexcept {
  // Only bad_alloc is caught. The function is noexcept, so any other exception from f ends the
  // process.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

// Returns from the enclosing function or lambda, which must therefore return LONG. The do/while
// makes it one statement, so it can stand in an if/else without braces.
#define KIV_REG_STEP(expr)                      \
  do {                                          \
    const LONG kiv_e_ = (expr);                 \
    if (kiv_e_ != ERROR_SUCCESS) return kiv_e_; \
  } while (0)

}  // namespace

BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCOLESTR pszProgID, UINT idTypeName,
                                UINT idBitmap, int nRegFlags, DWORD dwMiscStatus, REFGUID tlid, WORD wVerMajor,
                                WORD wVerMinor) {
  return NoThrow([&]() -> BOOL {
    const std::u16string path = ModulePath(hInstance);
    // Checked before the batch starts, so a module without a path writes nothing.
    if (path.empty()) return FALSE;
    const std::u16string name = LoadStringU16(hInstance, idTypeName);
    const std::u16string key = ClassKey(clsid);
    const std::u16string progId = pszProgID ? pszProgID : u"";
    const std::u16string clsidText = GuidToString(clsid);
    // Both flags together give "Both"; neither gives null, and then no ThreadingModel value is
    // written below.
    const char16_t* threading = (nRegFlags & afxRegFreeThreading) && (nRegFlags & afxRegApartmentThreading)
                                    ? u"Both"
                                : (nRegFlags & afxRegFreeThreading) ? u"Free"
                                : (nRegFlags & afxRegApartmentThreading) ? u"Apartment"
                                                                         : nullptr;
    const bool insertable = (nRegFlags & afxRegInsertable) != 0;
    return InBatch([&]() -> LONG {
      KIV_REG_STEP(RegistrySetString(key, u"", name));
      KIV_REG_STEP(RegistrySetString(key + u"\\InprocServer32", u"", path));
      if (threading) KIV_REG_STEP(RegistrySetString(key + u"\\InprocServer32", u"ThreadingModel", threading));
      KIV_REG_STEP(RegistryCreateKey(key + u"\\Control"));
      // The value is the module path, a comma and the bitmap's resource id: id 5 ends it with ",
      // 5".
      KIV_REG_STEP(RegistrySetString(key + u"\\ToolboxBitmap32", u"", path + u", " + Decimal(idBitmap)));
      KIV_REG_STEP(RegistrySetString(key + u"\\MiscStatus", u"", u"0"));
      // Subkey 1 is the content aspect and carries the control's own status bits in decimal; the
      // parent's 0 covers the other aspects.
      KIV_REG_STEP(RegistrySetString(key + u"\\MiscStatus\\1", u"", Decimal(dwMiscStatus)));
      KIV_REG_STEP(RegistrySetString(key + u"\\TypeLib", u"", GuidToString(tlid)));
      KIV_REG_STEP(RegistrySetString(key + u"\\Version", u"", Version(wVerMajor, wVerMinor)));
      // The key's mere presence is the flag, so registering again without it must delete a key
      // left by an earlier registration.
      if (insertable)
        KIV_REG_STEP(RegistryCreateKey(key + u"\\Insertable"));
      else
        KIV_REG_STEP(DeleteTreeIfPresent(key + u"\\Insertable"));
      // An empty ProgID must skip this block, since its key paths are built from the ProgID
      // itself.
      if (!progId.empty()) {
        KIV_REG_STEP(RegistrySetString(key + u"\\ProgID", u"", progId));
        KIV_REG_STEP(RegistrySetString(progId, u"", name));
        KIV_REG_STEP(RegistrySetString(progId + u"\\CLSID", u"", clsidText));
        if (insertable)
          KIV_REG_STEP(RegistryCreateKey(progId + u"\\Insertable"));
        else
          KIV_REG_STEP(DeleteTreeIfPresent(progId + u"\\Insertable"));
      }
      return ERROR_SUCCESS;
    });
  });
}

BOOL AfxOleRegisterPropertyPageClass(HINSTANCE hInstance, REFCLSID clsid, UINT idTypeName) {
  return NoThrow([&]() -> BOOL {
    // A page class gets only its name and server path; the control-specific keys are left out.
    const std::u16string path = ModulePath(hInstance);
    if (path.empty()) return FALSE;
    const std::u16string name = LoadStringU16(hInstance, idTypeName);
    const std::u16string key = ClassKey(clsid);
    return InBatch([&]() -> LONG {
      KIV_REG_STEP(RegistrySetString(key, u"", name));
      KIV_REG_STEP(RegistrySetString(key + u"\\InprocServer32", u"", path));
      return ERROR_SUCCESS;
    });
  });
}

BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCOLESTR pszProgID) {
  return NoThrow([&]() -> BOOL {
    const std::u16string key = ClassKey(clsid);
    const std::u16string progId = pszProgID ? pszProgID : u"";
    return InBatch([&]() -> LONG {
      KIV_REG_STEP(DeleteTreeIfPresent(key));
      // The guard keeps an empty path from reaching the tree delete.
      if (!progId.empty()) KIV_REG_STEP(DeleteTreeIfPresent(progId));
      return ERROR_SUCCESS;
    });
  });
}

BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCOLESTR pszFileName, LPCOLESTR pszHelpDir) {
  return NoThrow([&]() -> BOOL {
    ComPtr<ITypeLib> ptlib;  // released however this ends
    if (FAILED(LoadTypeLibFromModule(hInstance, ptlib.put())) || !ptlib) return FALSE;
    TLIBATTR* attr = nullptr;
    if (FAILED(ptlib->GetLibAttr(&attr)) || !attr) return FALSE;
    // The comparison is made before ReleaseTLibAttr, because attr may not be read after it.
    const bool ours = attr->guid == tlid;
    ptlib->ReleaseTLibAttr(attr);
    if (!ours) return FALSE;
    // A given file name changes only the path that is registered; the library checked above still
    // comes from the module.
    const std::u16string path = pszFileName ? std::u16string(pszFileName) : ModulePath(hInstance);
    return !path.empty() && SUCCEEDED(RegisterTypeLib(ptlib.get(), path.c_str(), pszHelpDir));
  });
}

BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor, WORD wVerMinor, LCID lcid) {
  return NoThrow([&]() -> BOOL {
    // No module is loaded here: id, version, language and platform identify the registration.
    return SUCCEEDED(UnRegisterTypeLib(tlid, wVerMajor, wVerMinor, lcid, SYS_LINUX));
  });
}

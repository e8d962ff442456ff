// The scalar types, result codes, GUIDs and strings that every layer of the
// platform and the module share. Written to the platform's usual names so
// that the module's code reads as it would on its own platform.
#pragma once

// Every installed header reaches this one first. The headers use C++20
// (concepts, designated initialisers, std::span); an older standard would
// fail much later with an error deep inside typelib.h.
#if __cplusplus < 202002L
#error "KivControl's headers need C++20 or newer: compile with -std=c++20 (CMake: link KivControl::kivplatform, which carries cxx_std_20; pkg-config: put $(pkg-config --cflags kivcontrol) before your own -std)"
#endif

#include <cstddef>
#include <cstdint>

// The platform library is built with hidden visibility: only declarations
// marked KIV_PLATFORM_API are its interface. On ELF the mark is the same on
// both sides of the library: a host or the module compiled with hidden
// visibility must still see the marked classes' vtables and type
// information as the library's own, not make hidden copies of them.
#define KIV_PLATFORM_API __attribute__((visibility("default")))

// ---- scalars ---------------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using CHAR = char;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;  // 32-bit boolean: any non-zero value is true
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using MEMBERID = DISPID;
using SCODE = std::int32_t;
using DATE = double;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Macros, as the platform's own headers have them, so that another
// header's TRUE and FALSE (curses, X toolkits) are the same and do not clash.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- strings ---------------------------------------------------------------
using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCTSTR = const WCHAR*;
using LPTSTR = WCHAR*;
// A BSTR points at the first character of a length-prefixed, NUL-terminated
// UTF-16 buffer made by SysAllocString...; a null BSTR is the empty string.
using BSTR = OLECHAR*;

// ---- results ---------------------------------------------------------------
using HRESULT = std::int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

#define KIV_HR(v) static_cast<HRESULT>(static_cast<std::uint32_t>(v))
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = KIV_HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = KIV_HR(0x80004002);
constexpr HRESULT E_POINTER = KIV_HR(0x80004003);
constexpr HRESULT E_ABORT = KIV_HR(0x80004004);
constexpr HRESULT E_FAIL = KIV_HR(0x80004005);
constexpr HRESULT E_UNEXPECTED = KIV_HR(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = KIV_HR(0x80070005);
constexpr HRESULT E_HANDLE = KIV_HR(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = KIV_HR(0x8007000E);
constexpr HRESULT E_INVALIDARG = KIV_HR(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = KIV_HR(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = KIV_HR(0x80040111);
constexpr HRESULT SELFREG_E_TYPELIB = KIV_HR(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = KIV_HR(0x80040201);
constexpr HRESULT REGDB_E_CLASSNOTREG = KIV_HR(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = KIV_HR(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = KIV_HR(0x80040151);
constexpr HRESULT REGDB_E_IIDNOTREG = KIV_HR(0x80040155);
constexpr HRESULT CO_E_CLASSSTRING = KIV_HR(0x800401F3);
// A call into the apartment from a thread that is not its own.
constexpr HRESULT RPC_E_WRONG_THREAD = KIV_HR(0x8001010E);
constexpr HRESULT CO_E_DLLNOTFOUND = KIV_HR(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = KIV_HR(0x800401F9);
constexpr HRESULT OLE_E_NOCONNECTION = KIV_HR(0x80040004);
constexpr HRESULT OLEOBJ_E_INVALIDVERB = KIV_HR(0x80040181);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = KIV_HR(0x80040003);
constexpr HRESULT DV_E_DVASPECT = KIV_HR(0x8004006B);
constexpr HRESULT CONNECT_E_NOCONNECTION = KIV_HR(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = KIV_HR(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = KIV_HR(0x80040202);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = KIV_HR(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = KIV_HR(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = KIV_HR(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = KIV_HR(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = KIV_HR(0x80020006);
constexpr HRESULT DISP_E_BADVARTYPE = KIV_HR(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = KIV_HR(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = KIV_HR(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = KIV_HR(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = KIV_HR(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = KIV_HR(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = KIV_HR(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = KIV_HR(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = KIV_HR(0x80029C4A);
constexpr HRESULT TYPE_E_INVALIDSTATE = KIV_HR(0x80028029);
constexpr HRESULT TYPE_E_REGISTRYACCESS = KIV_HR(0x8002801C);
constexpr HRESULT STG_E_READFAULT = KIV_HR(0x8003001E);
constexpr HRESULT STG_E_WRITEFAULT = KIV_HR(0x8003001D);
constexpr HRESULT STG_E_INVALIDHEADER = KIV_HR(0x800300FB);
constexpr HRESULT STG_E_FILENOTFOUND = KIV_HR(0x80030002);
constexpr HRESULT STG_E_MEDIUMFULL = KIV_HR(0x80030070);
constexpr HRESULT CTL_E_SETNOTSUPPORTED = KIV_HR(0x800A017F);
constexpr HRESULT CTL_E_GETNOTSUPPORTED = KIV_HR(0x800A018A);
constexpr HRESULT HRESULT_ERROR_FILE_NOT_FOUND = KIV_HR(0x80070002);
constexpr HRESULT HRESULT_ERROR_BAD_FORMAT = KIV_HR(0x8007000B);
constexpr HRESULT HRESULT_ERROR_INVALID_DATA = KIV_HR(0x8007000D);
constexpr HRESULT HRESULT_ERROR_LOCK_VIOLATION = KIV_HR(0x80070021);

// Returns on failure: the one-word propagation used at COM boundaries.
#define KIV_RETURN_IF_FAILED(expr)            \
  do {                                        \
    const HRESULT kiv_hr_ = (expr);           \
    if (FAILED(kiv_hr_)) return kiv_hr_;      \
  } while (0)

// ---- GUIDs -----------------------------------------------------------------
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time; a text that
// is not of that shape fails the build when used in a constant expression.
namespace kiv::detail {
constexpr std::uint32_t hexval(char c) {
  return (c >= '0' && c <= '9')   ? std::uint32_t(c - '0')
         : (c >= 'a' && c <= 'f') ? std::uint32_t(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? std::uint32_t(c - 'A' + 10)
                                  : throw "not a hex digit";
}
constexpr std::uint32_t hexrun(const char* s, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 4) | hexval(s[i]);
  return v;
}
}  // namespace kiv::detail

constexpr GUID MakeGuid(const char (&s)[39]) {
  if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
    throw "GUID text must be {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  GUID g{};
  g.Data1 = kiv::detail::hexrun(s + 1, 8);
  g.Data2 = static_cast<std::uint16_t>(kiv::detail::hexrun(s + 10, 4));
  g.Data3 = static_cast<std::uint16_t>(kiv::detail::hexrun(s + 15, 4));
  g.Data4[0] = static_cast<std::uint8_t>(kiv::detail::hexrun(s + 20, 2));
  g.Data4[1] = static_cast<std::uint8_t>(kiv::detail::hexrun(s + 22, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<std::uint8_t>(kiv::detail::hexrun(s + 25 + 2 * i, 2));
  return g;
}

// ---- handles shared by graphics and windows --------------------------------
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

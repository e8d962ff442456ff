// COM runtime services: GUID text, task memory, activation through the
// registry, module loading and resources held in a module's file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <kivcontrol/platform/com/interfaces.h>
#include <kivcontrol/platform/com/oleauto.h>
#include <kivcontrol/platform/com/types.h>

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

// The exports of an in-process server module (C linkage):
//   extern "C" HRESULT DllGetClassObject(const CLSID&, const IID&, void**);
//   extern "C" HRESULT DllCanUnloadNow();
//   extern "C" HRESULT DllRegisterServer();
//   extern "C" HRESULT DllUnregisterServer();
using PFN_DllGetClassObject = HRESULT (*)(const CLSID&, const IID&, void**);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();

// The PSDispatch proxy/stub class registered for dispinterfaces.
inline constexpr CLSID CLSID_PSDispatch = MakeGuid("{00020420-0000-0000-C000-000000000046}");

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case; cchMax must hold 39.
KIV_PLATFORM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Accepts the braced form, case-insensitive; CO_E_CLASSSTRING otherwise.
KIV_PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
KIV_PLATFORM_API HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid);
// Through HKCR\<ProgID>\CLSID; REGDB_E_CLASSNOTREG / CO_E_CLASSSTRING when absent.
KIV_PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* pclsid);
// A version-4 GUID from the system's random source.
KIV_PLATFORM_API HRESULT CoCreateGuid(GUID* pguid);
// CoTaskMemAlloc'd "{...}" text of a GUID.
KIV_PLATFORM_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
KIV_PLATFORM_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Through HKCR\CLSID\{...}\ProgID; *lplpszProgID is CoTaskMemAlloc'd.
KIV_PLATFORM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// C++ forms of the above: "{...}" upper case; false for any other text.
KIV_PLATFORM_API std::u16string GuidToString(REFGUID guid);
KIV_PLATFORM_API bool GuidFromString(std::u16string_view text, GUID* guid);
// ---- the apartment ----------------------------------------------------------------------
// The module, its controls and their windows live in one apartment: the
// thread that initialises it with CoInitialize(Ex), or, in a program that
// never does, the first thread that uses a window or a control. Every other
// thread is refused at the platform's entry points (windows, painting, a
// control's dispatch, persistence and activation): an HRESULT call returns
// RPC_E_WRONG_THREAD, a window call fails (null, FALSE, 0) and does nothing.
// Other threads hand work to the apartment with PostToApartment.
// CoInitialize on the apartment's thread gives S_OK the first time and
// S_FALSE after (each call wants a CoUninitialize; the last one frees the
// apartment for another thread); on any other thread, while the apartment
// is held, RPC_E_WRONG_THREAD.
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
KIV_PLATFORM_API HRESULT CoInitialize(void* pvReserved);
KIV_PLATFORM_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
KIV_PLATFORM_API void CoUninitialize();
// True on the apartment's thread; a thread that asks while no thread holds
// the apartment takes it. One atomic load on the way that succeeds.
KIV_PLATFORM_API bool IsApartmentThread();
inline HRESULT CheckApartmentThread() { return IsApartmentThread() ? S_OK : RPC_E_WRONG_THREAD; }
// Any thread: queues fn to run on the apartment's thread, in posting order,
// when its loop calls RunPostedCalls. False (fn dropped) when memory runs out.
KIV_PLATFORM_API bool PostToApartment(std::function<void()> fn);
// The apartment's thread: runs what is queued now (not what those calls
// post in turn) and returns how many ran; 0 on any other thread. A call
// that throws ends the run there: the exception reaches the loop, and the
// calls after it stay queued, in order.
KIV_PLATFORM_API std::size_t RunPostedCalls();
// The apartment's thread: waits at most timeout_ms for a posted call; true
// when one is queued.
KIV_PLATFORM_API bool WaitForPostedCalls(int timeout_ms);
// Called on the posting thread after each post, so a loop that waits
// elsewhere (a toolkit's event wait) can wake itself; null for none.
KIV_PLATFORM_API void SetPostedCallWakeup(void (*wake)(void* context), void* context);

KIV_PLATFORM_API void* CoTaskMemAlloc(std::size_t cb);
KIV_PLATFORM_API void CoTaskMemFree(void* pv);

// Finds HKCR\CLSID\{...}\InprocServer32, loads that module once (kept loaded
// until CoFreeUnusedLibraries finds that its DllCanUnloadNow allows it) and
// asks its DllGetClassObject.
KIV_PLATFORM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved,
                                          REFIID riid, void** ppv);
KIV_PLATFORM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext,
                                          REFIID riid, void** ppv);
KIV_PLATFORM_API void CoFreeUnusedLibraries();
// A result code in words: its name ("DISP_E_UNKNOWNNAME") and a short
// meaning ("no property of that name"); nullptr for a code without a name.
KIV_PLATFORM_API const char* HresultName(HRESULT hr);
KIV_PLATFORM_API const char* HresultMeaning(HRESULT hr);
// "0x80020006 DISP_E_UNKNOWNNAME: no property of that name": the code as
// hosts print it (0x and eight upper-case hex digits), then the words.
KIV_PLATFORM_API std::string DescribeHresult(HRESULT hr);

// A class object of this process, answered by CoGetClassObject before the
// registry is consulted (a host's own classes, test objects). The table holds
// one reference until CoRevokeClassObject with the cookie.
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
KIV_PLATFORM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext,
                                               DWORD flags, DWORD* lpdwRegister);
KIV_PLATFORM_API HRESULT CoRevokeClassObject(DWORD dwRegister);

// Why the last failing activation call of this thread failed, in words
// ("CLSID {...} has no InprocServer32", "dlopen ...: <dlerror>"); empty after
// a success.
KIV_PLATFORM_API std::string CoGetLastErrorMessage();

// ---- modules and their resources -------------------------------------------
// A module is a shared object loaded with dlopen; its HINSTANCE is the handle
// the platform hands out. Resources are found in the module's own file.
KIV_PLATFORM_API HINSTANCE LoadLibraryPath(const std::string& path);  // null on failure
KIV_PLATFORM_API void FreeLibraryHandle(HINSTANCE h);
KIV_PLATFORM_API void* GetProcAddressOf(HINSTANCE h, const char* name);
// The module that holds the given address (for a module finding itself).
KIV_PLATFORM_API HINSTANCE ModuleFromAddress(const void* address);
// UTF-8 path of a module's file; empty when unknown.
KIV_PLATFORM_API std::string GetModuleFilePath(HINSTANCE h);

// Resource types, as numeric ids or names.
constexpr WORD RT_BITMAP_ID = 2;
constexpr WORD RT_DIALOG_ID = 5;
constexpr WORD RT_STRING_ID = 6;

// The raw bytes of resource (type, id) of the module; false when absent.
// Typed names ("TYPELIB") and numeric types share one table.
KIV_PLATFORM_API bool FindModuleResource(HINSTANCE h, const std::string& type, int id,
                                         std::string* bytes);
// A string-table entry; 0 when absent, else its length (copied, cut to cchMax-1).
KIV_PLATFORM_API int LoadStringW(HINSTANCE h, UINT id, LPWSTR buffer, int cchMax);
KIV_PLATFORM_API std::u16string LoadStringU16(HINSTANCE h, UINT id);

// UTF-8 <-> UTF-16 at the edges (files, command line, fonts): the one codec
// of the platform, the module and the hosts. Malformed UTF-8 becomes one
// U+FFFD for each maximal part of a sequence that could have begun a
// character (a cut "\xE2\x82" is one, a stray byte is one), as Unicode
// recommends; a lone surrogate in UTF-16 becomes U+FFFD in UTF-8. Nothing
// is dropped silently.
KIV_PLATFORM_API std::u16string Utf8ToUtf16(std::string_view s);
KIV_PLATFORM_API std::string Utf16ToUtf8(std::u16string_view s);
KIV_PLATFORM_API std::string Utf16ToUtf8(const OLECHAR* s, std::size_t n);
// The two steps of that conversion, for code that writes text its own way:
// the code point at s[i] (a surrogate pair is one; a lone surrogate reads
// as U+FFFD, or as itself from NextCodePointOrSurrogate, for callers that
// escape it), with i moved past it; and one code point appended as UTF-8.
KIV_PLATFORM_API char32_t NextCodePoint(const OLECHAR* s, std::size_t n, std::size_t& i);
KIV_PLATFORM_API char32_t NextCodePointOrSurrogate(const OLECHAR* s, std::size_t n, std::size_t& i);
KIV_PLATFORM_API void AppendUtf8(std::string& out, char32_t cp);

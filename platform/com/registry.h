// The registry: a hierarchical key/value store with the platform's usual API
// (HKEY handles, RegCreateKeyExW ... RegEnumValueW, LONG error codes), kept
// in one human-readable UTF-8 text file, plus small C++ helpers for the
// framework's registration code.
//
// Where the file lives: SetRegistryFilePath() if called, else the
// environment variable KIV_REGISTRY, else $XDG_DATA_HOME/kivcontrol/registry
// (default ~/.local/share/kivcontrol/registry). A missing file is an empty
// registry; the first write creates the file and its directories.
//
// Every mutating call (or RegistryTransaction) takes an advisory lock
// (flock on "<file>.lock"), re-reads the file, applies its change, writes
// "<file>.tmp.<pid>.<n>" and renames it over the file (through a symbolic
// link to the file it names; see fileio.h), so concurrent writers (threads or processes)
// lose nothing. Reads take no lock: they see the file before or after a
// rename, never half of one. A damaged file is reported (ERROR_INVALID_DATA,
// with RegistryLastError() saying where and why) and is never rewritten.
//
// Key and value names are case-insensitive (ASCII letters fold) and
// case-preserving. Enumeration is in case-folded name order.
//
// File format (version 1):
//
//   KivControl registry 1
//   ; comment
//   [HKEY_CLASSES_ROOT\CLSID\{03A0E01E-02EA-4E57-8974-9CB103E2FD4D}]
//   @="Zevro Command Control"
//   "MiscStatus"=dword:00020191
//   "Blob"=hex:01,ff,20
//   "Other"=hex(7):41,00,00,00          (any other type: hex(TYPE))
//
// - The first non-blank line must be the signature line.
// - A section names a key by its full path from a root; every key has a
//   section, also when it holds no values (so empty keys survive).
// - In a section header, a key-name character that is '%', '[', ']', a
//   control character or a lone surrogate is written %XXXX (4 hex digits of
//   the UTF-16 unit).
// - Strings and value names are in double quotes with the escapes \\ \" \n
//   \r \t and \uXXXX (other control characters, lone surrogates).
// - REG_SZ / REG_EXPAND_SZ data are text up to the first NUL; a query
//   returns them NUL-terminated in UTF-16 as the platform does.
// - The file is UTF-8: text that is not (a stray byte, an overlong form, an
//   encoded surrogate) makes the file damaged, so that no rewrite alters
//   another program's data.
// - Bounds, far beyond any registration: keys at most 512 levels deep, key
//   names 255 characters, value names 16,383, a value 1 MiB, the file
//   64 MiB. A file beyond them is damaged; a call beyond them fails with
//   ERROR_INVALID_PARAMETER.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kivcontrol/platform/com/types.h>

// ---- handles, types, codes ---------------------------------------------------
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// value types
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// access rights (accepted; every handle may read and write)
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
// RegCreateKeyExW dispositions
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// LONG results of the Reg* functions
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;   // no such key or value
constexpr LONG ERROR_ACCESS_DENIED = 5;    // e.g. RegDeleteKeyW of a key with subkeys
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_INVALID_DATA = 13;    // the registry file is damaged
constexpr LONG ERROR_WRITE_FAULT = 29;     // the registry file cannot be written
constexpr LONG ERROR_READ_FAULT = 30;      // the registry file cannot be read
constexpr LONG ERROR_LOCK_VIOLATION = 33;  // the lock file cannot be locked
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;      // buffer too small; the size needed is returned
constexpr LONG ERROR_NO_MORE_ITEMS = 259;  // enumeration index past the end
constexpr LONG ERROR_KEY_DELETED = 1018;   // the handle's key was deleted meanwhile

// The HRESULT that carries a Win32 error code (0x8007xxxx; 0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(LONG code) {
  return code <= 0 ? static_cast<HRESULT>(code)
                   : KIV_HR((static_cast<std::uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

// ---- the platform API ----------------------------------------------------------
// All strings are UTF-16, NUL-terminated. lpSubKey may hold several levels
// separated by '\'; empty levels are skipped. Null or empty lpSubKey means
// hKey itself (a new handle to the same key).

// Opens or creates hKey\lpSubKey (and every missing level). lpClass,
// dwOptions, samDesired and lpSecurityAttributes are accepted and ignored.
KIV_PLATFORM_API LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                      DWORD dwOptions, REGSAM samDesired,
                                      const void* lpSecurityAttributes, PHKEY phkResult,
                                      DWORD* lpdwDisposition);
// Opens an existing key; ERROR_FILE_NOT_FOUND when absent.
KIV_PLATFORM_API LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                    PHKEY phkResult);
// Closing a predefined root is a no-op that succeeds.
KIV_PLATFORM_API LONG RegCloseKey(HKEY hKey);
// Null or empty lpValueName sets the key's default value. REG_SZ and
// REG_EXPAND_SZ data are UTF-16 (NUL terminator optional); REG_DWORD is 4
// bytes; any other type is stored as bytes.
KIV_PLATFORM_API LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                     const BYTE* lpData, DWORD cbData);
// As the platform: lpData null asks only for type and size; a too-small
// *lpcbData gives ERROR_MORE_DATA with *lpcbData set to the size needed.
// Strings come back UTF-16 and NUL-terminated (the size counts the NUL).
KIV_PLATFORM_API LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved,
                                       DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
KIV_PLATFORM_API LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes hKey\lpSubKey, which must have no subkeys (ERROR_ACCESS_DENIED
// otherwise). lpSubKey must name a key below hKey.
KIV_PLATFORM_API LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes hKey\lpSubKey with everything below it (null: everything below hKey,
// hKey itself stays).
KIV_PLATFORM_API LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// *lpcchName: in, the buffer's size in characters; out, the name's length
// without the NUL. ERROR_MORE_DATA when it does not fit, ERROR_NO_MORE_ITEMS
// past the last subkey. lpClass / lpftLastWriteTime are ignored (class empty).
KIV_PLATFORM_API LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName,
                                    DWORD* lpReserved, LPWSTR lpClass, DWORD* lpcchClass,
                                    void* lpftLastWriteTime);
// The default value, when set, enumerates with the empty name.
KIV_PLATFORM_API LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                    DWORD* lpcchValueName, DWORD* lpReserved, DWORD* lpType,
                                    BYTE* lpData, DWORD* lpcbData);

// ---- where the registry lives, and what went wrong ---------------------------------
// Overrides KIV_REGISTRY and the default; an empty path returns to them.
KIV_PLATFORM_API void SetRegistryFilePath(const std::string& path);
// The file in use now (resolved from the override, KIV_REGISTRY, XDG, HOME);
// empty once the process keeps its own registry.
KIV_PLATFORM_API std::string GetRegistryFilePath();
// From now on, for the life of the process, the registry is the process's
// own: held in memory, starting empty, seen by every thread of this process
// and no other; no file is read, locked or written. What a module registers
// then (its classes, ProgIDs, type library) is known to this process alone,
// which is how a program uses the module without registering it for the
// user. There is no way back to the file.
KIV_PLATFORM_API void UseProcessRegistry();
KIV_PLATFORM_API bool UsesProcessRegistry();
// A readable message for the last failing registry call of this thread
// (e.g. "registry file /x/registry: line 7: expected \"name\"=value"); empty
// after a call that succeeded.
KIV_PLATFORM_API std::string RegistryLastError();
// ERROR_SUCCESS when the registry file is missing or parses; ERROR_INVALID_DATA
// (and RegistryLastError()) when it is damaged.
KIV_PLATFORM_API LONG RegistryCheckFile();

// One registry transaction on this thread: the registry is locked and read
// once when it begins, every Reg* / Registry* call this thread makes while it
// lasts reads and changes that one in-memory copy, and Commit() writes it
// once, atomically (nothing when nothing changed). Ending without Commit()
// (a failure, an exception) writes nothing: the file stays as it was. Other
// processes and threads that write wait for the lock, so a transaction's
// changes reach the file all together or not at all. A transaction begun
// while one is running on this thread joins it: its Commit() does nothing
// and the outer one writes.
class KIV_PLATFORM_API RegistryTransaction {
 public:
  RegistryTransaction();
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;
  // ERROR_SUCCESS, or why the transaction could not begin (lock, damaged file).
  LONG status() const { return status_; }
  // Writes the changes; ERROR_WRITE_FAULT (and RegistryLastError()) when the
  // file cannot be written, which leaves it as it was.
  LONG Commit();

 private:
  void End();
  void* batch_ = nullptr;
  LONG status_ = ERROR_SUCCESS;
};

// Runs body inside one RegistryTransaction, committed when body returns,
// whatever body returned. Used by the registration helpers, which write a
// few hundred values. Returns body's result, or the error of writing the file.
KIV_PLATFORM_API LONG RegistryBatch(const std::function<LONG()>& body);

// ---- C++ helpers ---------------------------------------------------------------------
// A path is relative to HKEY_CLASSES_ROOT unless it starts with a root name
// ("HKEY_CURRENT_USER\..."); levels are separated by '\'. An empty value
// name means the key's default value.

// Creates the key as needed and sets a REG_SZ / REG_DWORD value.
KIV_PLATFORM_API LONG RegistrySetString(std::u16string_view path, std::u16string_view name,
                                        std::u16string_view value);
KIV_PLATFORM_API LONG RegistrySetDword(std::u16string_view path, std::u16string_view name,
                                       DWORD value);
// Creates the key (and missing levels) without values.
KIV_PLATFORM_API LONG RegistryCreateKey(std::u16string_view path);
// A REG_SZ / REG_EXPAND_SZ value; nullopt when the key or value is absent,
// not a string, or the registry cannot be read (RegistryLastError() says).
KIV_PLATFORM_API std::optional<std::u16string> RegistryGetString(std::u16string_view path,
                                                                 std::u16string_view name);
KIV_PLATFORM_API std::optional<DWORD> RegistryGetDword(std::u16string_view path,
                                                       std::u16string_view name);
KIV_PLATFORM_API bool RegistryKeyExists(std::u16string_view path);
// Names of the direct subkeys / values (default value as ""), in enumeration order.
KIV_PLATFORM_API std::vector<std::u16string> RegistryEnumKeys(std::u16string_view path);
KIV_PLATFORM_API std::vector<std::u16string> RegistryEnumValueNames(std::u16string_view path);
KIV_PLATFORM_API LONG RegistryDeleteValue(std::u16string_view path, std::u16string_view name);
// Removes the key and everything below it; ERROR_FILE_NOT_FOUND when absent.
KIV_PLATFORM_API LONG RegistryDeleteTree(std::u16string_view path);

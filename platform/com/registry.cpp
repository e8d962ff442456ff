// The registry's API: the platform's Reg* calls over HKEY handles and the
// C++ helpers over paths, on the store (registry_store.cpp).
#include "platform/com/registry.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>

#include "platform/com/com.h"
#include "platform/com/registry_p.h"

using namespace kiv::registry_detail;

// ---- handles ---------------------------------------------------------------------
struct HKEY__ {
  std::uint32_t magic = 0x4B52474B;  // "KGRK"
  int root = 0;
  Path path;  // stored spelling
};

namespace {

// The handles open now: a handle not among them is refused, never followed.
std::mutex g_handles_mu;
std::set<const void*> g_handles;

int PredefinedRoot(HKEY h) {
  for (int r = 0; r < kRootCount; ++r)
    if (h == reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u + r))) return r;
  return -1;
}

// The root and path a handle stands for; false for a bogus handle.
bool Resolve(HKEY h, int* root, Path* path) {
  const int r = PredefinedRoot(h);
  if (r >= 0) {
    *root = r;
    path->clear();
    return true;
  }
  if (!h) return false;
  std::lock_guard<std::mutex> lock(g_handles_mu);
  if (!g_handles.count(h)) return false;
  *root = h->root;
  *path = h->path;
  return true;
}

HKEY NewHandle(int root, Path path) {
  auto* h = new (std::nothrow) HKEY__;
  if (!h) return nullptr;
  h->root = root;
  h->path = std::move(path);
  std::lock_guard<std::mutex> lock(g_handles_mu);
  g_handles.insert(h);
  return h;
}

std::u16string OptString(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

std::string PathText(int root, const Path& p) {
  std::string out = Utf16ToUtf8(kRootNames[root]);
  for (const auto& part : p) out += "\\" + Utf16ToUtf8(part);
  return out;
}

}  // namespace

// ---- the platform API ---------------------------------------------------------------
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, const void*,
                     PHKEY phkResult, DWORD* lpdwDisposition) {
  return NoThrow([&]() -> LONG {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    int root;
    Path base;
    if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
    const Path sub = SplitPath(OptString(lpSubKey));
    if (const LONG e = CheckNewKey(base.size(), sub); e != ERROR_SUCCESS) return e;
    Path stored;
    bool created = false;
    auto create = [&](Tree& t, bool* changed) -> LONG {
      Key* b = FindKey(t.roots[root], base);
      if (!b) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
      stored.clear();
      created = false;
      CreateKey(*b, sub, &created, &stored);
      *changed = created;
      return ERROR_SUCCESS;
    };
    // Opening an existing key needs no lock and no write.
    LONG r = WithRead([&](const Tree& t) -> LONG {
      Tree& mt = const_cast<Tree&>(t);
      Key* b = FindKey(mt.roots[root], base);
      if (!b) return ERROR_KEY_DELETED;
      stored.clear();
      return AppendStoredNames(*b, sub, &stored) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (r == ERROR_FILE_NOT_FOUND || r == ERROR_KEY_DELETED) r = WithWrite(create);
    if (r != ERROR_SUCCESS) return r;
    Path full = base;
    full.insert(full.end(), stored.begin(), stored.end());
    *phkResult = NewHandle(root, std::move(full));
    if (!*phkResult) return ERROR_NOT_ENOUGH_MEMORY;
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return NoThrow([&]() -> LONG {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    int root;
    Path base;
    if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
    const Path sub = SplitPath(OptString(lpSubKey));
    Path full;
    const LONG r = WithRead([&](const Tree& t) -> LONG {
      const Key* k = FindKey(const_cast<Key&>(t.roots[root]), base);
      if (!k) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
      full = base;
      return AppendStoredNames(*k, sub, &full) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (r != ERROR_SUCCESS) return r;
    *phkResult = NewHandle(root, std::move(full));
    return *phkResult ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  });
}

LONG RegCloseKey(HKEY hKey) {
  if (PredefinedRoot(hKey) >= 0) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(g_handles_mu);
    if (!hKey || !g_handles.erase(hKey)) return ERROR_INVALID_HANDLE;
  }
  delete hKey;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return NoThrow([&]() -> LONG {
    int root;
    Path base;
    if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    Value v;
    v.name = OptString(lpValueName);
    v.type = dwType;
    std::string bytes(reinterpret_cast<const char*>(lpData ? lpData : reinterpret_cast<const BYTE*>("")), cbData);
    if (dwType == REG_SZ || dwType == REG_EXPAND_SZ) {
      std::u16string s = BytesToU16(bytes);
      const std::size_t nul = s.find(u'\0');
      if (nul != std::u16string::npos) s.resize(nul);
      bytes = U16ToBytes(s);
    } else if ((dwType == REG_DWORD && cbData != 4) || (dwType == REG_QWORD && cbData != 8)) {
      return ERROR_INVALID_PARAMETER;
    }
    v.data = std::move(bytes);
    if (const LONG e = CheckNewValue(v.name, v.data.size()); e != ERROR_SUCCESS) return e;
    return WithWrite([&](Tree& t, bool* changed) -> LONG {
      Key* k = FindKey(t.roots[root], base);
      if (!k) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
      Value& slot = k->values[Fold(v.name)];
      *changed = true;
      slot = v;
      return ERROR_SUCCESS;
    });
  });
}

namespace {
// The bytes a query hands out: strings NUL-terminated in UTF-16.
std::string QueryBytes(const Value& v) {
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) return v.data + std::string(2, '\0');
  return v.data;
}

LONG CopyOut(const std::string& bytes, BYTE* lpData, DWORD* lpcbData) {
  if (!lpcbData) return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (bytes.size() > 0xFFFFFFFFu) return ERROR_INVALID_DATA;
  const DWORD need = static_cast<DWORD>(bytes.size());
  if (!lpData) {
    *lpcbData = need;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < need) {
    *lpcbData = need;
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpData, bytes.data(), need);
  *lpcbData = need;
  return ERROR_SUCCESS;
}

LONG CopyName(const std::u16string& name, LPWSTR buf, DWORD* cch) {
  if (!cch || !buf) return ERROR_INVALID_PARAMETER;
  if (name.size() >= *cch) {
    *cch = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(buf, name.data(), name.size() * sizeof(WCHAR));
  buf[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}
}  // namespace

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  return NoThrow([&]() -> LONG {
    int root;
    Path base;
    if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    const std::u16string name = Fold(OptString(lpValueName));
    return WithRead([&](const Tree& t) -> LONG {
      const Key* k = FindKey(const_cast<Key&>(t.roots[root]), base);
      if (!k) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
      auto it = k->values.find(name);
      if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
      if (lpType) *lpType = it->second.type;
      return CopyOut(QueryBytes(it->second), lpData, lpcbData);
    });
  });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return NoThrow([&]() -> LONG {
    int root;
    Path base;
    if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
    const std::u16string name = Fold(OptString(lpValueName));
    return WithWrite([&](Tree& t, bool* changed) -> LONG {
      Key* k = FindKey(t.roots[root], base);
      if (!k) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
      if (!k->values.erase(name)) return ERROR_FILE_NOT_FOUND;
      *changed = true;
      return ERROR_SUCCESS;
    });
  });
}

namespace {
LONG DeleteKeyAt(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  int root;
  Path base;
  if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
  const Path sub = SplitPath(OptString(lpSubKey));
  if (sub.empty() && !tree) return ERROR_INVALID_PARAMETER;
  return WithWrite([&](Tree& t, bool* changed) -> LONG {
    Key* b = FindKey(t.roots[root], base);
    if (!b) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
    if (sub.empty()) {  // RegDeleteTreeW(h, null): everything below h
      *changed = !b->subkeys.empty() || !b->values.empty();
      b->subkeys.clear();
      b->values.clear();
      return ERROR_SUCCESS;
    }
    Path parent_path(sub.begin(), sub.end() - 1);
    Key* parent = FindKey(*b, parent_path);
    if (!parent) return ERROR_FILE_NOT_FOUND;
    auto it = parent->subkeys.find(Fold(sub.back()));
    if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
    if (!tree && !it->second.subkeys.empty())
      return Fail(ERROR_ACCESS_DENIED, "key has subkeys: " + Utf16ToUtf8(it->second.name));
    parent->subkeys.erase(it);
    *changed = true;
    return ERROR_SUCCESS;
  });
}
}  // namespace

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return NoThrow([&]() -> LONG { return DeleteKeyAt(hKey, lpSubKey, false); });
}
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return NoThrow([&]() -> LONG { return DeleteKeyAt(hKey, lpSubKey, true); });
}

namespace {
// Runs f(key) on the key of the open handle, read-only: ERROR_INVALID_HANDLE
// for a handle that is not open, ERROR_KEY_DELETED when its key is gone.
template <class F>
LONG ReadOpenKey(HKEY hKey, F&& f) {
  int root;
  Path base;
  if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
  return WithRead([&](const Tree& t) -> LONG {
    const Key* k = FindKey(const_cast<Key&>(t.roots[root]), base);
    if (!k) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
    return f(*k);
  });
}
}  // namespace

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD*, LPWSTR lpClass,
                   DWORD* lpcchClass, void*) {
  return NoThrow([&]() -> LONG {
    return ReadOpenKey(hKey, [&](const Key& k) -> LONG {
      if (dwIndex >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
      auto it = k.subkeys.begin();
      std::advance(it, dwIndex);
      const LONG r = CopyName(it->second.name, lpName, lpcchName);
      if (r == ERROR_SUCCESS && lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = 0;
        *lpcchClass = 0;
      }
      return r;
    });
  });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName, DWORD*, DWORD* lpType,
                   BYTE* lpData, DWORD* lpcbData) {
  return NoThrow([&]() -> LONG {
    return ReadOpenKey(hKey, [&](const Key& k) -> LONG {
      if (dwIndex >= k.values.size()) return ERROR_NO_MORE_ITEMS;
      auto it = k.values.begin();
      std::advance(it, dwIndex);
      LONG r = CopyName(it->second.name, lpValueName, lpcchValueName);
      if (r != ERROR_SUCCESS) return r;
      if (lpType) *lpType = it->second.type;
      return CopyOut(QueryBytes(it->second), lpData, lpcbData);
    });
  });
}

// ---- C++ helpers ------------------------------------------------------------------------
namespace {
// A path as the helpers take it: an optional root name ("HKEY_CLASSES_ROOT"
// or "HKCR", ...; classes root when absent), then the keys below it.
struct RootedPath {
  int root = 0;
  Path keys;
};

RootedPath SplitRooted(std::u16string_view text) {
  RootedPath out;
  out.keys = SplitPath(text);
  if (!out.keys.empty()) {
    for (int r = 0; r < kRootCount; ++r) {
      if (EqualNoCase(out.keys[0], kRootNames[r]) || EqualNoCase(out.keys[0], kRootShort[r])) {
        out.root = r;
        out.keys.erase(out.keys.begin());
        break;
      }
    }
  }
  return out;
}

// Runs f(key) on the key at path, read-only; ERROR_FILE_NOT_FOUND when it
// does not exist.
template <class F>
LONG ReadKey(std::u16string_view path, F&& f) {
  const RootedPath p = SplitRooted(path);
  return WithRead([&](const Tree& t) -> LONG {
    const Key* k = FindKey(const_cast<Key&>(t.roots[p.root]), p.keys);
    return k ? f(*k) : ERROR_FILE_NOT_FOUND;
  });
}

// Runs f(tree's root key, keys below it, &changed) for a write.
template <class F>
LONG WriteAt(std::u16string_view path, F&& f) {
  const RootedPath p = SplitRooted(path);
  return WithWrite([&](Tree& t, bool* changed) -> LONG { return f(t.roots[p.root], p.keys, changed); });
}

// Writes value `name` of the key at path (created when missing).
LONG SetValue(std::u16string_view path, std::u16string_view name, DWORD type, std::string data) {
  if (const LONG e = CheckNewValue(name, data.size()); e != ERROR_SUCCESS) return e;
  return WriteAt(path, [&](Key& root, const Path& keys, bool* changed) -> LONG {
    if (const LONG e = CheckNewKey(0, keys); e != ERROR_SUCCESS) return e;
    bool created = false;
    Value& slot = CreateKey(root, keys, &created, nullptr)->values[Fold(name)];
    slot.name = name;
    slot.type = type;
    slot.data = std::move(data);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

// Value `name` of key k when it has one of the types accepted.
const Value* FindValue(const Key& k, std::u16string_view name, std::initializer_list<DWORD> types) {
  auto it = k.values.find(Fold(name));
  if (it == k.values.end()) return nullptr;
  for (DWORD t : types)
    if (it->second.type == t) return &it->second;
  return nullptr;
}
}  // namespace

LONG RegistrySetString(std::u16string_view path, std::u16string_view name, std::u16string_view value) {
  return NoThrow([&]() -> LONG {
    std::u16string v(value);
    v.resize(std::min(v.find(u'\0'), v.size()));
    return SetValue(path, name, REG_SZ, U16ToBytes(v));
  });
}

LONG RegistrySetDword(std::u16string_view path, std::u16string_view name, DWORD value) {
  return NoThrow([&]() -> LONG {
    return SetValue(path, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4));
  });
}

LONG RegistryCreateKey(std::u16string_view path) {
  return NoThrow([&]() -> LONG {
    return WriteAt(path, [&](Key& root, const Path& keys, bool* changed) -> LONG {
      if (const LONG e = CheckNewKey(0, keys); e != ERROR_SUCCESS) return e;
      CreateKey(root, keys, changed, nullptr);
      return ERROR_SUCCESS;
    });
  });
}

std::optional<std::u16string> RegistryGetString(std::u16string_view path, std::u16string_view name) {
  std::optional<std::u16string> out;
  ReadKey(path, [&](const Key& k) -> LONG {
    const Value* v = FindValue(k, name, {REG_SZ, REG_EXPAND_SZ});
    if (!v) return ERROR_FILE_NOT_FOUND;
    out = BytesToU16(v->data);
    return ERROR_SUCCESS;
  });
  return out;
}

std::optional<DWORD> RegistryGetDword(std::u16string_view path, std::u16string_view name) {
  std::optional<DWORD> out;
  ReadKey(path, [&](const Key& k) -> LONG {
    const Value* v = FindValue(k, name, {REG_DWORD});
    if (!v || v->data.size() != 4) return ERROR_FILE_NOT_FOUND;
    DWORD d;
    std::memcpy(&d, v->data.data(), 4);
    out = d;
    return ERROR_SUCCESS;
  });
  return out;
}

bool RegistryKeyExists(std::u16string_view path) {
  return ReadKey(path, [](const Key&) -> LONG { return ERROR_SUCCESS; }) == ERROR_SUCCESS;
}

// The names of the key's subkeys, or of its values, as they were given.
template <class Member>
static std::vector<std::u16string> EnumNames(std::u16string_view path, Member member) {
  std::vector<std::u16string> out;
  ReadKey(path, [&](const Key& k) -> LONG {
    for (const auto& [folded, item] : k.*member) out.push_back(item.name);
    return ERROR_SUCCESS;
  });
  return out;
}

std::vector<std::u16string> RegistryEnumKeys(std::u16string_view path) { return EnumNames(path, &Key::subkeys); }

std::vector<std::u16string> RegistryEnumValueNames(std::u16string_view path) {
  return EnumNames(path, &Key::values);
}

LONG RegistryDeleteValue(std::u16string_view path, std::u16string_view name) {
  return NoThrow([&]() -> LONG {
    return WriteAt(path, [&](Key& root, const Path& keys, bool* changed) -> LONG {
      Key* k = FindKey(root, keys);
      if (!k || !k->values.erase(Fold(name))) return ERROR_FILE_NOT_FOUND;
      *changed = true;
      return ERROR_SUCCESS;
    });
  });
}

LONG RegistryDeleteTree(std::u16string_view path) {
  return NoThrow([&]() -> LONG {
    return WriteAt(path, [&](Key& root, const Path& keys, bool* changed) -> LONG {
      if (keys.empty()) {
        *changed = true;
        root.subkeys.clear();
        root.values.clear();
        return ERROR_SUCCESS;
      }
      Key* parent = FindKey(root, Path(keys.begin(), keys.end() - 1));
      if (!parent || !parent->subkeys.erase(Fold(keys.back()))) return ERROR_FILE_NOT_FOUND;
      *changed = true;
      return ERROR_SUCCESS;
    });
  });
}

// The registry's inside, shared by its three parts: the tree of keys and
// values; its text form (registry_text.cpp); the store that keeps the tree
// in its file, under the file's lock (registry_store.cpp); and the Reg* API
// over handles and the C++ helpers over paths (registry.cpp).
#pragma once

#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/registry.h"

namespace kiv::registry_detail {

// ---- the tree -----------------------------------------------------------------
struct Value {
  std::u16string name;  // as given
  DWORD type = REG_SZ;
  std::string data;     // raw bytes; REG_SZ / REG_EXPAND_SZ: UTF-16LE without NUL
};

struct Key {
  std::u16string name;
  std::map<std::u16string, Key> subkeys;  // by folded name
  std::map<std::u16string, Value> values;
};

constexpr int kRootCount = 3;
inline const char16_t* const kRootNames[kRootCount] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                                u"HKEY_LOCAL_MACHINE"};
inline const char16_t* const kRootShort[kRootCount] = {u"HKCR", u"HKCU", u"HKLM"};

// Bounds on what the registry holds, far beyond any real registration. Past
// them a file is damaged and a call is refused, so no input can make the
// tree's walks (which recurse once per level) or the file's size run away:
// every key's section names its whole path, so the text grows with the
// square of the depth.
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxKeyName = 255;        // UTF-16 units
constexpr std::size_t kMaxValueName = 16383;    // UTF-16 units
constexpr std::size_t kMaxValueData = 1u << 20;  // bytes
constexpr std::size_t kMaxFileSize = 64u << 20;

struct Tree {
  Key roots[kRootCount];
  Tree() {
    for (int r = 0; r < kRootCount; ++r) roots[r].name = kRootNames[r];
  }
};

using Path = std::vector<std::u16string>;

// Names compare with ASCII letters folded; the maps are keyed by folded name.
std::u16string Fold(std::u16string_view s);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// "A\\B\\C" as its levels; empty levels are dropped.
Path SplitPath(std::u16string_view s);
// The key at path below base, or null.
Key* FindKey(Key& base, const Path& path);
// Appends the stored spelling of each level of path below base to *out;
// false where a level is missing (*out then holds the levels found).
bool AppendStoredNames(const Key& base, const Path& path, Path* out);
// Creates the missing levels; the stored spelling of each level goes to *stored.
Key* CreateKey(Key& base, const Path& path, bool* created, Path* stored);

// ---- the text form (registry_text.cpp) ---------------------------------------------
// REG_SZ data as UTF-16 and back (the tree holds UTF-16LE bytes).
std::u16string BytesToU16(const std::string& data);
std::string U16ToBytes(std::u16string_view s);
std::string SerializeTree(const Tree& t);
// False, with *why saying where and why, for a damaged text.
bool ParseTree(std::string_view text, Tree* t, std::string* why);

// ---- the store (registry_store.cpp) ---------------------------------------------------
// A callable borrowed for the duration of one call, without copying it.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f) noexcept  // NOLINT(google-explicit-constructor): lambdas pass as they are
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// Records msg as this thread's last error and returns code.
LONG Fail(LONG code, std::string msg);
// Clears this thread's last error, keeping its buffer (so allocating nothing).
void ForgetLastError() noexcept;
// Runs f(tree) on the current registry contents, read-only.
LONG WithRead(FunctionRef<LONG(const Tree&)> f);
// Runs f(tree, &changed) under the file lock on fresh contents and writes
// the file when f succeeded and changed something.
LONG WithWrite(FunctionRef<LONG(Tree&, bool*)> f);
// A key that a call would create at depth + sub, or a value it would set:
// refused beyond the bounds a file may hold, so that what is written can be
// read back.
LONG CheckNewKey(std::size_t depth, const Path& sub);
LONG CheckNewValue(std::u16string_view name, std::size_t bytes);

// Runs one of the registry's calls: running out of memory is its result
// (ERROR_NOT_ENOUGH_MEMORY), never an exception, and leaves the file as it
// was (a write changes a copy of the tree and writes it whole, or nothing).
template <class F>
LONG NoThrow(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    ForgetLastError();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace kiv::registry_detail

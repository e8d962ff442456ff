// libFuzzer: the registry file parser (a valid text must round-trip). The
// platform's COM sources are compiled in, so the registry's inside
// (registry_p.h) is reached directly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/registry_p.h"

using namespace kiv::registry_detail;

namespace {
std::size_t CountReplacements(std::u16string_view s) { return std::size_t(std::count(s.begin(), s.end(), u'\uFFFD')); }

std::size_t CountReplacements(const Key& k) {
  std::size_t n = CountReplacements(k.name);
  for (const auto& [f, v] : k.values) {
    n += CountReplacements(v.name);
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) n += CountReplacements(BytesToU16(v.data));
  }
  for (const auto& [f, sub] : k.subkeys) n += CountReplacements(sub);
  return n;
}

bool SameKey(const Key& a, const Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
  for (auto i = a.values.begin(), j = b.values.begin(); i != a.values.end(); ++i, ++j)
    if (i->first != j->first || i->second.name != j->second.name || i->second.type != j->second.type ||
        i->second.data != j->second.data)
      return false;
  for (auto i = a.subkeys.begin(), j = b.subkeys.begin(); i != a.subkeys.end(); ++i, ++j)
    if (i->first != j->first || !SameKey(i->second, j->second)) return false;
  return true;
}

std::size_t CountInText(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Parses registry text; a valid text must round-trip: what is written reads
// back to the same tree and the same text, and no character is altered on
// the way in (a U+FFFD in the tree must stand in the input as itself or as
// its escape). A text that does not aborts, for libFuzzer to report.
void CheckRegistryText(std::string_view text) {
  Tree t;
  std::string w;
  if (ParseTree(text, &t, &w)) {
    const std::string again = SerializeTree(t);
    Tree t2;
    bool same = ParseTree(again, &t2, &w) && SerializeTree(t2) == again;
    for (int r = 0; same && r < kRootCount; ++r) same = SameKey(t.roots[r], t2.roots[r]);
    std::size_t replaced = 0, stated = CountInText(text, "\xEF\xBF\xBD");
    for (const char* esc : {"FFFD", "FFFd", "FFfD", "FFfd", "FfFD", "FfFd", "FffD", "Fffd", "fFFD", "fFFd", "fFfD",
                            "fFfd", "ffFD", "ffFd", "fffD", "fffd"})
      stated += CountInText(text, esc);
    for (int r = 0; r < kRootCount; ++r) replaced += CountReplacements(t.roots[r]);
    if (!same || replaced > stated) {
      std::fprintf(stderr, "%s\n", !same ? "round trip mismatch" : "a character was replaced on reading");
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRegistryText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

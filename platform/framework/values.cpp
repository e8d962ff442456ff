// CString's conversions and the framework's case-insensitive name compare.
#include "platform/framework/values.h"

#include <algorithm>

#include "platform/com/com.h"

namespace {
// Compares names without regard to ASCII case and does CString's conversions, slicing and
// searching. Both comparisons fold through FoldAscii, so they agree on which names are equal;
// letters outside A to Z keep their case. Positions outside the string are clamped, or give an
// empty string or -1.
constexpr char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }
}  // namespace

bool NamesEqualNoCase(std::u16string_view a, std::u16string_view b) {
  // Folding never changes the length, so names of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

int CompareNamesNoCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With a common prefix the shorter name comes first: "ab" before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

CString CString::FromUtf8(std::string_view utf8) { return CString(Utf8ToUtf16(std::string(utf8))); }

std::string CString::ToUtf8() const { return Utf16ToUtf8(s_); }

BSTR CString::AllocSysString() const {
  // SysAllocStringLen keeps embedded NULs; its length is 32-bit.
  if (s_.size() > 0x7FFFFFF0u) return nullptr;
  return SysAllocStringLen(s_.data(), UINT(s_.size()));
}

CString CString::Left(int n) const {
  if (n <= 0) return CString();
  return CString(s_.substr(0, std::size_t(n)));
}

CString CString::Mid(int i, int n) const {
  if (i < 0) i = 0;
  // The start must be checked because substr throws when it lies past the end. A count that is too
  // large is cut: Mid(1, 5) of "abc" gives "bc".
  if (n <= 0 || std::size_t(i) >= s_.size()) return CString();
  return CString(s_.substr(std::size_t(i), std::size_t(n)));
}

int CString::Find(OLECHAR ch, int start) const {
  if (start < 0) start = 0;
  if (std::size_t(start) >= s_.size()) return -1;
  const std::size_t p = s_.find(ch, std::size_t(start));
  return p == std::u16string::npos ? -1 : int(p);
}

int CString::Remove(OLECHAR ch) {
  const std::size_t before = s_.size();
  std::erase(s_, ch);
  return int(before - s_.size());
}

int CString::CompareNoCase(std::u16string_view o) const { return CompareNamesNoCase(s_, o); }

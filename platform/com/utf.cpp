// The UTF-8 <-> UTF-16 codec used at the edges.
#include "platform/com/com.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return b >= lo && b <= hi;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // The length and the range of the second byte follow from the lead
    // byte; that range already leaves out overlong forms, surrogates and
    // values beyond U+10FFFF.
    int len = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);  // a stray continuation byte or a byte no character starts with
      ++i;
      continue;
    }
    int k = 1;
    for (; k < len && i + std::size_t(k) < n; ++k) {
      const unsigned char b = p[i + std::size_t(k)];
      if (!(k == 1 ? IsContinuation(b, lo, hi) : IsContinuation(b))) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    i += std::size_t(k);
    if (k < len) {
      // The bytes that began a character but did not finish it: one
      // replacement; the byte that broke it off starts afresh.
      out.push_back(kReplacement);
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

char32_t NextCodePointOrSurrogate(const OLECHAR* s, std::size_t n, std::size_t& i) {
  const char32_t cp = s[i++];
  if (cp >= 0xD800 && cp <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    return 0x10000 + ((cp - 0xD800) << 10) + (s[i++] - 0xDC00);
  return cp;
}

char32_t NextCodePoint(const OLECHAR* s, std::size_t n, std::size_t& i) {
  const char32_t cp = NextCodePointOrSurrogate(s, n, i);
  return cp >= 0xD800 && cp <= 0xDFFF ? kReplacement : cp;  // a lone surrogate
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(const OLECHAR* s, std::size_t n) {
  std::string out;
  if (!s) return out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) AppendUtf8(out, NextCodePoint(s, n, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) { return Utf16ToUtf8(s.data(), s.size()); }

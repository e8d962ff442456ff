// The value texts: quoting, escapes, numbers.
#include "container/values.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/com/com.h"

namespace kivcontainer {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hex digits at s[i..i+4).
bool ReadHex4(std::string_view s, std::size_t i, char16_t* out) {
  if (i + 4 > s.size()) return false;
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = HexDigit(s[i + k]);
    if (d < 0) return false;
    v = (v << 4) | unsigned(d);
  }
  *out = char16_t(v);
  return true;
}

namespace {

void AppendEscapeU(std::string* out, char16_t c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
  out->append(buf);
}

// Walks UTF-16 text: on_char(code point) for a character, on_lone(unit) for
// a surrogate without its partner.
template <class OnChar, class OnLone>
void WalkUtf16(std::u16string_view s, OnChar on_char, OnLone on_lone) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = NextCodePointOrSurrogate(s.data(), s.size(), i);
    if (cp >= 0xD800 && cp <= 0xDFFF)
      on_lone(char16_t(cp));
    else
      on_char(cp);
  }
}

// The escapes `get` and the bag share: \n \r \t \\, and \uXXXX for a
// lone surrogate (which UTF-8 cannot hold). A quoted string escapes its
// quote and every other control character too; the bag keeps those as
// they are.
void AppendEscaped(std::string* out, std::u16string_view s, bool quoted) {
  WalkUtf16(
      s,
      [&](char32_t cp) {
        switch (cp) {
          case '\n': *out += "\\n"; return;
          case '\r': *out += "\\r"; return;
          case '\t': *out += "\\t"; return;
          case '\\': *out += "\\\\"; return;
          default: break;
        }
        if (quoted && cp == '"')
          *out += "\\\"";
        else if (quoted && (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)))
          AppendEscapeU(out, char16_t(cp));
        else
          AppendUtf8(*out, cp);
      },
      [&](char16_t unit) { AppendEscapeU(out, unit); });
}

}  // namespace

std::string QuoteString(std::u16string_view s) {
  std::string out = "\"";
  AppendEscaped(&out, s, true);
  out += '"';
  return out;
}

std::string BagEscape(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(&out, s, false);
  return out;
}

bool BagUnescape(std::string_view s, std::u16string* out) {
  out->clear();
  std::string run;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      run.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) return false;
    char16_t unit = 0;
    switch (s[i + 1]) {
      case 'n': run.push_back('\n'); break;
      case 'r': run.push_back('\r'); break;
      case 't': run.push_back('\t'); break;
      case '\\': run.push_back('\\'); break;
      case 'u':
        if (!ReadHex4(s, i + 2, &unit)) return false;
        *out += ToUtf16(run);
        run.clear();
        out->push_back(unit);
        i += 4;
        break;
      default:
        return false;
    }
    ++i;
  }
  *out += ToUtf16(run);
  return true;
}

ParseStatus ParseInteger(std::string_view text, const IntegerRange& range, std::int64_t* out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return ParseStatus::NotANumber;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return ParseStatus::NotANumber;
    const std::uint64_t base = hex ? 16 : 10;
    if (magnitude > (UINT64_MAX - std::uint64_t(d)) / base)
      overflow = true;
    else
      magnitude = magnitude * base + std::uint64_t(d);
  }
  if (overflow) return ParseStatus::OutOfRange;
  if (hex && !negative && magnitude > std::uint64_t(range.max)) {
    // The bit pattern of a field of that width, read as the field reads it.
    if (magnitude > range.hex_max) return ParseStatus::OutOfRange;
    std::int64_t v = std::int64_t(magnitude);
    if (range.min < 0) v -= std::int64_t(range.hex_max) + 1;
    *out = v;
    return ParseStatus::Ok;
  }
  if (negative) {
    if (magnitude > std::uint64_t(INT64_MAX) + 1) return ParseStatus::OutOfRange;
    const std::int64_t v = magnitude == std::uint64_t(INT64_MAX) + 1
                               ? INT64_MIN
                               : -std::int64_t(magnitude);
    if (v < range.min) return ParseStatus::OutOfRange;
    *out = v;
    return ParseStatus::Ok;
  }
  if (magnitude > std::uint64_t(range.max) || std::int64_t(magnitude) < range.min)
    return ParseStatus::OutOfRange;
  *out = std::int64_t(magnitude);
  return ParseStatus::Ok;
}

ParseStatus ParseDouble(std::string_view text, double* out) {
  // strtod would skip leading white space; the whole text must be the number.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
    return ParseStatus::NotANumber;
  const std::string s(text);
  if (s.find('\0') != std::string::npos) return ParseStatus::NotANumber;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return ParseStatus::NotANumber;
  // A number too large for a double is refused; one too small to be
  // represented reads as the nearest value (0 or a subnormal), as C does.
  if (errno == ERANGE && std::isinf(v)) return ParseStatus::OutOfRange;
  *out = v;
  return ParseStatus::Ok;
}

std::string FormatDouble17(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string FormatDoubleShortest(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace kivcontainer

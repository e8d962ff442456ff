// The drawing log: one JSON object a line for every drawing operation on a
// recorded context, in the host's drawing-log format.
#include <cstdio>

#include "platform/gdi/gdi_p.h"

namespace kiv::gdi {

bool logging(const HDC__* dc) { return dc->log && *dc->log; }

void emit(const HDC__* dc, const std::string& line) {
  if (logging(dc)) (*dc->log)(line);
}

std::string colorJson(COLORREF c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\"0x%08X\"", unsigned(c));
  return buf;
}

std::string rectJson(i64 l, i64 t, i64 r, i64 b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%lld,%lld,%lld,%lld]", static_cast<long long>(l),
                static_cast<long long>(t), static_cast<long long>(r), static_cast<long long>(b));
  return buf;
}

std::string logHead(const HDC__* dc, const char* op) {
  std::string s = "{\"op\":\"";
  s += op;
  s += dc->window ? "\",\"target\":\"window\"" : "\",\"target\":\"memory\"";
  return s;
}

// UTF-16 as a JSON string: UTF-8 for what is valid, \uXXXX for control
// characters and for unpaired surrogates, so the text stays exactly what
// was handed in.
std::string jsonString(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  char esc[8];
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    switch (c) {
      case u'"': out += "\\\""; continue;
      case u'\\': out += "\\\\"; continue;
      case u'\n': out += "\\n"; continue;
      case u'\r': out += "\\r"; continue;
      case u'\t': out += "\\t"; continue;
      case u'\b': out += "\\b"; continue;
      case u'\f': out += "\\f"; continue;
      default: break;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) {
      std::snprintf(esc, sizeof esc, "\\u%04X", unsigned(c));
      out += esc;
      continue;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  out += '"';
  return out;
}

}  // namespace kiv::gdi

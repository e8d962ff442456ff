// The drawing log: one JSON object a line for every drawing operation on a
// recorded context, in the host's drawing-log format.
#include <cstdio>

#include "platform/com/com.h"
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

// UTF-16 as a JSON string: UTF-8, with \uXXXX for control characters.
// A lone surrogate cannot be written as itself (a strict JSON reader
// rejects a "\uD800" without its partner), so it is written as U+FFFD, the
// character that stands in for it when the text is drawn; U+FFFD goes as
// its escape so that the replacement stays visible in the log.
std::string jsonString(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  char esc[8];
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = NextCodePoint(s.data(), s.size(), i);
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
    if (c < 0x20 || c == 0xFFFD) {
      std::snprintf(esc, sizeof esc, "\\u%04X", unsigned(c));
      out += esc;
      continue;
    }
    AppendUtf8(out, c);
  }
  out += '"';
  return out;
}

}  // namespace kiv::gdi

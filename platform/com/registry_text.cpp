// The registry's text form (the file format registry.h describes): the tree
// written as text, and text read back into a tree, refusing a damaged file.
#include <cstdio>
#include <cstring>

#include "platform/com/com.h"
#include "platform/com/registry_p.h"

namespace kiv::registry_detail {

namespace {

// ---- the text form -------------------------------------------------------------
constexpr const char* kSignature = "KivControl registry 1";

// The mask keeps the number within four digits, the count both parsers expect after their escape
// sign.
void AppendHex4(std::string* out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  out->append(buf);
}

// A surrogate is lone if its partner is not right beside it: a high one needs a low one after it,
// a low one a high one before it. In D800 D800 DC00 only the first is lone. Such a unit has no
// UTF-8 form and has to be written as an escape to come back unchanged.
bool IsLoneSurrogate(const std::u16string_view s, std::size_t i) {
  const char16_t c = s[i];
  if (c >= 0xD800 && c <= 0xDBFF) return !(i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF);
  if (c >= 0xDC00 && c <= 0xDFFF) return !(i > 0 && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF);
  return false;
}

// UTF-8 to UTF-16 that refuses what is not UTF-8 (a stray byte, an overlong
// form, an encoded surrogate, beyond U+10FFFF) instead of mending it: the
// file may hold another program's data, which a rewrite must not alter.
bool DecodeUtf8(std::string_view in, std::u16string* out) {
  // Decoded units are added behind what *out holds, so a caller can decode a string piece by piece
  // between escapes. On failure *out keeps the part decoded so far.
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out->push_back(c);
      ++i;
      continue;
    }
    std::size_t len;
    // min is the smallest code point that needs len bytes. The bytes C0 80 decode to 0, which is
    // below 0x80, and are refused as an overlong form.
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return false;
    if (i + len > in.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // U+1F600 shows the split: less 0x10000 it is 0xF600, whose upper part 0x3D gives D83D and
      // whose low ten bits 0x200 give DE00.
      out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

constexpr const char* kNotUtf8 = "text that is not UTF-8";

// Brackets would be taken for the section's own, a control character such as a newline would break
// the line, and % begins an escape, so these are written as %XXXX: a]b becomes a%005Db.
// ParseKeyPath turns them back.
std::string EscapeKeyName(std::u16string_view s) {
  std::string out;
  // Start of the stretch not yet written. Plain text is converted a stretch at a time, not unit by
  // unit, so the two halves of a surrogate pair reach Utf16ToUtf8 together.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'%' || c == u'[' || c == u']' || c < 0x20 || c == 0x7F || IsLoneSurrogate(s, i)) {
      out += Utf16ToUtf8(s.data() + run, i - run);
      out.push_back('%');
      AppendHex4(&out, c);
      run = i + 1;
    }
  }
  out += Utf16ToUtf8(s.data() + run, s.size() - run);
  return out;
}

std::string QuoteString(std::u16string_view s) {
  std::string out = "\"";
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    const char* esc = nullptr;
    switch (c) {
      case u'\\': esc = "\\\\"; break;
      case u'"': esc = "\\\""; break;
      case u'\n': esc = "\\n"; break;
      case u'\r': esc = "\\r"; break;
      case u'\t': esc = "\\t"; break;
      default: break;
    }
    const bool other = !esc && (c < 0x20 || c == 0x7F || IsLoneSurrogate(s, i));
    if (!esc && !other) continue;
    out += Utf16ToUtf8(s.data() + run, i - run);
    if (esc) {
      out += esc;
    } else {
      out += "\\u";
      AppendHex4(&out, c);
    }
    run = i + 1;
  }
  // Writes what follows the last escape, or the whole string if nothing needed one.
  out += Utf16ToUtf8(s.data() + run, s.size() - run);
  out.push_back('"');
  return out;
}

}  // namespace

std::u16string BytesToU16(const std::string& data) {
  // The halved size drops an odd last byte, which makes no full unit. The bytes 41 00 give the one
  // unit 0x0041.
  std::u16string s(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                 (static_cast<unsigned char>(data[2 * i + 1]) << 8));
  return s;
}

std::string U16ToBytes(std::u16string_view s) {
  std::string out(s.size() * 2, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = static_cast<char>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return out;
}

namespace {

// Picks the form that ParseValueData reads back to the same type and bytes. A DWORD of 1 becomes
// dword:00000001, and type 7 with the bytes 61 00 becomes hex(7):61,00.
std::string FormatValueData(const Value& v) {
  char buf[32];
  switch (v.type) {
    case REG_SZ:
      return QuoteString(BytesToU16(v.data));
    case REG_EXPAND_SZ:
      return "expand:" + QuoteString(BytesToU16(v.data));
    case REG_DWORD:
      // Data of another size doesn't fit the numeric form. It falls through to the hex form with
      // its type number, which keeps the bytes as they are.
      if (v.data.size() == 4) {
        DWORD d;
        // Copied in the machine's own byte order, as ParseValueData stores it; the two must stay
        // alike for a number to survive a rewrite.
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(buf, sizeof buf, "dword:%08X", d);
        return buf;
      }
      break;
    case REG_QWORD:
      if (v.data.size() == 8) {
        ULONGLONG q;
        std::memcpy(&q, v.data.data(), 8);
        std::snprintf(buf, sizeof buf, "qword:%016llX", static_cast<unsigned long long>(q));
        return buf;
      }
      break;
    default:
      break;
  }
  std::string out;
  if (v.type == REG_BINARY) {
    out = "hex:";
  } else {
    // The longest prefix, for an eight-digit type, is 14 characters and fits buf, as does a qword
    // with its 22.
    std::snprintf(buf, sizeof buf, "hex(%X):", static_cast<unsigned>(v.type));
    out = buf;
  }
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(v.data[i]));
    out += buf;
  }
  return out;
}

void WriteKey(const Key& k, const std::string& path, bool is_root, std::string* out) {
  // A root exists in a new Tree anyway, so one without values needs no section. Another key is
  // written even when empty, since its section is the only trace of it in the file.
  if (!is_root || !k.values.empty()) {
    *out += "\n[" + path + "]\n";
    for (const auto& [folded, v] : k.values) {
      *out += v.name.empty() ? std::string("@") : QuoteString(v.name);
      *out += "=";
      *out += FormatValueData(v);
      *out += "\n";
    }
  }
  // path holds names already escaped, and only the new level is escaped here. A key comes before
  // its subkeys and the maps are sorted by folded name, so the same tree gives the same text each
  // time.
  for (const auto& [folded, sub] : k.subkeys) WriteKey(sub, path + "\\" + EscapeKeyName(sub.name), false, out);
}

}  // namespace

std::string SerializeTree(const Tree& t) {
  std::string out = std::string(kSignature) + "\n";
  for (int r = 0; r < kRootCount; ++r) WriteKey(t.roots[r], Utf16ToUtf8(kRootNames[r]), true, &out);
  return out;
}

namespace {

int HexDigit(char c) {
  // Both cases are accepted: the writer itself uses capitals for escapes and numbers, and small
  // letters for byte lists.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view s, std::size_t digits, std::uint64_t* v) {
  // The length must match exactly, so a number that is too short is refused and not padded.
  // Callers ask for at most 16 digits, which fill the 64 bits without overflow. On failure *v may
  // hold part of the number.
  if (s.size() != digits || digits == 0) return false;
  *v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    *v = (*v << 4) | static_cast<unsigned>(d);
  }
  return true;
}

// Reads a quoted string at s[*pos] (which must be '"'); moves *pos past it.
bool ParseQuoted(std::string_view s, std::size_t* pos, std::u16string* out, std::string* why) {
  if (*pos >= s.size() || s[*pos] != '"') {
    *why = "expected a quoted string";
    return false;
  }
  std::size_t i = *pos + 1;
  // Collects UTF-8 bytes until they can be decoded together, since one character may take several.
  // Short escapes go in here as their plain character.
  std::string raw;
  out->clear();
  auto flush = [&] {
    const bool ok = DecodeUtf8(raw, out);
    raw.clear();
    if (!ok) *why = kNotUtf8;
    return ok;
  };
  while (i < s.size() && s[i] != '"') {
    if (s[i] != '\\') {
      raw.push_back(s[i++]);
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '\\': raw.push_back('\\'); break;
      case '"': raw.push_back('"'); break;
      case 'n': raw.push_back('\n'); break;
      case 'r': raw.push_back('\r'); break;
      case 't': raw.push_back('\t'); break;
      case 'u': {
        std::uint64_t v;
        if (i + 4 > s.size() || !ParseHex(s.substr(i, 4), 4, &v)) {
          *why = "bad \\u escape";
          return false;
        }
        // The text before the escape is decoded first, to keep the order. The unit itself bypasses
        // DecodeUtf8, which would refuse a lone surrogate, and these are just what QuoteString
        // writes this way.
        if (!flush()) return false;
        out->push_back(static_cast<char16_t>(v));
        i += 4;
        break;
      }
      default:
        *why = std::string("unknown escape \\") + e;
        return false;
    }
  }
  if (i >= s.size()) {
    *why = "unterminated string";
    return false;
  }
  if (!flush()) return false;
  *pos = i + 1;
  return true;
}

bool ParseKeyPath(std::string_view text, int* root, Path* path, std::string* why) {
  // Split on '\' first; %XXXX escapes never produce a separator.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The step at the end of the text adds the last part, so parts holds at least one entry, even
  // for [], and parts[0] below exists.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  *root = -1;
  // Roots are matched by their full names, whatever the case of ASCII letters; the short forms
  // such as HKLM are not accepted in a file.
  for (int r = 0; r < kRootCount; ++r)
    if (EqualNoCase(Utf8ToUtf16(std::string(parts[0])), kRootNames[r])) *root = r;
  if (*root < 0) {
    *why = "section does not start with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE";
    return false;
  }
  path->clear();
  // The root is not counted, so 512 levels below it still pass, the same limit that CheckNewKey
  // applies to new keys.
  if (parts.size() - 1 > kMaxKeyDepth) {
    *why = "key deeper than " + std::to_string(kMaxKeyDepth) + " levels";
    return false;
  }
  for (std::size_t p = 1; p < parts.size(); ++p) {
    const std::string_view part = parts[p];
    // Stricter than SplitPath, which drops empty levels: here a doubled or trailing backslash
    // makes the section invalid.
    if (part.empty()) {
      *why = "empty key name in section";
      return false;
    }
    std::u16string name;
    std::string raw;
    for (std::size_t i = 0; i < part.size();) {
      if (part[i] == '%') {
        std::uint64_t v;
        // An escape takes five characters, the % and four digits. In 100%0025 the digits give
        // 0x25, so the name is 100%.
        if (i + 5 > part.size() || !ParseHex(part.substr(i + 1, 4), 4, &v)) {
          *why = "bad %XXXX escape in key name";
          return false;
        }
        if (!DecodeUtf8(raw, &name)) {
          *why = kNotUtf8;
          return false;
        }
        raw.clear();
        name.push_back(static_cast<char16_t>(v));
        i += 5;
      } else if (part[i] == '[' || part[i] == ']') {
        *why = "unescaped bracket in key name";
        return false;
      } else {
        raw.push_back(part[i++]);
      }
    }
    if (!DecodeUtf8(raw, &name)) {
      *why = kNotUtf8;
      return false;
    }
    // Measured after decoding, in UTF-16 units, so an escape counts as one character and not as
    // five.
    if (name.size() > kMaxKeyName) {
      *why = "key name longer than " + std::to_string(kMaxKeyName) + " characters";
      return false;
    }
    path->push_back(std::move(name));
  }
  return true;
}

bool ParseValueData(std::string_view s, Value* v, std::string* why) {
  std::size_t pos = 0;
  std::u16string text;
  // Takes pos and text by reference and reads them when it is called, so ParseQuoted must have run
  // before. Anything left behind the closing quote is refused, or a rewrite would lose it.
  auto finish_string = [&](DWORD type) {
    if (pos != s.size()) {
      *why = "text after the closing quote";
      return false;
    }
    v->type = type;
    v->data = U16ToBytes(text);
    return true;
  };
  if (!s.empty() && s[0] == '"') {
    if (!ParseQuoted(s, &pos, &text, why)) return false;
    return finish_string(REG_SZ);
  }
  if (s.substr(0, 7) == "expand:") {
    pos = 7;
    if (!ParseQuoted(s, &pos, &text, why)) return false;
    return finish_string(REG_EXPAND_SZ);
  }
  std::uint64_t n;
  if (s.substr(0, 6) == "dword:") {
    if (!ParseHex(s.substr(6), 8, &n)) {
      *why = "dword: needs 8 hex digits";
      return false;
    }
    // Eight digits were checked, so n fits a DWORD. It is narrowed before its bytes are taken, so
    // that the four bytes stored are those of a DWORD whatever the byte order.
    const DWORD d = static_cast<DWORD>(n);
    v->type = REG_DWORD;
    v->data.assign(reinterpret_cast<const char*>(&d), 4);
    return true;
  }
  if (s.substr(0, 6) == "qword:") {
    if (!ParseHex(s.substr(6), 16, &n)) {
      *why = "qword: needs 16 hex digits";
      return false;
    }
    v->type = REG_QWORD;
    v->data.assign(reinterpret_cast<const char*>(&n), 8);
    return true;
  }
  std::string_view bytes;
  if (s.substr(0, 4) == "hex:") {
    v->type = REG_BINARY;
    bytes = s.substr(4);
  } else if (s.substr(0, 4) == "hex(") {
    const std::size_t close = s.find("):");
    // The type starts at index 4, so these limits allow one to eight digits, as many as a DWORD
    // can hold. In hex(7): the closing bracket is at 5, which leaves one digit.
    if (close == std::string_view::npos || close < 5 || close > 12) {
      *why = "bad hex(TYPE): prefix";
      return false;
    }
    if (!ParseHex(s.substr(4, close - 4), close - 4, &n)) {
      *why = "bad hex(TYPE): type";
      return false;
    }
    v->type = static_cast<DWORD>(n);
    bytes = s.substr(close + 2);
  } else {
    *why = "unknown value data (expected \"text\", dword:, qword:, expand:, hex: or hex(N):)";
    return false;
  }
  v->data.clear();
  // A prefix with nothing behind it is a value without data, the form FormatValueData writes for
  // one.
  if (bytes.empty()) return true;
  // Each step takes two digits and a comma. For 61,00 the second byte starts at 3 and ends at 5,
  // the end of the text, which stops the loop. After a trailing comma the next step finds no
  // digits and fails.
  for (std::size_t i = 0;; i += 3) {
    if (i + 2 > bytes.size() || !ParseHex(bytes.substr(i, 2), 2, &n)) {
      *why = "bad hex byte list";
      return false;
    }
    v->data.push_back(static_cast<char>(n));
    if (i + 2 == bytes.size()) break;
    if (bytes[i + 2] != ',') {
      *why = "hex bytes must be separated by commas";
      return false;
    }
  }
  return true;
}

}  // namespace

// *t is emptied first and filled as lines are read, so after a failure it holds the part before
// the bad line. RefreshCacheLocked therefore parses into a tree of its own and takes it over only
// on success.
bool ParseTree(std::string_view text, Tree* t, std::string* why) {
  *t = Tree();
  Key* current = nullptr;
  bool seen_signature = false;
  std::size_t line_no = 0, pos = 0;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // a BOM from an editor
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Skipped before the signature test as well, so comments may stand above the signature.
    // Trimming has removed a \r by now, so files with CRLF line ends are read too.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    auto fail = [&](const std::string& msg) {
      *why = "line " + std::to_string(line_no) + ": " + msg;
      return false;
    };
    if (line.find('\0') != std::string_view::npos) return fail("NUL byte");
    if (!seen_signature) {
      if (line != kSignature) return fail(std::string("not a registry file (expected \"") + kSignature + "\")");
      seen_signature = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return fail("section header without closing ]");
      int root;
      Path path;
      std::string msg;
      // The line is at least two characters long here, since a single [ does not end in ], so the
      // size less 2 can't wrap around.
      if (!ParseKeyPath(line.substr(1, line.size() - 2), &root, &path, &msg)) return fail(msg);
      bool created = false;
      // A section that appears twice leads to the same key, and its values are merged. The pointer
      // stays good while later sections add keys, because a std::map does not move its entries.
      current = CreateKey(t->roots[root], path, &created, nullptr);
      continue;
    }
    // Values belong to the section above them, and before the first section there is none.
    if (!current) return fail("value outside a section");
    std::u16string name;
    std::size_t p = 0;
    std::string msg;
    if (line[0] == '@') {
      // The name stays empty, which is how the tree holds the default value; WriteKey turns an
      // empty name back into @.
      p = 1;
    } else if (line[0] == '"') {
      if (!ParseQuoted(line, &p, &name, &msg)) return fail(msg);
      if (name.empty()) return fail("empty value name (the default value is written @)");
    } else {
      return fail("expected [section], \"name\"=value or @=value");
    }
    // The sign must follow the name directly, as blanks are trimmed only at the ends of the line.
    if (p >= line.size() || line[p] != '=') return fail("expected = after the value name");
    if (name.size() > kMaxValueName)
      return fail("value name longer than " + std::to_string(kMaxValueName) + " characters");
    Value v;
    v.name = name;
    if (!ParseValueData(line.substr(p + 1), &v, &msg)) return fail(msg);
    if (v.data.size() > kMaxValueData)
      return fail("value larger than " + std::to_string(kMaxValueData >> 20) + " MiB");
    // Keyed by folded name, so a value given twice in one key, even in another case, keeps the
    // last data and the last spelling.
    current->values[Fold(name)] = std::move(v);
  }
  if (!seen_signature && line_no > 0) {
    // Only blank lines and comments: treat as empty, as a missing file.
  }
  return true;
}

}  // namespace kiv::registry_detail

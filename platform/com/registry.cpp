// The registry: an in-memory tree of keys and values, read from and written
// to one text file (format in registry.h) under an advisory lock, with the
// platform's Reg* API over HKEY handles and C++ helpers over paths.
#include "platform/com/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/com/com.h"
#include "platform/com/fileio.h"

namespace {

// ---- the tree -----------------------------------------------------------------
struct Value {
  std::u16string name;  // as given
  DWORD type = REG_SZ;
  std::string data;     // raw bytes; REG_SZ / REG_EXPAND_SZ: UTF-16LE without NUL
};

// One node of the tree, which owns its subkeys by value: erasing a map entry removes everything
// below it, and copying a Key copies the whole subtree. The maps are ordered by folded name, while
// `name` keeps the spelling that is shown and written.
struct Key {
  std::u16string name;
  std::map<std::u16string, Key> subkeys;  // by folded name
  // Also keyed by folded name. The key's default value is the entry with the empty name, which the
  // text form writes as @.
  std::map<std::u16string, Value> values;
};

// A root is passed around as an index from 0 to 2. The two name arrays and the predefined handles
// (0x80000000 + index) must keep the same order.
constexpr int kRootCount = 3;
// The only root names a section header in the file may start with.
const char16_t* const kRootNames[kRootCount] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                                u"HKEY_LOCAL_MACHINE"};
// Accepted by SplitRooted in paths given to the C++ helpers, but not in the file.
const char16_t* const kRootShort[kRootCount] = {u"HKCR", u"HKCU", u"HKLM"};

// Bounds on what the registry holds, far beyond any real registration. Past
// them a file is damaged and a call is refused, so no input can make the
// tree's walks (which recurse once per level) or the file's size run away:
// every key's section names its whole path, so the text grows with the
// square of the depth.
constexpr std::size_t kMaxKeyDepth = 512;
// Measured on the decoded name, so a %XXXX escape in the file counts as one unit.
constexpr std::size_t kMaxKeyName = 255;        // UTF-16 units
// Like the key limits, checked both when a file is parsed and before a call changes the tree.
constexpr std::size_t kMaxValueName = 16383;    // UTF-16 units
// For strings this counts the stored UTF-16 bytes, without the terminator that a query adds.
constexpr std::size_t kMaxValueData = 1u << 20;  // bytes
// Applied to the file before parsing and to the serialized text before writing, so a file that was
// written can be loaded again.
constexpr std::size_t kMaxFileSize = 64u << 20;

// The whole registry. A fresh Tree has its three named roots and nothing below them, which is also
// how a missing file reads. Writers edit a copy and swap it in, so a Tree must stay copyable as a
// plain value.
struct Tree {
  Key roots[kRootCount];
  Tree() {
    for (int r = 0; r < kRootCount; ++r) roots[r].name = kRootNames[r];
  }
};

// Folds ASCII letters only, independent of the locale; other letters must match exactly, so names
// differing only in the case of an accented letter are two separate keys. The map keys and their
// order depend on this, so lookups and inserts must use the same folding.
std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Folding never changes the length, so differing sizes settle the answer without building two
// folded copies.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && Fold(a) == Fold(b); }

using Path = std::vector<std::u16string>;

// Splits at backslashes and drops empty parts: "\A\\B\" gives {A, B}. An empty string, or one of
// backslashes only, gives an empty path, which the lookups take as the base key itself.
Path SplitPath(std::u16string_view s) {
  Path out;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is closed just as if a separator followed it.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == u'\\') {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Walks down from base and returns null at the first missing level; an empty path returns base.
// The pointer points into the tree and is good only until that key is erased or the tree is
// replaced. Read-only callers cast const away to use it and must not write through the result.
Key* FindKey(Key& base, const Path& path) {
  Key* k = &base;
  for (const auto& part : path) {
    auto it = k->subkeys.find(Fold(part));
    if (it == k->subkeys.end()) return nullptr;
    k = &it->second;
  }
  return k;
}

// Appends the stored spelling of each level of path below base to *out;
// false where a level is missing (*out then holds the levels found).
bool AppendStoredNames(const Key& base, const Path& path, Path* out) {
  const Key* k = &base;
  for (const auto& part : path) {
    auto it = k->subkeys.find(Fold(part));
    if (it == k->subkeys.end()) return false;
    k = &it->second;
    // Takes the tree's spelling, not the caller's: asking for "software" where "Software" is
    // stored yields "Software".
    out->push_back(k->name);
  }
  return true;
}

// Creates the missing levels; the stored spelling of each level goes to *stored.
Key* CreateKey(Key& base, const Path& path, bool* created, Path* stored) {
  Key* k = &base;
  for (const auto& part : path) {
    // try_emplace leaves an existing entry as it is, so a key keeps the spelling it was first
    // created with. `created` becomes true if at least one level was new; it is not reset here, so
    // callers start it at false.
    auto [it, fresh] = k->subkeys.try_emplace(Fold(part));
    if (fresh) {
      it->second.name = part;
      *created = true;
    }
    k = &it->second;
    if (stored) stored->push_back(k->name);
  }
  return k;
}

// ---- the text form -------------------------------------------------------------
constexpr const char* kSignature = "KivControl registry 1";

// The mask keeps the output at exactly four digits, the width both readers of these escapes
// demand.
void AppendHex4(std::string* out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  out->append(buf);
}

// Tells whether unit i is half of a surrogate pair without its partner. In D83D DE00 neither unit
// is lone; in D83D 0041 the first one is. Lone halves have no valid UTF-8 form, so the writers
// must escape them to keep them unchanged.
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
  // Appends to *out without clearing it, which lets the parsers decode a name piece by piece
  // around its escapes. After a failure *out may hold the part decoded so far.
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out->push_back(c);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length, its payload bits and the smallest code point that
    // needs that length. The bytes C0 80 decode to 0, below the minimum of 0x80, and are therefore
    // refused as overlong further down.
    std::size_t len;
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return false;
    // The sequence is cut off by the end of the input; this must be known before the continuation
    // bytes are read.
    if (i + len > in.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // Splits a code point above U+FFFF into a surrogate pair. For U+1F600 the offset is 0xF600:
      // its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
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

// Writes a key name for a section header. Brackets, the percent sign, control characters and lone
// surrogates become % and four hex digits, so "a[b]" becomes "a%005Bb%005D"; the rest is plain
// UTF-8. ParseKeyPath reverses this.
std::string EscapeKeyName(std::u16string_view s) {
  std::string out;
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'%' || c == u'[' || c == u']' || c < 0x20 || c == 0x7F || IsLoneSurrogate(s, i)) {
      // Text between escapes is converted as one run, since converting unit by unit would tear
      // surrogate pairs apart.
      out += Utf16ToUtf8(s.data() + run, i - run);
      out.push_back('%');
      AppendHex4(&out, c);
      run = i + 1;
    }
  }
  out += Utf16ToUtf8(s.data() + run, s.size() - run);
  return out;
}

// Writes a value name or string in quotes, as ParseQuoted reads it. A line break must never appear
// raw, because the file is parsed line by line.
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
  out += Utf16ToUtf8(s.data() + run, s.size() - run);
  out.push_back('"');
  return out;
}

// Assembles little-endian units byte by byte, so neither the alignment of the data nor the
// machine's byte order matters. A trailing odd byte is ignored: five bytes give two units.
std::u16string BytesToU16(const std::string& data) {
  std::u16string s(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                 (static_cast<unsigned char>(data[2 * i + 1]) << 8));
  return s;
}

// Low byte first: "A" becomes 41 00. No terminator is added.
std::string U16ToBytes(std::u16string_view s) {
  std::string out(s.size() * 2, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = static_cast<char>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return out;
}

// Chooses the text form by type and, for numbers, by length as well. ParseValueData recognizes the
// form by its prefix, so a prefix changed here must change there too.
std::string FormatValueData(const Value& v) {
  char buf[32];
  switch (v.type) {
    case REG_SZ:
      return QuoteString(BytesToU16(v.data));
    case REG_EXPAND_SZ:
      return "expand:" + QuoteString(BytesToU16(v.data));
    case REG_DWORD:
      // Only a value of exactly four bytes fits the dword form. Another length, which a file can
      // hold, falls through to the hex form, where the type is kept in parentheses and no byte is
      // lost.
      if (v.data.size() == 4) {
        DWORD d;
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(buf, sizeof buf, "dword:%08X", d);
        return buf;
      }
      break;
    case REG_QWORD:
      // The same length rule as for the dword form, with eight bytes.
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
    // The type is written in hex without padding: type 7 gives "hex(7):".
    std::snprintf(buf, sizeof buf, "hex(%X):", static_cast<unsigned>(v.type));
    out = buf;
  }
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    // The comma goes before each byte but the first, so the list never ends in one. An empty value
    // leaves only the prefix, which the parser accepts as zero bytes.
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(v.data[i]));
    out += buf;
  }
  return out;
}

// Writes the key's own section first and then its subkeys, depth first. `path` is the already
// escaped text of the whole path, so only the new level has to be escaped on the way down.
void WriteKey(const Key& k, const std::string& path, bool is_root, std::string* out) {
  // A key without values still needs its header, or it would vanish on the next load. An empty
  // root can be left out because a new Tree has its roots anyway.
  if (!is_root || !k.values.empty()) {
    *out += "\n[" + path + "]\n";
    // The map order makes the text depend on the contents alone: equal trees serialize to equal
    // text.
    for (const auto& [folded, v] : k.values) {
      *out += v.name.empty() ? std::string("@") : QuoteString(v.name);
      *out += "=";
      *out += FormatValueData(v);
      *out += "\n";
    }
  }
  // Recurses once per level, which is why the key depth is bounded.
  for (const auto& [folded, sub] : k.subkeys) WriteKey(sub, path + "\\" + EscapeKeyName(sub.name), false, out);
}

// The signature line comes first because ParseTree accepts no section or value before it.
std::string SerializeTree(const Tree& t) {
  std::string out = std::string(kSignature) + "\n";
  for (int r = 0; r < kRootCount; ++r) WriteKey(t.roots[r], Utf16ToUtf8(kRootNames[r]), true, &out);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Demands exactly `digits` hex digits, without sign, prefix or blanks. Callers ask for at most 16,
// the number a 64-bit result can hold. On failure *v may already have been changed.
bool ParseHex(std::string_view s, std::size_t digits, std::uint64_t* v) {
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
        if (!flush()) return false;
        // Stored as a bare UTF-16 unit with no check for surrogates; this is how a lone surrogate
        // written by QuoteString comes back unchanged.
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

// Turns the text between the brackets of a section header into a root index and decoded key names.
// Unlike SplitPath it rejects empty parts, so a doubled or trailing backslash is an error here.
bool ParseKeyPath(std::string_view text, int* root, Path* path, std::string* why) {
  // Split on '\' first; %XXXX escapes never produce a separator.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Even empty text yields one part, so parts[0] below exists.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  *root = -1;
  for (int r = 0; r < kRootCount; ++r)
    if (EqualNoCase(Utf8ToUtf16(std::string(parts[0])), kRootNames[r])) *root = r;
  if (*root < 0) {
    *why = "section does not start with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE";
    return false;
  }
  path->clear();
  // The first part is the root and does not count as a level.
  if (parts.size() - 1 > kMaxKeyDepth) {
    *why = "key deeper than " + std::to_string(kMaxKeyDepth) + " levels";
    return false;
  }
  for (std::size_t p = 1; p < parts.size(); ++p) {
    const std::string_view part = parts[p];
    if (part.empty()) {
      *why = "empty key name in section";
      return false;
    }
    std::u16string name;
    std::string raw;
    for (std::size_t i = 0; i < part.size();) {
      if (part[i] == '%') {
        std::uint64_t v;
        // An escape takes five characters: the percent sign and four digits.
        if (i + 5 > part.size() || !ParseHex(part.substr(i + 1, 4), 4, &v)) {
          *why = "bad %XXXX escape in key name";
          return false;
        }
        // Decodes the bytes gathered before the escape, so that the escaped unit lands behind them
        // in the name.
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
    // Checked after decoding, since the limit is in UTF-16 units and not in bytes of the file.
    if (name.size() > kMaxKeyName) {
      *why = "key name longer than " + std::to_string(kMaxKeyName) + " characters";
      return false;
    }
    path->push_back(std::move(name));
  }
  return true;
}

// Picks the form by its prefix and fills type and data; the name is left to the caller. On failure
// *v may be partly filled, so callers discard it.
bool ParseValueData(std::string_view s, Value* v, std::string* why) {
  std::size_t pos = 0;
  std::u16string text;
  // Shared by both string forms: nothing may follow the closing quote, not even a comment.
  // ParseTree has already trimmed blanks at the end of the line.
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
    const DWORD d = static_cast<DWORD>(n);
    v->type = REG_DWORD;
    // Stores the number's bytes as they lie in memory, the same layout that RegSetValueExW takes
    // from its caller and FormatValueData copies back out.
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
    // For "hex(7):41,00" the parenthesis is at index 5, which leaves one digit. The accepted range
    // of 5 to 12 means one to eight digits, as many as a DWORD can hold.
    const std::size_t close = s.find("):");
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
  // A prefix with nothing behind it is a value of zero bytes, not an error.
  if (bytes.empty()) return true;
  // Each round takes two digits and, unless the text ends there, a comma. "01,02" is read at 0 and
  // 3 and ends at 5; a trailing comma leads to a round without digits and is refused.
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

// Reads the file line by line into *t, replacing what it held. After a failure *t holds whatever
// was parsed before the bad line, so callers parse into a scratch tree and keep it only on
// success.
bool ParseTree(std::string_view text, Tree* t, std::string* why) {
  *t = Tree();
  // The key that value lines belong to. It stays valid while more keys are added because std::map
  // does not move its elements on insertion, and parsing erases nothing.
  Key* current = nullptr;
  bool seen_signature = false;
  std::size_t line_no = 0, pos = 0;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // a BOM from an editor
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    // The last line may lack its line break; pos then moves past the end and the loop stops.
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Comments are skipped here and have no place in the tree, so they are gone after the next
    // write.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    auto fail = [&](const std::string& msg) {
      *why = "line " + std::to_string(line_no) + ": " + msg;
      return false;
    };
    if (line.find('\0') != std::string_view::npos) return fail("NUL byte");
    // The first line that is neither blank nor a comment must be the signature. Another file named
    // by mistake is refused here instead of being taken for a registry and overwritten.
    if (!seen_signature) {
      if (line != kSignature) return fail(std::string("not a registry file (expected \"") + kSignature + "\")");
      seen_signature = true;
      continue;
    }
    if (line[0] == '[') {
      // This also rejects a line of just "[", so at least two characters are left for the substr
      // below.
      if (line.back() != ']') return fail("section header without closing ]");
      int root;
      Path path;
      std::string msg;
      if (!ParseKeyPath(line.substr(1, line.size() - 2), &root, &path, &msg)) return fail(msg);
      bool created = false;
      // Missing parents are created too, so a file may name a deep key without listing the levels
      // above it. A section that appears twice continues the same key.
      current = CreateKey(t->roots[root], path, &created, nullptr);
      continue;
    }
    if (!current) return fail("value outside a section");
    std::u16string name;
    std::size_t p = 0;
    std::string msg;
    if (line[0] == '@') {
      p = 1;
    } else if (line[0] == '"') {
      if (!ParseQuoted(line, &p, &name, &msg)) return fail(msg);
      // The default value has just one spelling in the file, @, so an empty quoted name is
      // refused.
      if (name.empty()) return fail("empty value name (the default value is written @)");
    } else {
      return fail("expected [section], \"name\"=value or @=value");
    }
    if (p >= line.size() || line[p] != '=') return fail("expected = after the value name");
    if (name.size() > kMaxValueName)
      return fail("value name longer than " + std::to_string(kMaxValueName) + " characters");
    Value v;
    v.name = name;
    if (!ParseValueData(line.substr(p + 1), &v, &msg)) return fail(msg);
    if (v.data.size() > kMaxValueData)
      return fail("value larger than " + std::to_string(kMaxValueData >> 20) + " MiB");
    // When a name occurs twice in a key, ignoring ASCII case, the later line wins.
    current->values[Fold(name)] = std::move(v);
  }
  if (!seen_signature && line_no > 0) {
    // Only blank lines and comments: treat as empty, as a missing file.
  }
  return true;
}

// ---- state --------------------------------------------------------------------
struct FileId {
  // With `exists` false the other fields stay zero, so two looks at a missing file compare equal
  // and the cached empty tree is kept.
  bool exists = false;
  dev_t dev = 0;
  // A different file renamed into place is noticed by its inode, even when size and time are the
  // same.
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Holds the tree of one file, the last one used. With `loaded` false the next refresh reads the
// file whatever `id` says.
struct Cache {
  bool loaded = false;
  std::string path;
  FileId id;
  Tree tree;
};

// Not recursive: ProcessTree, ResolvePath, Resolve and NewHandle lock it themselves and must not
// be called while it is held. Where the file lock is needed as well, that one is taken first.
std::mutex g_mu;  // guards g_override, g_cache, g_handles, g_process
std::string g_override;
Cache g_cache;
// The process's own registry (UseProcessRegistry): when set, every call
// reads and changes this tree, and no file is read or written.
std::unique_ptr<Tree> g_process;

// The addresses of open handles. Looking a handle up here comes before dereferencing it, so a
// closed or made-up handle is answered with an error.
std::set<const void*> g_handles;

// One text per thread, cleared when a read or write begins, so it describes the latest call only.
// It stays empty where a call returns a plain code without Fail.
thread_local std::string t_last_error;

void UnlockFile(int fd);

// The working state of a transaction: a private tree that the thread's calls read and change, and
// the file lock held from start to end. For the process registry the lock stays -1 and the path
// empty.
struct Batch {
  int lock_fd = -1;
  std::string path;
  Tree tree;
  bool dirty = false;
  ~Batch() { UnlockFile(lock_fd); }
};
// While set, reads and writes on this thread go to the batch's tree; other threads do not see its
// changes until Commit.
thread_local Batch* t_batch = nullptr;

LONG Fail(LONG code, std::string msg) {
  t_last_error = std::move(msg);
  return code;
}

// Picks the path in order: the override, KIV_REGISTRY, XDG_DATA_HOME, then the home directory from
// HOME or the user database, and "." as a last resort. It is worked out anew for each call, so a
// change in the environment takes effect at once. Locks g_mu briefly, so the caller must not hold
// it.
std::string ResolvePath() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_override.empty()) return g_override;
  }
  if (const char* e = std::getenv("KIV_REGISTRY"); e && *e) return e;
  // A relative XDG_DATA_HOME is ignored, as the base directory specification asks.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::string(x) + "/kivcontrol/registry";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = ".";
  }
  return home + "/.local/share/kivcontrol/registry";
}

LONG StatFile(const std::string& path, FileId* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // A file or directory that is not there counts as an empty registry, not as an error; the
    // caller learns it from id->exists.
    if (errno == ENOENT || errno == ENOTDIR) {
      *id = FileId{};
      return ERROR_SUCCESS;
    }
    return Fail(ERROR_READ_FAULT, "registry file " + path + ": " + std::strerror(errno));
  }
  // Refuses directories, pipes and devices before an attempt is made to read them.
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_READ_FAULT, "registry file " + path + ": not a regular file");
  id->exists = true;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->size = st.st_size;
  // Seconds and nanoseconds in one number, so that two writes within the same second can be told
  // apart.
  id->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return ERROR_SUCCESS;
}

// Translates the reader's status to a registry code. A missing file sets no error text because the
// caller simply looks again.
LONG ReadWholeFile(const std::string& path, std::string* out) {
  std::string why;
  switch (ReadFileBounded(path, kMaxFileSize, out, &why)) {
    case FileStatus::Ok: return ERROR_SUCCESS;
    case FileStatus::Missing: return ERROR_FILE_NOT_FOUND;
    case FileStatus::TooLarge:
      return Fail(ERROR_INVALID_DATA, "registry file " + path + " is damaged: " + why);
    default: return Fail(ERROR_READ_FAULT, "registry file " + path + ": " + why);
  }
}

// Brings g_cache up to date with the file at path. Caller holds g_mu.
LONG RefreshCacheLocked(const std::string& path) {
  // Another program may replace the file between looking and reading, so the whole sequence is
  // tried up to five times before giving up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    FileId id;
    if (const LONG r = StatFile(path, &id); r != ERROR_SUCCESS) return r;
    // The usual case: an unchanged file costs one stat and no parsing.
    if (g_cache.loaded && g_cache.path == path && g_cache.id == id) return ERROR_SUCCESS;
    if (!id.exists) {
      g_cache.loaded = true;
      g_cache.path = path;
      g_cache.id = id;
      g_cache.tree = Tree();
      return ERROR_SUCCESS;
    }
    std::string text;
    const LONG r = ReadWholeFile(path, &text);
    if (r == ERROR_FILE_NOT_FOUND) continue;  // renamed away meanwhile: look again
    if (r != ERROR_SUCCESS) return r;
    // Only if the file looks the same before and after reading does `text` belong to `id`.
    // Otherwise old contents could be cached under the new identity and would not be reloaded.
    FileId after;
    if (StatFile(path, &after) != ERROR_SUCCESS || !(after == id)) continue;  // changed while reading
    // Parsed aside, so that a damaged file does not leave half a tree in the cache.
    Tree tree;
    std::string why;
    if (!ParseTree(text, &tree, &why)) {
      g_cache.loaded = false;
      return Fail(ERROR_INVALID_DATA, "registry file " + path + " is damaged: " + why);
    }
    g_cache.loaded = true;
    g_cache.path = path;
    g_cache.id = id;
    g_cache.tree = std::move(tree);
    return ERROR_SUCCESS;
  }
  return Fail(ERROR_READ_FAULT, "registry file " + path + " keeps changing while being read");
}

// Creates each directory above the file, starting behind a leading slash: for /a/b/c it makes /a
// and /a/b. One that exists already is fine, even if another process made it a moment ago.
bool MakeParentDirs(const std::string& path, std::string* why) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      *why = dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

LONG LockFile(const std::string& path, int* fd_out) {
  std::string why;
  if (!MakeParentDirs(path, &why)) return Fail(ERROR_WRITE_FAULT, "registry file " + path + ": cannot create " + why);
  // Beside the file itself, so every link to one registry shares its lock.
  const std::string target = WriteTargetOf(path, &why);
  if (target.empty()) return Fail(ERROR_ACCESS_DENIED, "registry file " + path + ": " + why);
  // The lock has a file of its own because flock belongs to the opened inode: a lock on the
  // registry file would be left on the old inode once a rename replaces it.
  const std::string lock_path = target + ".lock";
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
  // the lock beyond this process's close.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(ERROR_ACCESS_DENIED, "registry lock " + lock_path + ": " + std::strerror(errno));
  // Waits without a time limit until the holder lets go; a signal merely restarts the wait.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, as close may change errno.
    const int err = errno;
    close(fd);
    return Fail(ERROR_LOCK_VIOLATION, "registry lock " + lock_path + ": " + std::strerror(err));
  }
  *fd_out = fd;
  return ERROR_SUCCESS;
}

// Accepts -1 for "no lock held". The lock file itself stays on disk: if it were deleted, two
// processes could each lock a different inode under the same name.
void UnlockFile(int fd) {
  if (fd >= 0) {
    flock(fd, LOCK_UN);
    close(fd);
  }
}

// Serializes the whole tree and replaces the file with it. The caller holds the file lock, and
// g_mu as well because it updates the cache afterwards.
LONG WriteTreeFile(const std::string& path, const Tree& tree) {
  std::string text;
  try {
    text = SerializeTree(tree);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, "registry file " + path + ": out of memory");
  }
  // Refuses to write what ReadWholeFile would later reject as too large.
  if (text.size() > kMaxFileSize)
    return Fail(ERROR_WRITE_FAULT, "registry file " + path + ": the registry would be larger than " +
                                       std::to_string(kMaxFileSize >> 20) + " MiB");
  std::string why;
  if (WriteFileAtomically(path, text, &why) != FileStatus::Ok)
    return Fail(ERROR_WRITE_FAULT, "registry file " + path + ": " + why);
  return ERROR_SUCCESS;
}

// True once the process keeps its registry in memory (never turned back).
bool ProcessTree() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_process != nullptr;
}

// Runs f(tree) on the current registry contents, read-only.
template <class F>
LONG WithRead(F&& f) {
  t_last_error.clear();
  // A running transaction comes first, so a thread reads its own uncommitted changes. The batch
  // belongs to this thread, hence no lock.
  if (t_batch) return f(static_cast<const Tree&>(t_batch->tree));
  if (ProcessTree()) {
    std::lock_guard<std::mutex> lock(g_mu);
    return f(static_cast<const Tree&>(*g_process));
  }
  // Must come before the lock below, since ResolvePath takes g_mu itself.
  const std::string path = ResolvePath();
  std::lock_guard<std::mutex> lock(g_mu);
  const LONG r = RefreshCacheLocked(path);
  if (r != ERROR_SUCCESS) return r;
  // f runs with g_mu held, so handles have to be resolved before WithRead is called and not inside
  // f.
  return f(static_cast<const Tree&>(g_cache.tree));
}

// Runs f(tree, &changed) under the file lock on fresh contents and writes
// the file when f succeeded and changed something.
template <class F>
LONG WithWrite(F&& f) {
  t_last_error.clear();
  if (t_batch) {
    // Inside a transaction f changes the batch's tree directly, and the file stays as it is until
    // Commit. An f must therefore do its checks before its first change, because there is no copy
    // to fall back on.
    bool changed = false;
    const LONG r = f(t_batch->tree, &changed);
    if (changed) t_batch->dirty = true;
    return r;
  }
  if (ProcessTree()) {
    std::lock_guard<std::mutex> lock(g_mu);
    Tree tree = *g_process;  // a failure half-way changes nothing
    bool changed = false;
    const LONG r = f(tree, &changed);
    if (r == ERROR_SUCCESS && changed) *g_process = std::move(tree);
    return r;
  }
  const std::string path = ResolvePath();
  int fd = -1;
  // Taken before g_mu, so that waiting for another process does not block this process's readers.
  if (const LONG lr = LockFile(path, &fd); lr != ERROR_SUCCESS) return lr;
  // Unlocked however this ends (memory running out included).
  struct Unlock {
    int fd;
    ~Unlock() { UnlockFile(fd); }
  } unlock{fd};
  LONG r;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Refreshing under the file lock makes this a proper read-modify-write: a process that honours
    // the lock cannot slip a change in between that this write would then lose.
    r = RefreshCacheLocked(path);
    if (r == ERROR_SUCCESS) {
      // f works on a copy, so a failure in f or in writing does not leave the cache with changes
      // the file lacks.
      Tree tree = g_cache.tree;
      bool changed = false;
      r = f(tree, &changed);
      if (r == ERROR_SUCCESS && changed) {
        r = WriteTreeFile(path, tree);
        if (r == ERROR_SUCCESS) {
          g_cache.tree = std::move(tree);
          FileId id;
          // Records the identity of the file just written, so the next call need not parse our own
          // output. If it cannot be determined, the cache is dropped and the file read again.
          if (StatFile(path, &id) == ERROR_SUCCESS) g_cache.id = id; else g_cache.loaded = false;
        } else {
          // After a failed write the next call should go by what is really on disk.
          g_cache.loaded = false;
        }
      }
    }
  }
  return r;
}

// A key that a call would create at depth + sub, or a value it would set:
// refused beyond the bounds a file may hold, so that what is written can be
// read back.
LONG CheckNewKey(std::size_t depth, const Path& sub) {
  // `depth` is the level of the base key below its root. A base at 510 with three more levels
  // would reach 513 and is refused.
  if (depth + sub.size() > kMaxKeyDepth)
    return Fail(ERROR_INVALID_PARAMETER, "a key deeper than " + std::to_string(kMaxKeyDepth) + " levels");
  for (const auto& part : sub)
    if (part.size() > kMaxKeyName)
      return Fail(ERROR_INVALID_PARAMETER,
                  "a key name longer than " + std::to_string(kMaxKeyName) + " characters");
  return ERROR_SUCCESS;
}

LONG CheckNewValue(std::u16string_view name, std::size_t bytes) {
  if (name.size() > kMaxValueName)
    return Fail(ERROR_INVALID_PARAMETER,
                "a value name longer than " + std::to_string(kMaxValueName) + " characters");
  if (bytes > kMaxValueData)
    return Fail(ERROR_INVALID_PARAMETER, "a value larger than " + std::to_string(kMaxValueData >> 20) + " MiB");
  return ERROR_SUCCESS;
}

// Runs one of the registry's calls: running out of memory is its result
// (ERROR_NOT_ENOUGH_MEMORY), never an exception, and leaves the file as it
// was (a write changes a copy of the tree and writes it whole, or nothing).
template <class F>
LONG NoThrow(F&& f) noexcept {
  // Only bad_alloc is turned into a code. The function is noexcept, so an exception of another
  // type leaving f would end the process.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    t_last_error.clear();  // its buffer is kept: no allocation
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// ---- handles ---------------------------------------------------------------------
}  // namespace

// What an open handle points to. It keeps a path and not a Key pointer, because the tree is
// replaced on reload and after each write. Each call looks the path up again, so a handle whose
// key was deleted reports ERROR_KEY_DELETED and works again once a key exists at that path.
struct HKEY__ {
  std::uint32_t magic = 0x4B52474B;  // "KGRK"
  int root = 0;
  Path path;  // stored spelling
};

namespace {

// The root handles are fixed numbers, 0x80000000 plus the index, and never pointers. They are
// compared and must not be dereferenced.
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
  // The fields are copied out under the lock, so another thread closing the handle afterwards does
  // not disturb the call already running.
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_handles.count(h)) return false;
  *root = h->root;
  *path = h->path;
  return true;
}

// Takes the path in its stored spelling and returns null when memory runs out. The result belongs
// to the caller until RegCloseKey.
HKEY NewHandle(int root, Path path) {
  auto* h = new (std::nothrow) HKEY__;
  if (!h) return nullptr;
  h->root = root;
  h->path = std::move(path);
  std::lock_guard<std::mutex> lock(g_mu);
  g_handles.insert(h);
  return h;
}

// A null string means the same as an empty one: the key itself for a subkey, the default value for
// a value name.
std::u16string OptString(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// For error messages only: the names are not escaped as they are in the file.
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
    // Done before the lookup, so a path beyond the limits is refused with a clear reason and
    // without taking the file lock.
    if (const LONG e = CheckNewKey(base.size(), sub); e != ERROR_SUCCESS) return e;
    Path stored;
    bool created = false;
    auto create = [&](Tree& t, bool* changed) -> LONG {
      // The handle's own key must still exist. Only levels below it are created; a deleted base is
      // not brought back.
      Key* b = FindKey(t.roots[root], base);
      if (!b) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
      // The read attempt may have left the levels it found in `stored`, so it has to start empty
      // again or they would appear twice in the handle's path.
      stored.clear();
      created = false;
      CreateKey(*b, sub, &created, &stored);
      *changed = created;
      return ERROR_SUCCESS;
    };
    // Opening an existing key needs no lock and no write.
    LONG r = WithRead([&](const Tree& t) -> LONG {
      // Cast only for FindKey's signature; nothing is changed under the read lock.
      Tree& mt = const_cast<Tree&>(t);
      Key* b = FindKey(mt.roots[root], base);
      if (!b) return ERROR_KEY_DELETED;
      stored.clear();
      return AppendStoredNames(*b, sub, &stored) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    // The lookup is repeated under the file lock because another process may have created or
    // deleted the key meanwhile. If the key has appeared, `created` stays false, nothing is
    // written and the caller gets REG_OPENED_EXISTING_KEY.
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
      // Starts from the handle's own path, to which AppendStoredNames adds the levels below, so
      // the new handle holds the complete path from the root.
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
    std::lock_guard<std::mutex> lock(g_mu);
    // Removing the entry decides who may delete: of two threads closing the same handle one
    // succeeds and the other gets ERROR_INVALID_HANDLE.
    if (!hKey || !g_handles.erase(hKey)) return ERROR_INVALID_HANDLE;
  }
  // No lock is needed any more, since Resolve can no longer find the handle and its earlier
  // callers work on copies.
  delete hKey;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return NoThrow([&]() -> LONG {
    int root;
    Path base;
    if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
    // A null buffer is allowed only together with a size of zero.
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    Value v;
    v.name = OptString(lpValueName);
    v.type = dwType;
    std::string bytes(reinterpret_cast<const char*>(lpData ? lpData : reinterpret_cast<const BYTE*>("")), cbData);
    // Strings are stored up to the first NUL, whether or not the caller counted a terminator: the
    // bytes 41 00 00 00 42 00 are kept as 41 00. QueryBytes adds the terminator again.
    if (dwType == REG_SZ || dwType == REG_EXPAND_SZ) {
      std::u16string s = BytesToU16(bytes);
      const std::size_t nul = s.find(u'\0');
      if (nul != std::u16string::npos) s.resize(nul);
      bytes = U16ToBytes(s);
    } else if ((dwType == REG_DWORD && cbData != 4) || (dwType == REG_QWORD && cbData != 8)) {
      return ERROR_INVALID_PARAMETER;
    }
    v.data = std::move(bytes);
    // Checked on the trimmed data, so a terminator or what follows it does not count against the
    // limit.
    if (const LONG e = CheckNewValue(v.name, v.data.size()); e != ERROR_SUCCESS) return e;
    return WithWrite([&](Tree& t, bool* changed) -> LONG {
      Key* k = FindKey(t.roots[root], base);
      if (!k) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
      // Creates the value or overwrites the one whose name differs only in ASCII case. The new
      // spelling replaces the old one, whereas a key keeps its first spelling.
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
  // The string "AB" is stored as four bytes and handed out as six. The size a caller is told
  // includes the terminator.
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) return v.data + std::string(2, '\0');
  return v.data;
}

// On entry *lpcbData is the buffer size in bytes, on return the size of the data. A null buffer
// asks for the size alone; a buffer that is too small gets ERROR_MORE_DATA and no partial copy.
LONG CopyOut(const std::string& bytes, BYTE* lpData, DWORD* lpcbData) {
  // With neither buffer nor size the call only asks whether the value exists.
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

// On entry *cch is the capacity including the terminator, on return the length without it. A name
// of three units needs a capacity of 4; with 3 the result is ERROR_MORE_DATA and a length of 3, so
// the caller must add one before trying again.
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
      // Set before the data is copied, so the caller learns the type even from a size query or
      // when the buffer is too small.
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
// Shared by both delete calls. With `tree` false the key must have no subkeys and must be named
// below the handle.
LONG DeleteKeyAt(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  int root;
  Path base;
  if (!Resolve(hKey, &root, &base)) return ERROR_INVALID_HANDLE;
  const Path sub = SplitPath(OptString(lpSubKey));
  // Without a name the plain delete would mean the handle's own key, which it does not accept.
  if (sub.empty() && !tree) return ERROR_INVALID_PARAMETER;
  return WithWrite([&](Tree& t, bool* changed) -> LONG {
    Key* b = FindKey(t.roots[root], base);
    if (!b) return Fail(ERROR_KEY_DELETED, "key was deleted: " + PathText(root, base));
    if (sub.empty()) {  // RegDeleteTreeW(h, null): everything below h
      *changed = !b->subkeys.empty() || !b->values.empty();
      // The key itself remains, so the handle stays usable.
      b->subkeys.clear();
      b->values.clear();
      return ERROR_SUCCESS;
    }
    // Erasing is done in the parent's map, so the walk stops one level above the key to delete.
    Path parent_path(sub.begin(), sub.end() - 1);
    Key* parent = FindKey(*b, parent_path);
    if (!parent) return ERROR_FILE_NOT_FOUND;
    auto it = parent->subkeys.find(Fold(sub.back()));
    if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
    if (!tree && !it->second.subkeys.empty())
      return Fail(ERROR_ACCESS_DENIED, "key has subkeys: " + Utf16ToUtf8(it->second.name));
    // Takes the whole subtree along. Handles still open on keys in it get ERROR_KEY_DELETED from
    // then on.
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

// Numbers the subkeys by their folded names, not by creation. The index is a plain position, so
// adding or deleting a subkey between two calls shifts the ones behind it.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD*, LPWSTR lpClass,
                   DWORD* lpcchClass, void*) {
  return NoThrow([&]() -> LONG {
    return ReadOpenKey(hKey, [&](const Key& k) -> LONG {
      if (dwIndex >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
      auto it = k.subkeys.begin();
      std::advance(it, dwIndex);
      const LONG r = CopyName(it->second.name, lpName, lpcchName);
      // Keys have no class here, so a caller asking for one gets an empty string.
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
      // When the name does not fit, neither type nor data is delivered; the caller repeats the
      // call for the same index with a larger name buffer.
      if (r != ERROR_SUCCESS) return r;
      if (lpType) *lpType = it->second.type;
      return CopyOut(QueryBytes(it->second), lpData, lpcbData);
    });
  });
}

// ---- file, errors, batches ---------------------------------------------------------------
void SetRegistryFilePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Takes effect with the next call that resolves the path. The cache remembers its path and
  // reloads when it differs. An empty path returns to the environment's choice.
  g_override = path;
}

std::string GetRegistryFilePath() { return ProcessTree() ? std::string() : ResolvePath(); }

// The process registry starts empty and takes nothing over from the file. A second call keeps the
// tree there already is.
void UseProcessRegistry() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_process) g_process = std::make_unique<Tree>();
}

bool UsesProcessRegistry() { return ProcessTree(); }

std::string RegistryLastError() { return t_last_error; }

// Reading with an empty callback still loads and parses the file if needed, so damage or a read
// error shows up as the result, with its text in RegistryLastError.
LONG RegistryCheckFile() {
  return NoThrow([&]() -> LONG {
    return WithRead([](const Tree&) -> LONG { return ERROR_SUCCESS; });
  });
}

RegistryTransaction::RegistryTransaction() {
  if (t_batch) return;  // joins the transaction already running on this thread
  t_last_error.clear();
  // Owned here until it is running, so that running out of memory while
  // it begins frees it and its lock.
  std::unique_ptr<Batch> batch(new (std::nothrow) Batch);
  if (!batch) {
    status_ = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  status_ = NoThrow([&]() -> LONG {
    if (ProcessTree()) {
      std::lock_guard<std::mutex> lock(g_mu);
      // The private copy lets the transaction be dropped without a trace in the process registry.
      batch->tree = *g_process;
      return ERROR_SUCCESS;
    }
    batch->path = ResolvePath();
    LONG r = LockFile(batch->path, &batch->lock_fd);
    if (r != ERROR_SUCCESS) return r;
    // The file lock is already held, so the contents copied here remain the basis for the commit
    // among programs that honour the lock.
    std::lock_guard<std::mutex> lock(g_mu);
    r = RefreshCacheLocked(batch->path);
    if (r == ERROR_SUCCESS) batch->tree = g_cache.tree;
    return r;
  });
  if (status_ != ERROR_SUCCESS) return;
  batch_ = batch.get();
  // Published only once the batch is complete; until then other calls on this thread do not see
  // it. Ownership passes to End.
  t_batch = batch.release();
}

RegistryTransaction::~RegistryTransaction() { End(); }

// Serves both Commit and the destructor, so it must bear being called twice. Without a Commit the
// batch's changes are simply discarded. It has to run on the thread that began the transaction,
// because t_batch belongs to that thread.
void RegistryTransaction::End() {
  if (!batch_) return;
  Batch* batch = static_cast<Batch*>(batch_);
  t_batch = nullptr;
  batch_ = nullptr;
  delete batch;  // and its lock
}

LONG RegistryTransaction::Commit() {
  if (status_ != ERROR_SUCCESS) return status_;
  if (!batch_) return ERROR_SUCCESS;  // joined: the outer transaction writes
  Batch* batch = static_cast<Batch*>(batch_);
  const LONG result = NoThrow([&]() -> LONG {
    // A transaction that only read, or whose writes changed nothing, leaves the file alone.
    if (!batch->dirty) return ERROR_SUCCESS;
    // Checking the file after writing could replace the error text, so the text left by the last
    // call inside the transaction is put back on success.
    const std::string saved_error = t_last_error;
    std::lock_guard<std::mutex> lock(g_mu);
    // Tests g_process directly, since ProcessTree would lock g_mu a second time.
    if (g_process) {
      *g_process = std::move(batch->tree);
      return ERROR_SUCCESS;
    }
    const LONG r = WriteTreeFile(batch->path, batch->tree);
    if (r == ERROR_SUCCESS) {
      g_cache.path = batch->path;
      g_cache.tree = std::move(batch->tree);
      FileId id;
      // If the written file cannot be examined, the cache counts as not loaded and the next call
      // reads it afresh.
      g_cache.loaded = StatFile(batch->path, &id) == ERROR_SUCCESS;
      g_cache.id = id;
      t_last_error = saved_error;
    } else {
      g_cache.loaded = false;
    }
    return r;
  });
  // The file lock is released only here, after the new contents are in place.
  End();
  status_ = result;
  return result;
}

LONG RegistryBatch(const std::function<LONG()>& body) {
  RegistryTransaction transaction;
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  const LONG result = body();  // an exception ends the transaction unwritten
  // Commits even when the body returned an error code: changes it made before failing are written.
  // To abandon them the body has to throw.
  const LONG written = transaction.Commit();
  // A failure to write outranks the body's own result.
  return written != ERROR_SUCCESS ? written : result;
}

// ---- C++ helpers ------------------------------------------------------------------------
namespace {
// A path as the helpers take it: an optional root name ("HKEY_CLASSES_ROOT"
// or "HKCR", ...; classes root when absent), then the keys below it.
struct RootedPath {
  int root = 0;
  Path keys;
};

// "HKCU\Software\X" gives root 1 and the keys Software and X; "CLSID\X" names no root and stays
// whole under root 0. A root name alone leaves no keys, which means the root itself.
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
    // These paths start at a root, so the depth already used is 0. Checked before CreateKey, so a
    // refused path leaves no half-built keys in a transaction's tree.
    if (const LONG e = CheckNewKey(0, keys); e != ERROR_SUCCESS) return e;
    bool created = false;
    Value& slot = CreateKey(root, keys, &created, nullptr)->values[Fold(name)];
    slot.name = name;
    slot.type = type;
    // Moving is fine because WithWrite calls its callback at most once.
    slot.data = std::move(data);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

// Value `name` of key k when it has one of the types accepted.
const Value* FindValue(const Key& k, std::u16string_view name, std::initializer_list<DWORD> types) {
  auto it = k.values.find(Fold(name));
  if (it == k.values.end()) return nullptr;
  // A value of another type is treated like a missing one; nothing is converted.
  for (DWORD t : types)
    if (it->second.type == t) return &it->second;
  return nullptr;
}
}  // namespace

LONG RegistrySetString(std::u16string_view path, std::u16string_view name, std::u16string_view value) {
  return NoThrow([&]() -> LONG {
    std::u16string v(value);
    // Cuts at the first NUL, as RegSetValueExW does. Without one, find returns npos and min picks
    // the full length.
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
      // `changed` is set only if a level was new, so creating an existing key does not rewrite the
      // file.
      CreateKey(root, keys, changed, nullptr);
      return ERROR_SUCCESS;
    });
  });
}

// Gives nullopt for a missing key or value, for a type that is no string and when the registry
// cannot be read; in the last case RegistryLastError has the reason. A REG_EXPAND_SZ is returned
// as stored, with its variables not expanded.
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
    // A file can give this type a different number of bytes through the hex form, so the length is
    // checked before four bytes are copied.
    if (!v || v->data.size() != 4) return ERROR_FILE_NOT_FOUND;
    DWORD d;
    std::memcpy(&d, v->data.data(), 4);
    out = d;
    return ERROR_SUCCESS;
  });
  return out;
}

// False also when the registry cannot be read, so it does not prove that the key is absent.
bool RegistryKeyExists(std::u16string_view path) {
  return ReadKey(path, [](const Key&) -> LONG { return ERROR_SUCCESS; }) == ERROR_SUCCESS;
}

// The names of the key's subkeys, or of its values, as they were given.
template <class Member>
static std::vector<std::u16string> EnumNames(std::u16string_view path, Member member) {
  std::vector<std::u16string> out;
  ReadKey(path, [&](const Key& k) -> LONG {
    // `member` selects one of the two maps; this works for both because Key and Value each have a
    // `name`. The order is that of the folded names, and a missing key gives an empty list.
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
      // A path naming only a root empties it, but the root itself stays, as the rest of the code
      // counts on it.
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

// For the fuzz target: parses registry text, true when it is a valid file.
// A valid file must round-trip: what is written reads back to the same tree
// and the same text, and no character is altered on the way in (a U+FFFD in
// the tree must stand in the input as itself or as its escape).
namespace {
std::size_t CountReplacements(std::u16string_view s) { return std::size_t(std::count(s.begin(), s.end(), u'\uFFFD')); }

// Adds up the names and string data of the whole subtree. Other types are left out because their
// bytes are not text.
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
  // Equal sizes are established first, so the loops below can step through both maps in parallel
  // with a single end test.
  if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
  for (auto i = a.values.begin(), j = b.values.begin(); i != a.values.end(); ++i, ++j)
    if (i->first != j->first || i->second.name != j->second.name || i->second.type != j->second.type ||
        i->second.data != j->second.data)
      return false;
  for (auto i = a.subkeys.begin(), j = b.subkeys.begin(); i != a.subkeys.end(); ++i, ++j)
    if (i->first != j->first || !SameKey(i->second, j->second)) return false;
  return true;
}

// Counts overlapping matches as well, since the search resumes one byte further. A count that is
// too high is harmless here: the caller uses it as an upper limit.
std::size_t CountInText(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
}  // namespace

namespace kiv::registry_detail {
KIV_PLATFORM_API bool ParseRegistryText(std::string_view text, std::string* why) {
  Tree t;
  std::string w;
  const bool ok = ParseTree(text, &t, &w);
  if (why) *why = w;
  if (ok) {
    const std::string again = SerializeTree(t);
    Tree t2;
    // Reads our own output back and serializes it again. Equal text alone could hide a loss that
    // both passes share, so the trees are compared as well.
    bool same = ParseTree(again, &t2, &w) && SerializeTree(t2) == again;
    for (int r = 0; same && r < kRootCount; ++r) same = SameKey(t.roots[r], t2.roots[r]);
    std::size_t replaced = 0, stated = CountInText(text, "\xEF\xBF\xBD");
    // An escape may use either case for each digit, hence the sixteen spellings. Matches outside
    // an escape are counted too, which only raises the limit.
    for (const char* esc : {"FFFD", "FFFd", "FFfD", "FFfd", "FfFD", "FfFd", "FffD", "Fffd", "fFFD", "fFFd", "fFfD",
                            "fFfd", "ffFD", "ffFd", "fffD", "fffd"})
      stated += CountInText(text, esc);
    for (int r = 0; r < kRootCount; ++r) replaced += CountReplacements(t.roots[r]);
    if (!same || replaced > stated) {
      if (why) *why = !same ? "round trip mismatch" : "a character was replaced on reading";
      // Stops the process, so that a fuzzer records the input as a crash; a file that merely fails
      // to parse returns false instead.
      std::abort();
    }
  }
  return ok;
}
}  // namespace kiv::registry_detail

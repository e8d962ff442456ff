// Saved configurations: files, the memory stream and the property bag file.
#include "container/persist.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "container/text.h"
#include "container/values.h"

namespace kivcontainer {

// ---- the stream ----------------------------------------------------------------
ComPtr<MemoryStream> MemoryStream::Create(std::string bytes) {
  ComPtr<MemoryStream> p;
  p.attach(new MemoryStream(std::move(bytes)));
  return p;
}

// The caller receives its own reference and has to release it. For an interface not listed, *ppv
// is set to null.
HRESULT MemoryStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Reading at the end succeeds with a count of zero, so callers detect the end by *pcbRead and not
// by the result. With 10 bytes, position 8 and cb 5, left is 2, two bytes are copied and the
// position becomes 10.
HRESULT MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (!pv && cb) return E_POINTER;
  // Seek and a shrinking SetSize can leave the position beyond the last byte. Without the
  // comparison the unsigned subtraction would wrap to a huge count.
  const std::size_t left = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
  const std::size_t n = std::min<std::size_t>(cb, left);
  if (n) std::memcpy(pv, bytes_.data() + pos_, n);
  pos_ += n;
  if (pcbRead) *pcbRead = ULONG(n);
  return S_OK;
}

HRESULT MemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (!pv && cb) return E_POINTER;
  // Cleared before the size and memory checks, so a write they refuse reports zero bytes. There
  // are no partial writes: either all cb bytes go in or none.
  if (pcbWritten) *pcbWritten = 0;
  if (pos_ + cb > kMaxFileSize) return STG_E_MEDIUMFULL;
  try {
    // The buffer only grows here, so overwriting in the middle keeps the tail. A position past the
    // end leaves a gap that resize fills with zeros: with 4 bytes, position 10 and cb 2, the size
    // becomes 12 and bytes 4 to 9 are zero.
    if (bytes_.size() < pos_ + cb) bytes_.resize(pos_ + cb);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (cb) std::memcpy(bytes_.data() + pos_, pv, cb);
  pos_ += cb;
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newpos) {
  std::int64_t base = 0;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = std::int64_t(pos_); break;
    case STREAM_SEEK_END: base = std::int64_t(bytes_.size()); break;
    default: return E_INVALIDARG;
  }
  const std::int64_t limit = std::int64_t(kMaxFileSize);
  // The move is bounded before it is added to base, so a huge offset cannot overflow the signed
  // sum.
  if (move.QuadPart > limit || move.QuadPart < -limit) return E_INVALIDARG;
  const std::int64_t target = base + move.QuadPart;
  // A target beyond the last byte is allowed up to the limit, and the buffer does not grow until
  // something is written. A refused seek leaves the position unchanged.
  if (target < 0 || target > limit) return E_INVALIDARG;
  pos_ = std::size_t(target);
  if (newpos) newpos->QuadPart = std::uint64_t(target);
  return S_OK;
}

// The position is not moved, even when the new size ends before it. Growth adds zero bytes.
HRESULT MemoryStream::SetSize(ULARGE_INTEGER size) {
  if (size.QuadPart > kMaxFileSize) return STG_E_MEDIUMFULL;
  try {
    bytes_.resize(std::size_t(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- the property bag -------------------------------------------------------------
namespace {

// The bag's text of a value, as docs/kivhost.md describes it: integers decimal,
// doubles shortest, strings as they are.
HRESULT ValueText(const VARIANT& v, std::u16string* out) {
  auto dec = [&](long long n) { *out = ToUtf16(std::to_string(n)); };
  switch (v.vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    case VT_BSTR:
      *out = v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
      return S_OK;
    case VT_I1: dec(v.cVal); return S_OK;
    case VT_UI1: dec(v.bVal); return S_OK;
    case VT_I2: dec(v.iVal); return S_OK;
    case VT_UI2: dec(v.uiVal); return S_OK;
    case VT_I4: dec(v.lVal); return S_OK;
    case VT_INT: dec(v.intVal); return S_OK;
    case VT_UI4: dec(v.ulVal); return S_OK;
    case VT_UINT: dec(v.uintVal); return S_OK;
    case VT_I8: dec(v.llVal); return S_OK;
    // Kept apart from dec, whose signed parameter would turn values above the signed 64-bit
    // maximum negative.
    case VT_UI8: *out = ToUtf16(std::to_string(v.ullVal)); return S_OK;
    // Written as its number, so VARIANT_TRUE is stored as -1 and not as a word.
    case VT_BOOL: dec(v.boolVal); return S_OK;
    case VT_R4: *out = ToUtf16(FormatDoubleShortest(double(v.fltVal))); return S_OK;
    case VT_R8: *out = ToUtf16(FormatDoubleShortest(v.dblVal)); return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Folds only the letters A to Z; other characters, accented letters included, must match exactly.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The signature has to fill the whole first line after an optional UTF-8 byte order mark. A line
// that merely begins with it, such as one with " 2" appended, is refused.
bool LooksLikeBag(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.substr(0, kBagSignature.size()) != kBagSignature) return false;
  const std::string_view rest = bytes.substr(kBagSignature.size());
  return rest.empty() || rest[0] == '\n' || rest.substr(0, 2) == "\r\n";
}

ComPtr<PropertyBagFile> PropertyBagFile::Create() {
  ComPtr<PropertyBagFile> p;
  p.attach(new PropertyBagFile());
  return p;
}

bool PropertyBagFile::Parse(std::string_view bytes, std::string* error) {
  // Old entries go first and each failure path leaves the list empty, so a caller never sees half
  // a file or a mix of two.
  entries_.clear();
  if (!LooksLikeBag(bytes)) {
    *error = "line 1: not a property bag (expected \"" + std::string(kBagSignature) + "\")";
    return false;
  }
  // LooksLikeBag dropped the mark from its own copy of the view only, so it is dropped here again.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::size_t pos = bytes.find('\n');
  int line_no = 1;
  // pos is the newline before the next line. Requiring a byte after it keeps a final newline from
  // counting as an empty line, while a last line without a newline is still read.
  while (pos != std::string_view::npos && pos + 1 < bytes.size()) {
    const std::size_t start = pos + 1;
    pos = bytes.find('\n', start);
    std::string_view line =
        bytes.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    ++line_no;
    // A raw carriage return only comes from a CRLF line end: values escape theirs.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at the first '=', so "a=b=c" gives the name a and the value b=c. An empty value is
    // accepted, but an empty name or a blank line is an error.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      *error = "line " + std::to_string(line_no) + ": expected Name=value";
      entries_.clear();
      return false;
    }
    std::u16string name, value;
    // Unescaping follows the split, so an escaped character cannot be mistaken for the separator.
    if (!BagUnescape(line.substr(0, eq), &name) || !BagUnescape(line.substr(eq + 1), &value)) {
      *error = "line " + std::to_string(line_no) + ": unknown escape (only \\\\ \\n \\r \\t \\uXXXX)";
      entries_.clear();
      return false;
    }
    // The name ends at the first '=', so one that holds '=' (as \u003D)
    // could not be written back; Write refuses such names as well.
    if (name.find(u'=') != std::u16string::npos) {
      *error = "line " + std::to_string(line_no) + ": a name cannot hold \"=\"";
      entries_.clear();
      return false;
    }
    // A name given twice: the later line holds.
    if (auto* e = Find(name))
      e->second = std::move(value);
    else
      entries_.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

// Writes the signature line and then one line per entry in list order, the form Parse takes.
// Escaping keeps line breaks inside a value from ending its line.
std::string PropertyBagFile::Serialize() const {
  std::string out(kBagSignature);
  out += '\n';
  for (const auto& [name, value] : entries_) {
    out += BagEscape(name);
    out += '=';
    out += BagEscape(value);
    out += '\n';
  }
  return out;
}

// The pointer goes into the vector, so it holds only until an entry is added or removed.
std::pair<std::u16string, std::u16string>* PropertyBagFile::Find(std::u16string_view name) {
  for (auto& e : entries_)
    if (EqualNoCase(e.first, name)) return &e;
  return nullptr;
}

const std::u16string* PropertyBagFile::Value(std::u16string_view name) const {
  for (const auto& e : entries_)
    if (EqualNoCase(e.first, name)) return &e.second;
  return nullptr;
}

// A replaced entry keeps its place and the spelling of its first name: setting "WIDTH" over
// "Width" changes only the text.
void PropertyBagFile::Set(std::u16string_view name, std::u16string_view text) {
  if (auto* e = Find(name))
    e->second = text;
  else
    entries_.emplace_back(name, text);
}

bool PropertyBagFile::Remove(std::u16string_view name) {
  return std::erase_if(entries_, [&](const auto& e) { return EqualNoCase(e.first, name); }) > 0;
}

std::vector<std::u16string> PropertyBagFile::Names() const {
  std::vector<std::u16string> out;
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

HRESULT PropertyBagFile::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
    *ppv = static_cast<IPropertyBag*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT PropertyBagFile::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) {
  if (!pszPropName || !pVar) return E_POINTER;
  // Recorded before the lookup, so it also names an entry that the bag turns out not to have.
  last_read_ = pszPropName;
  const auto* e = Find(std::u16string_view(pszPropName));
  if (!e) return E_INVALIDARG;  // the entry is not in the bag
  // Every entry goes to the control as text; the platform converts it to
  // the type the control asks for.
  BSTR b = SysAllocStringLen(e->second.data(), UINT(e->second.size()));
  if (!b) return E_OUTOFMEMORY;
  // The previous contents of *pVar are overwritten without being released, and its incoming type
  // is ignored. The caller owns the new string and frees it.
  pVar->vt = VT_BSTR;
  pVar->bstrVal = b;
  return S_OK;
}

HRESULT PropertyBagFile::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
  if (!pszPropName || !pVar) return E_POINTER;
  std::u16string name(pszPropName);
  // An empty name would produce a line starting with '=', which Parse rejects.
  if (name.empty() || name.find(u'=') != std::u16string::npos) return E_INVALIDARG;
  std::u16string text;
  // Conversion comes before Set, so a value with no text form leaves the bag unchanged.
  KIV_RETURN_IF_FAILED(ValueText(*pVar, &text));
  Set(name, text);
  return S_OK;
}

}  // namespace kivcontainer

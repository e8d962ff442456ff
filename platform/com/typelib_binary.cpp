// The type library's data model: validation and the compact binary form
// (writer and a bounds-checked parser that fails cleanly on any input).
#include <cstring>
#include <set>

#include "platform/com/typelib.h"
#include "platform/com/typelib_p.h"

namespace {

// The eight bytes are compared as a block, ending in 1 and 0; the body length follows them, so the
// body starts at offset 12.
constexpr char kSignature[8] = {'K', 'I', 'V', 'T', 'L', 'B', 1, 0};
// Applied on both sides: the writer gives an empty result for a longer body and the parser refuses
// a longer declared length.
constexpr std::size_t kMaxBody = 64u << 20;  // 64 MiB: far beyond any real library
constexpr std::uint32_t kMaxCount = 65535;

// Lowers A to Z and leaves other characters as they are, giving the key for duplicate checks:
// "Caption" and "caption" fold to the same key and clash. The stored spelling is not changed.
std::u16string Fold(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Matches whole values, so a type combined with a modifier bit such as VT_BYREF falls to the
// default and is refused. VT_VOID passes just where the caller allows it, for a method's return
// type.
bool KnownVt(VARTYPE vt, bool allow_void) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH:
    case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_HRESULT: case VT_USERDEFINED:
      return true;
    case VT_VOID:
      return allow_void;
    default:
      return false;
  }
}

// Keeps vt and user_type consistent: a VT_USERDEFINED type must carry a name that UserTypeAlias
// knows, and any other type must carry none. On failure it writes a message starting with where
// through why, which must not be null.
bool CheckType(const TypeRef& t, bool allow_void, std::string* why, const std::string& where) {
  if (!KnownVt(t.vt, allow_void)) {
    *why = where + ": unsupported type " + std::to_string(t.vt);
    return false;
  }
  if (t.vt == VT_USERDEFINED) {
    if (kiv::typelib_detail::UserTypeAlias(t.user_type) == VT_EMPTY) {
      *why = where + ": unknown user-defined type \"" + Utf16ToUtf8(t.user_type) + "\"";
      return false;
    }
  } else if (!t.user_type.empty()) {
    *why = where + ": a user type name needs VT_USERDEFINED";
    return false;
  }
  return true;
}

}  // namespace

namespace kiv::typelib_detail {
// The comparison is exact and case-sensitive, so "ole_color" is not found. VT_EMPTY can stand for
// "unknown" because no entry of the table maps to it.
VARTYPE UserTypeAlias(const std::u16string& name) {
  static const struct {
    const char16_t* name;
    VARTYPE vt;
  } kAliases[] = {
      {u"OLE_COLOR", VT_UI4},         {u"OLE_HANDLE", VT_I4},         {u"OLE_XPOS_PIXELS", VT_I4},
      {u"OLE_YPOS_PIXELS", VT_I4},    {u"OLE_XSIZE_PIXELS", VT_I4},   {u"OLE_YSIZE_PIXELS", VT_I4},
      {u"OLE_OPTEXCLUSIVE", VT_BOOL}, {u"OLE_CANCELBOOL", VT_BOOL},   {u"OLE_ENABLEDEFAULTBOOL", VT_BOOL},
  };
  for (const auto& a : kAliases)
    if (name == a.name) return a.vt;
  return VT_EMPTY;
}
}  // namespace kiv::typelib_detail

HRESULT ValidateTypeLibDesc(const TypeLibDesc& d, std::string* why_out) {
  std::string scratch;
  // With a scratch string behind a null why_out, the checks below can write their message
  // unconditionally.
  std::string* why = why_out ? why_out : &scratch;
  // The assignment binds tighter than the comma, so the message is stored first and the value
  // returned is E_INVALIDARG. The checks below use the same form.
  if (d.name.empty()) return *why = "library without a name", E_INVALIDARG;
  if (d.types.size() > kMaxCount) return *why = "too many types", E_INVALIDARG;
  std::set<std::u16string> names;
  std::set<std::vector<std::uint8_t>> guids;
  // The raw bytes serve as a set key, so GUID itself needs no ordering. Just equality matters
  // here, not how the keys sort.
  auto guid_key = [](const GUID& g) {
    std::vector<std::uint8_t> k(sizeof(GUID));
    std::memcpy(k.data(), &g, sizeof(GUID));
    return k;
  };
  for (const auto& t : d.types) {
    const std::string tn = Utf16ToUtf8(t.name);
    if (t.name.empty()) return *why = "type without a name", E_INVALIDARG;
    // insert reports false in second when the folded key is already present, so one call both
    // tests and records the name.
    if (!names.insert(Fold(t.name)).second) return *why = "duplicate type name " + tn, E_INVALIDARG;
    if (t.guid == GUID_NULL) return *why = tn + ": null GUID", E_INVALIDARG;
    if (!guids.insert(guid_key(t.guid)).second) return *why = tn + ": duplicate GUID", E_INVALIDARG;
    if (t.members.size() > kMaxCount || t.impl_types.size() > kMaxCount) return *why = tn + ": too many entries", E_INVALIDARG;
    if (t.kind == TKIND_DISPATCH) {
      if (!t.impl_types.empty()) return *why = tn + ": a dispinterface implements nothing", E_INVALIDARG;
      std::set<std::u16string> member_names;
      std::set<DISPID> ids;
      for (const auto& m : t.members) {
        const std::string where = tn + "." + Utf16ToUtf8(m.name);
        if (m.name.empty()) return *why = tn + ": member without a name", E_INVALIDARG;
        if (!member_names.insert(Fold(m.name)).second) return *why = where + ": duplicate member name", E_INVALIDARG;
        // A DISPID identifies one member within its interface; the set is created anew for each
        // type, so two interfaces may use the same number.
        if (!ids.insert(m.dispid).second) return *why = where + ": duplicate DISPID", E_INVALIDARG;
        // An enum can hold a value outside its enumerators after a cast, so the kind is tested
        // before the branch below treats everything but Property as a method.
        if (m.kind != MemberKind::Property && m.kind != MemberKind::Method) return *why = where + ": bad kind", E_INVALIDARG;
        if (m.params.size() > 255) return *why = where + ": too many parameters", E_INVALIDARG;
        if (m.kind == MemberKind::Property) {
          if (m.read_only && m.write_only) return *why = where + ": both read-only and write-only", E_INVALIDARG;
          if (!m.params.empty()) return *why = where + ": a property takes no parameters", E_INVALIDARG;
          if (!CheckType(m.type, false, why, where)) return E_INVALIDARG;
        } else {
          if (m.read_only || m.write_only) return *why = where + ": a method is not read- or write-only", E_INVALIDARG;
          // A method may return VT_VOID; its parameters, checked below, may not have that type.
          if (!CheckType(m.type, true, why, where)) return E_INVALIDARG;
          std::set<std::u16string> pnames;
          for (const auto& p : m.params) {
            if (p.name.empty()) return *why = where + ": parameter without a name", E_INVALIDARG;
            if (!pnames.insert(Fold(p.name)).second) return *why = where + ": duplicate parameter", E_INVALIDARG;
            if (!CheckType(p.type, false, why, where + "(" + Utf16ToUtf8(p.name) + ")")) return E_INVALIDARG;
          }
        }
      }
    } else if (t.kind == TKIND_COCLASS) {
      if (!t.members.empty()) return *why = tn + ": a coclass has no members", E_INVALIDARG;
      for (const auto& impl : t.impl_types) {
        bool found = false;
        // Searches the whole list, so a coclass may be declared before the interfaces it names.
        // The kind test keeps a coclass from naming another coclass.
        for (const auto& other : d.types)
          if (other.kind == TKIND_DISPATCH && other.guid == impl.iid) found = true;
        if (!found)
          return *why = tn + ": implements " + Utf16ToUtf8(GuidToString(impl.iid)) + ", not a dispinterface of the library",
                 E_INVALIDARG;
      }
    } else {
      return *why = tn + ": only dispinterfaces and coclasses are supported", E_INVALIDARG;
    }
  }
  // Drops any text the caller's string held before, so an empty message goes with S_OK.
  why->clear();
  return S_OK;
}

// ---- writer -----------------------------------------------------------------------
namespace {
// Appends values to a byte string in little-endian order by shifting, so the result does not
// depend on the host's byte order or on structure padding. Parser has a matching reader for each
// of these calls.
class Writer {
 public:
  void u8(std::uint8_t v) { s_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
  }
  void u32(std::uint32_t v) {
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int k = 0; k < 4; ++k) u8((v >> (8 * k)) & 0xFF);
  }
  void str(const std::u16string& v) {
    // The prefix counts UTF-16 units, not bytes: "AB" is stored as 02 00 00 00 41 00 42 00, and an
    // empty string still takes four bytes.
    u32(static_cast<std::uint32_t>(v.size()));
    for (char16_t c : v) u16(c);
  }
  void guid(const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    for (auto b : g.Data4) u8(b);
  }
  void type(const TypeRef& t) {
    // Both parts are written even when user_type is empty, so a type takes at least 2 + 4 = 6
    // bytes. The minimum sizes in ParseTypeLib count on this.
    u16(t.vt);
    str(t.user_type);
  }
  std::string& out() { return s_; }

 private:
  std::string s_;
};
}  // namespace

// The order of the writes is the format: ParseTypeLib reads the fields in the same sequence with
// no tags between them, so a field added or moved here must change there too, along with the
// minimum sizes it passes to count.
std::string SerializeTypeLib(const TypeLibDesc& d) {
  if (FAILED(ValidateTypeLibDesc(d))) return {};
  Writer w;
  w.str(d.name);
  w.guid(d.libid);
  w.u16(d.major);
  w.u16(d.minor);
  w.u32(d.lcid);
  w.u16(d.flags);
  w.str(d.help_string);
  w.str(d.help_file);
  w.u32(d.help_context);
  // Validation has already limited this count to 65535, so the cast loses nothing; the same holds
  // for the member and interface counts below.
  w.u32(static_cast<std::uint32_t>(d.types.size()));
  for (const auto& t : d.types) {
    w.u8(static_cast<std::uint8_t>(t.kind));
    w.str(t.name);
    w.guid(t.guid);
    w.str(t.help_string);
    w.u32(t.help_context);
    w.u16(t.flags);
    w.u32(static_cast<std::uint32_t>(t.members.size()));
    for (const auto& m : t.members) {
      w.u8(static_cast<std::uint8_t>(m.kind));
      w.str(m.name);
      // A negative DISPID travels as its unsigned bit pattern: -1 becomes FF FF FF FF, and the
      // parser casts it back.
      w.u32(static_cast<std::uint32_t>(m.dispid));
      w.type(m.type);
      // Bit 0 is read-only and bit 1 write-only; validation above rules out both together.
      w.u8(static_cast<std::uint8_t>((m.read_only ? 1 : 0) | (m.write_only ? 2 : 0)));
      w.str(m.help_string);
      w.u16(m.flags);
      w.u32(static_cast<std::uint32_t>(m.params.size()));
      for (const auto& p : m.params) {
        w.str(p.name);
        w.type(p.type);
      }
    }
    w.u32(static_cast<std::uint32_t>(t.impl_types.size()));
    for (const auto& i : t.impl_types) {
      w.guid(i.iid);
      w.u32(static_cast<std::uint32_t>(i.flags));
    }
  }
  std::string body = std::move(w.out());
  // Tested before the size is narrowed to 32 bits for the header.
  if (body.size() > kMaxBody) return {};
  std::string out(kSignature, sizeof kSignature);
  Writer len;
  len.u32(static_cast<std::uint32_t>(body.size()));
  out += len.out();
  out += body;
  return out;
}

// ---- parser -----------------------------------------------------------------------------
namespace {
// Reads from a borrowed buffer that must outlive the parser. Failure is sticky: once ok_ is false,
// the number readers return 0 and strings come back empty without advancing, so a caller can read
// a whole record and test ok() afterwards.
class Parser {
 public:
  Parser(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  // Cannot wrap below zero, since pos_ advances just after need() has confirmed the bytes are
  // there.
  std::size_t left() const { return n_ - pos_; }
  std::uint8_t u8() {
    if (!need(1)) return 0;
    return p_[pos_++];
  }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    const std::uint16_t v = static_cast<std::uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    // Goes from the highest byte down, so the first byte in the buffer ends up lowest.
    for (int k = 3; k >= 0; --k) v = (v << 8) | p_[pos_ + k];
    pos_ += 4;
    return v;
  }
  std::u16string str() {
    const std::uint32_t n = u32();
    // Checked before the string is allocated, so a false length cannot request a huge block.
    // Dividing what is left avoids the overflow that doubling n could cause: with 10 bytes left,
    // any n above 5 fails.
    if (!ok_ || n > left() / 2) return fail(), std::u16string();
    std::u16string s(n, u'\0');
    for (auto& c : s) c = u16();
    return s;
  }
  GUID guid() {
    GUID g{};
    g.Data1 = u32();
    g.Data2 = u16();
    g.Data3 = u16();
    for (auto& b : g.Data4) b = u8();
    return g;
  }
  TypeRef type() {
    TypeRef t;
    t.vt = u16();
    t.user_type = str();
    return t;
  }
  // A count of items that each take at least min_size bytes.
  std::uint32_t count(std::size_t min_size) {
    const std::uint32_t n = u32();
    // Refuses a count that the remaining bytes could not hold even at the smallest item size: with
    // 100 bytes left and min_size 20, 6 fails and 5 passes. min_size must not be zero.
    if (!ok_ || n > kMaxCount || n > left() / min_size) return fail(), 0;
    return n;
  }
  void fail() { ok_ = false; }

 private:
  bool need(std::size_t k) {
    // Comparing with what is left, not adding k to pos_, keeps the test free of overflow.
    if (!ok_ || left() < k) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const unsigned char* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};
}  // namespace

// Fills a local description and moves it to out at the very end, so a failed parse leaves the
// caller's object untouched. With a null out the data is still checked in full.
HRESULT ParseTypeLib(const void* data, std::size_t size, TypeLibDesc* out) {
  // Guarantees the 12 header bytes that the next two steps read directly, without the parser's own
  // checks.
  if (!data || size < sizeof kSignature + 4) return TYPE_E_CANTLOADLIBRARY;
  const auto* p = static_cast<const unsigned char*>(data);
  if (std::memcmp(p, kSignature, sizeof kSignature) != 0) return TYPE_E_CANTLOADLIBRARY;
  const std::uint32_t body_len =
      static_cast<std::uint32_t>(p[8] | (p[9] << 8) | (p[10] << 16) | (std::uint32_t(p[11]) << 24));
  // The length must match exactly, which turns away both truncated data and bytes after the body.
  if (body_len > kMaxBody || body_len != size - 12) return TYPE_E_CANTLOADLIBRARY;
  Parser r(p + 12, body_len);
  TypeLibDesc d;
  d.name = r.str();
  d.libid = r.guid();
  d.major = r.u16();
  d.minor = r.u16();
  d.lcid = r.u32();
  d.flags = r.u16();
  d.help_string = r.str();
  d.help_file = r.str();
  d.help_context = r.u32();
  // Smallest type, with empty strings and lists: kind 1, name count 4, GUID 16, help string count
  // 4, help context 4, flags 2, member count 4, interface count 4, together 39 bytes.
  const std::uint32_t ntypes = r.count(1 + 4 + 16 + 4 + 4 + 2 + 4 + 4);
  for (std::uint32_t k = 0; k < ntypes && r.ok(); ++k) {
    TypeInfoDesc t;
    // Not range-checked here; the validation at the end refuses kinds other than dispinterface and
    // coclass.
    t.kind = static_cast<TYPEKIND>(r.u8());
    t.name = r.str();
    t.guid = r.guid();
    t.help_string = r.str();
    t.help_context = r.u32();
    t.flags = r.u16();
    // Smallest member is 26 bytes: kind, name count, DISPID, the type's two parts, access bits,
    // help string count, flags and parameter count.
    const std::uint32_t nmembers = r.count(1 + 4 + 4 + 2 + 4 + 1 + 4 + 2 + 4);
    for (std::uint32_t j = 0; j < nmembers && r.ok(); ++j) {
      MemberInfo m;
      const std::uint8_t kind = r.u8();
      if (kind > 1) r.fail();
      m.kind = static_cast<MemberKind>(kind);
      m.name = r.str();
      m.dispid = static_cast<DISPID>(r.u32());
      m.type = r.type();
      const std::uint8_t bits = r.u8();
      // Values above 3 have bits the format does not define. The value 3 passes here and is
      // refused by validation, which does not accept both marks on one member.
      if (bits > 3) r.fail();
      m.read_only = bits & 1;
      m.write_only = bits & 2;
      m.help_string = r.str();
      m.flags = r.u16();
      // Smallest parameter is 10 bytes: an empty name's count, the VT_ value and an empty type
      // name's count.
      const std::uint32_t nparams = r.count(4 + 2 + 4);
      for (std::uint32_t q = 0; q < nparams && r.ok(); ++q) {
        ParamInfo pi;
        pi.name = r.str();
        pi.type = r.type();
        m.params.push_back(std::move(pi));
      }
      t.members.push_back(std::move(m));
    }
    const std::uint32_t nimpl = r.count(16 + 4);
    for (std::uint32_t j = 0; j < nimpl && r.ok(); ++j) {
      ImplTypeInfo i;
      i.iid = r.guid();
      i.flags = static_cast<INT>(r.u32());
      t.impl_types.push_back(i);
    }
    d.types.push_back(std::move(t));
  }
  // The one place where failures from the reads above are turned into a result. Leftover bytes
  // inside the body also fail, even when the fields before them were readable.
  if (!r.ok() || r.left() != 0) return TYPE_E_CANTLOADLIBRARY;
  // Well-formed bytes can still describe an inconsistent library, such as one with duplicate
  // DISPIDs, so a parsed description meets the same rules as one being written.
  if (FAILED(ValidateTypeLibDesc(d))) return TYPE_E_CANTLOADLIBRARY;
  if (out) *out = std::move(d);
  return S_OK;
}

// Property exchange over a property bag, a stream, the reset mode and a
// memory snapshot, and the PX_ functions on top.
#include "platform/framework/propexchange.h"

#include <cstring>
#include <bit>

namespace {

// The field behind an entry, by its VARTYPE.
struct FieldRef {
  VARTYPE vt;
  void* p;
};

// The pointers carry no type of their own, so vt must name what both really point at: VT_BSTR
// means a CString, not a BSTR, and VT_BOOL a BOOL, not a VARIANT_BOOL. A type outside these six
// throws before anything is written.
void CopyField(VARTYPE vt, void* dst, const void* src) {
  switch (vt) {
    case VT_BSTR: *static_cast<CString*>(dst) = *static_cast<const CString*>(src); break;
    case VT_I2: *static_cast<SHORT*>(dst) = *static_cast<const SHORT*>(src); break;
    case VT_I4: *static_cast<LONG*>(dst) = *static_cast<const LONG*>(src); break;
    case VT_UI4: *static_cast<OLE_COLOR*>(dst) = *static_cast<const OLE_COLOR*>(src); break;
    case VT_BOOL: *static_cast<BOOL*>(dst) = *static_cast<const BOOL*>(src); break;
    case VT_R8: *static_cast<double*>(dst) = *static_cast<const double*>(src); break;
    default: AfxThrowArchiveException(CArchiveException::badData, E_INVALIDARG);
  }
}

// ---- property bag ------------------------------------------------------------------------

class BagExchange final : public CPropExchange {
 public:
  BagExchange(IPropertyBag* bag, bool loading) : CPropExchange(loading ? Mode::Load : Mode::Save), bag_(bag) {}

  void ExchangeProp(LPCOLESTR name, VARTYPE vt, void* field, const void* def) override {
    if (mode_ == Mode::Load)
      Read(name, vt, field, def);
    else
      Write(name, vt, field);
  }

 private:
  // Clears the VARIANT on every way out, so a string held in it is also freed when a later step
  // throws.
  struct VariantHolder {
    VARIANT v;
    VariantHolder() { VariantInit(&v); }
    ~VariantHolder() { VariantClear(&v); }
  };

  // Leaves the field untouched until a conversion has succeeded, so a damaged entry throws with
  // the old value still in place.
  void Read(LPCOLESTR name, VARTYPE vt, void* field, const void* def) {
    VariantHolder got;
    const HRESULT hr = bag_->Read(name, &got.v, nullptr);
    // Any failing read counts as a missing entry, not as an error. The field then takes the
    // default, or keeps its present value when there is none.
    if (FAILED(hr) || got.v.vt == VT_EMPTY) {  // missing entry
      if (def) CopyField(vt, field, def);
      return;
    }
    // The conversion goes into a second VARIANT so that the value as read is still there for
    // another attempt.
    VariantHolder c;
    HRESULT conv = VariantChangeType(&c.v, &got.v, 0, vt);
    // Example: the colour 0x80000005 stored as the VT_I4 value -2147483643 is negative and does
    // not convert to VT_UI4. Read as VT_I4 and cast, the same 32 bits give 0x80000005 again. If
    // this attempt fails too, the error of the first conversion is the one thrown below.
    if (vt == VT_UI4 && FAILED(conv)) {
      // A colour written as a signed 32-bit value.
      VariantClear(&c.v);
      if (SUCCEEDED(VariantChangeType(&c.v, &got.v, 0, VT_I4))) {
        *static_cast<OLE_COLOR*>(field) = OLE_COLOR(c.v.lVal);
        return;
      }
    }
    if (FAILED(conv)) AfxThrowArchiveException(CArchiveException::badData, conv);
    switch (vt) {
      case VT_BSTR: *static_cast<CString*>(field) = CString::FromBSTR(c.v.bstrVal); break;
      case VT_I2: *static_cast<SHORT*>(field) = c.v.iVal; break;
      case VT_I4: *static_cast<LONG*>(field) = c.v.lVal; break;
      case VT_UI4: *static_cast<OLE_COLOR*>(field) = c.v.ulVal; break;
      // VARIANT_TRUE is -1; the field gets plain TRUE (1).
      case VT_BOOL: *static_cast<BOOL*>(field) = c.v.boolVal ? TRUE : FALSE; break;
      case VT_R8: *static_cast<double*>(field) = c.v.dblVal; break;
      default: AfxThrowArchiveException(CArchiveException::badData, E_INVALIDARG);
    }
  }

  void Write(LPCOLESTR name, VARTYPE vt, void* field) {
    VariantHolder h;
    VARIANT& v = h.v;
    switch (vt) {
      case VT_BSTR:
        v.bstrVal = static_cast<CString*>(field)->AllocSysString();
        // AllocSysString reports a lack of memory as null. Without this check the null would go
        // out as a VT_BSTR, which reads as an empty string.
        if (!v.bstrVal) AfxThrowArchiveException(CArchiveException::writeFault, E_OUTOFMEMORY);
        break;
      case VT_I2: v.iVal = *static_cast<SHORT*>(field); break;
      case VT_I4: v.lVal = *static_cast<LONG*>(field); break;
      case VT_UI4: v.ulVal = *static_cast<OLE_COLOR*>(field); break;
      case VT_BOOL: v.boolVal = *static_cast<BOOL*>(field) ? VARIANT_TRUE : VARIANT_FALSE; break;
      case VT_R8: v.dblVal = *static_cast<double*>(field); break;
      default: AfxThrowArchiveException(CArchiveException::badData, E_INVALIDARG);
    }
    // The type is set only after the value is in place. Until then the holder is VT_EMPTY and its
    // cleanup does nothing; from here on it owns the string and frees it after the bag's Write.
    v.vt = vt;
    const HRESULT hr = bag_->Write(name, &v);
    // Unlike a failed read, a failed write always throws, since the entry would otherwise be lost
    // unnoticed.
    if (FAILED(hr)) AfxThrowArchiveException(CArchiveException::writeFault, hr);
  }

  // Held without a reference; the caller keeps the bag alive as long as the exchange.
  IPropertyBag* bag_;
};

// ---- stream ------------------------------------------------------------------------------------

class StreamExchange final : public CPropExchange {
 public:
  // Construction already moves the stream by the eight signature bytes and may throw, so the
  // entries start right after the signature in both directions.
  StreamExchange(ISequentialStream* stream, bool loading)
      : CPropExchange(loading ? Mode::Load : Mode::Save), stream_(stream) {
    if (loading) {
      char sig[8];
      ReadBytes(sig, sizeof sig);
      if (std::memcmp(sig, kStreamSignature, sizeof sig) != 0)
        AfxThrowArchiveException(CArchiveException::badSignature, STG_E_INVALIDHEADER);
    } else {
      WriteBytes(kStreamSignature, 8);
    }
  }

  // Names and defaults are ignored, and no type is stored: an entry is known only by its position.
  // Loading must therefore ask for the same types in the same order as saving did, or every later
  // entry is read from the wrong bytes.
  void ExchangeProp(LPCOLESTR, VARTYPE vt, void* field, const void*) override {
    if (mode_ == Mode::Load)
      Read(vt, field);
    else
      Write(vt, field);
  }

 private:
  // A stream may deliver fewer bytes than asked for while still succeeding, so this goes on until
  // cb bytes are in. A successful read of zero bytes means the data has ended.
  void ReadBytes(void* p, ULONG cb) {
    auto* out = static_cast<unsigned char*>(p);
    ULONG done = 0;
    while (done < cb) {
      ULONG got = 0;
      const HRESULT hr = stream_->Read(out + done, cb - done, &got);
      if (FAILED(hr)) AfxThrowArchiveException(CArchiveException::readFault, hr);
      if (got == 0) AfxThrowArchiveException(CArchiveException::endOfFile, STG_E_READFAULT);
      done += got;
    }
  }
  // Makes a single attempt; a short write is a failure here, not something to continue.
  void WriteBytes(const void* p, ULONG cb) {
    ULONG written = 0;
    const HRESULT hr = stream_->Write(p, cb, &written);
    if (FAILED(hr)) AfxThrowArchiveException(CArchiveException::writeFault, hr);
    if (written != cb) AfxThrowArchiveException(CArchiveException::writeFault, STG_E_WRITEFAULT);
  }
  // Builds the value from single bytes, lowest first, so the format does not depend on the
  // machine's byte order. The bytes 05 00 00 80 give 0x80000005.
  template <class U>
  U ReadLe() {
    unsigned char b[sizeof(U)];
    ReadBytes(b, sizeof b);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= std::uint64_t(b[i]) << (8 * i);
    return U(v);
  }
  template <class U>
  void WriteLe(U value) {
    unsigned char b[sizeof(U)];
    std::uint64_t v = std::uint64_t(value);
    for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    WriteBytes(b, sizeof b);
  }

  void Read(VARTYPE vt, void* field) {
    switch (vt) {
      case VT_BSTR: {
        const std::uint32_t n = ReadLe<std::uint32_t>();
        // Checked before the buffer is allocated, so a damaged count cannot ask for a huge string.
        if (n > kMaxStringUnits) AfxThrowArchiveException(CArchiveException::badData, HRESULT_ERROR_INVALID_DATA);
        std::u16string s(n, u'\0');
        for (std::uint32_t i = 0; i < n; ++i) s[i] = char16_t(ReadLe<std::uint16_t>());
        *static_cast<CString*>(field) = CString(std::move(s));
        break;
      }
      // Signed values travel as their unsigned bit pattern: -2 is stored as FE FF, read as 0xFFFE
      // and cast back to -2.
      case VT_I2: *static_cast<SHORT*>(field) = SHORT(ReadLe<std::uint16_t>()); break;
      case VT_I4: *static_cast<LONG*>(field) = LONG(ReadLe<std::uint32_t>()); break;
      case VT_UI4: *static_cast<OLE_COLOR*>(field) = ReadLe<std::uint32_t>(); break;
      case VT_BOOL: {
        const std::uint32_t b = ReadLe<std::uint32_t>();
        // Write stores only 0 or 1, so any other value means damaged data or a position that has
        // slipped.
        if (b > 1) AfxThrowArchiveException(CArchiveException::badData, HRESULT_ERROR_INVALID_DATA);
        *static_cast<BOOL*>(field) = BOOL(b);
        break;
      }
      // The bits are carried over unchanged, so no rounding occurs.
      case VT_R8: *static_cast<double*>(field) = std::bit_cast<double>(ReadLe<std::uint64_t>()); break;
      default: AfxThrowArchiveException(CArchiveException::badData, E_INVALIDARG);
    }
  }

  void Write(VARTYPE vt, void* field) {
    switch (vt) {
      case VT_BSTR: {
        const CString& s = *static_cast<CString*>(field);
        // The same limit as in Read, so that a string accepted here can also be loaded again.
        if (std::uint32_t(s.GetLength()) > kMaxStringUnits)
          AfxThrowArchiveException(CArchiveException::badData, HRESULT_ERROR_INVALID_DATA);
        // The count is in UTF-16 units, not bytes, and no terminator follows. "ab" becomes 02 00
        // 00 00 61 00 62 00.
        WriteLe<std::uint32_t>(std::uint32_t(s.GetLength()));
        std::string bytes;
        bytes.reserve(std::size_t(s.GetLength()) * 2);
        // Low byte first, matching the 16-bit ReadLe that Read uses for each unit. Collecting the
        // bytes lets the whole text go out in one write.
        for (char16_t c : s.view()) {
          bytes.push_back(char(c & 0xFF));
          bytes.push_back(char(c >> 8));
        }
        // An empty string consists of its zero count alone.
        if (!bytes.empty()) WriteBytes(bytes.data(), ULONG(bytes.size()));
        break;
      }
      case VT_I2: WriteLe<std::uint16_t>(std::uint16_t(*static_cast<SHORT*>(field))); break;
      case VT_I4: WriteLe<std::uint32_t>(std::uint32_t(*static_cast<LONG*>(field))); break;
      case VT_UI4: WriteLe<std::uint32_t>(*static_cast<OLE_COLOR*>(field)); break;
      case VT_BOOL: WriteLe<std::uint32_t>(*static_cast<BOOL*>(field) ? 1u : 0u); break;
      case VT_R8: WriteLe<std::uint64_t>(std::bit_cast<std::uint64_t>(*static_cast<double*>(field))); break;
      default: AfxThrowArchiveException(CArchiveException::badData, E_INVALIDARG);
    }
  }

  ISequentialStream* stream_;
};

// ---- reset -----------------------------------------------------------------------------------------

class ResetExchange final : public CPropExchange {
 public:
  ResetExchange() : CPropExchange(Mode::Reset) {}
  void ExchangeProp(LPCOLESTR, VARTYPE vt, void* field, const void* def) override {
    // A property without a default keeps its current value through a reset.
    if (def) CopyField(vt, field, def);
  }
};

}  // namespace

// ---- snapshot ---------------------------------------------------------------------------------------

struct SnapshotValue {
  // Tells which of the members below holds the value: i for the integer types and BOOL, d for
  // VT_R8, s for VT_BSTR.
  VARTYPE vt = VT_EMPTY;
  std::int64_t i = 0;
  double d = 0.0;
  CString s;
};

// Shared between the snapshot and its exchanges, so an exchange stays usable after the snapshot
// object is gone.
struct CPropSnapshot::Data {
  std::vector<SnapshotValue> values;
};

namespace {
class SnapshotExchange final : public CPropExchange {
 public:
  SnapshotExchange(std::shared_ptr<CPropSnapshot::Data> d, bool loading)
      : CPropExchange(loading ? Mode::Load : Mode::Save), d_(std::move(d)) {}

  // Works by position like the stream, but each value remembers its type, so a load that asks in a
  // different order of types, or for more values than were saved, throws.
  void ExchangeProp(LPCOLESTR, VARTYPE vt, void* field, const void*) override {
    if (mode_ == Mode::Save) {
      SnapshotValue v;
      v.vt = vt;
      switch (vt) {
        case VT_BSTR: v.s = *static_cast<CString*>(field); break;
        case VT_I2: v.i = *static_cast<SHORT*>(field); break;
        case VT_I4: v.i = *static_cast<LONG*>(field); break;
        // The 64-bit member holds the full unsigned range: 0x80000005 is kept as 2147483653 and
        // casts back exactly.
        case VT_UI4: v.i = *static_cast<OLE_COLOR*>(field); break;
        case VT_BOOL: v.i = *static_cast<BOOL*>(field); break;
        case VT_R8: v.d = *static_cast<double*>(field); break;
        default: AfxThrowArchiveException(CArchiveException::badData, E_INVALIDARG);
      }
      // Reached only for a supported type, so the list never holds a value that loading could not
      // hand out.
      d_->values.push_back(std::move(v));
      return;
    }
    if (next_ >= d_->values.size() || d_->values[next_].vt != vt)
      AfxThrowArchiveException(CArchiveException::badData, E_UNEXPECTED);
    const SnapshotValue& v = d_->values[next_++];
    switch (vt) {
      case VT_BSTR: *static_cast<CString*>(field) = v.s; break;
      case VT_I2: *static_cast<SHORT*>(field) = SHORT(v.i); break;
      case VT_I4: *static_cast<LONG*>(field) = LONG(v.i); break;
      case VT_UI4: *static_cast<OLE_COLOR*>(field) = OLE_COLOR(v.i); break;
      case VT_BOOL: *static_cast<BOOL*>(field) = BOOL(v.i); break;
      case VT_R8: *static_cast<double*>(field) = v.d; break;
      default: break;
    }
  }

 private:
  std::shared_ptr<CPropSnapshot::Data> d_;
  std::size_t next_ = 0;
};
}  // namespace

CPropSnapshot::CPropSnapshot() : data_(std::make_shared<Data>()) {}
CPropSnapshot::~CPropSnapshot() = default;
std::unique_ptr<CPropExchange> CPropSnapshot::Saver() {
  // Each new saver starts from an empty list; without this, loading would return the values of the
  // earlier save first.
  data_->values.clear();
  return std::make_unique<SnapshotExchange>(data_, false);
}
// Every loader has its own position starting at the first value, so one snapshot can be restored
// repeatedly.
std::unique_ptr<CPropExchange> CPropSnapshot::Loader() const {
  return std::make_unique<SnapshotExchange>(data_, true);
}

// ---- the exception and the base ------------------------------------------------------------------------

CArchiveException::CArchiveException(int cause, HRESULT hr) : m_cause(cause), m_hr(hr) {}

const char* CArchiveException::what() const noexcept {
  switch (m_cause) {
    case endOfFile: return "the stored configuration ends early";
    case badSignature: return "not a stored configuration of this platform";
    case badData: return "a stored entry is damaged";
    case writeFault: return "the configuration cannot be written";
    case readFault: return "the configuration cannot be read";
    default: return "persistence failure";
  }
}

void AfxThrowArchiveException(int cause, HRESULT hr) { throw CArchiveException(cause, hr); }

CPropExchange::~CPropExchange() = default;

// Saving writes the default version; loading a bag without the entry also yields it, so such data
// counts as current. Reset touches no storage. Example: with default 0x00010002 and 0x00010000
// stored, both version_ and dwVersionLoaded become 0x00010000, and the result is FALSE unless
// bConvert is set.
BOOL CPropExchange::ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) {
  LONG stored = LONG(dwVersionDefault);
  const LONG def = LONG(dwVersionDefault);
  if (mode_ != Mode::Reset) ExchangeProp(u"_Version", VT_I4, &stored, &def);
  version_ = DWORD(stored);
  dwVersionLoaded = version_;
  return version_ == dwVersionDefault || bConvert;
}

std::unique_ptr<CPropExchange> CreateBagExchange(IPropertyBag* bag, bool loading) {
  return std::make_unique<BagExchange>(bag, loading);
}
// Can throw at once, because building the exchange reads or writes the signature.
std::unique_ptr<CPropExchange> CreateStreamExchange(ISequentialStream* stream, bool loading) {
  return std::make_unique<StreamExchange>(stream, loading);
}
std::unique_ptr<CPropExchange> CreateResetExchange() { return std::make_unique<ResetExchange>(); }

// ---- PX_ -------------------------------------------------------------------------------------------------

BOOL PX_Short(CPropExchange* pPX, LPCOLESTR n, SHORT& v) { pPX->ExchangeProp(n, VT_I2, &v, nullptr); return TRUE; }
// The default is passed as the address of the parameter, which lives only for this call, so
// ExchangeProp must copy it and not keep the pointer. The overloads without a default pass null
// instead. The result is always TRUE; failures arrive as CArchiveException.
BOOL PX_Short(CPropExchange* pPX, LPCOLESTR n, SHORT& v, SHORT d) { pPX->ExchangeProp(n, VT_I2, &v, &d); return TRUE; }
BOOL PX_Long(CPropExchange* pPX, LPCOLESTR n, LONG& v) { pPX->ExchangeProp(n, VT_I4, &v, nullptr); return TRUE; }
BOOL PX_Long(CPropExchange* pPX, LPCOLESTR n, LONG& v, LONG d) { pPX->ExchangeProp(n, VT_I4, &v, &d); return TRUE; }
BOOL PX_Color(CPropExchange* pPX, LPCOLESTR n, OLE_COLOR& v) { pPX->ExchangeProp(n, VT_UI4, &v, nullptr); return TRUE; }
BOOL PX_Color(CPropExchange* pPX, LPCOLESTR n, OLE_COLOR& v, OLE_COLOR d) { pPX->ExchangeProp(n, VT_UI4, &v, &d); return TRUE; }
BOOL PX_Bool(CPropExchange* pPX, LPCOLESTR n, BOOL& v) { pPX->ExchangeProp(n, VT_BOOL, &v, nullptr); return TRUE; }
// v must be a 32-bit BOOL; the exchanges convert to VARIANT_BOOL only where a property bag needs
// it.
BOOL PX_Bool(CPropExchange* pPX, LPCOLESTR n, BOOL& v, BOOL d) { pPX->ExchangeProp(n, VT_BOOL, &v, &d); return TRUE; }
BOOL PX_Double(CPropExchange* pPX, LPCOLESTR n, double& v) { pPX->ExchangeProp(n, VT_R8, &v, nullptr); return TRUE; }
BOOL PX_Double(CPropExchange* pPX, LPCOLESTR n, double& v, double d) { pPX->ExchangeProp(n, VT_R8, &v, &d); return TRUE; }
BOOL PX_String(CPropExchange* pPX, LPCOLESTR n, CString& v) { pPX->ExchangeProp(n, VT_BSTR, &v, nullptr); return TRUE; }
// The default may be a temporary built from a literal at the call; it lasts until the exchange has
// returned.
BOOL PX_String(CPropExchange* pPX, LPCOLESTR n, CString& v, const CString& d) {
  pPX->ExchangeProp(n, VT_BSTR, &v, &d);
  return TRUE;
}

// BSTR allocation and VARIANT handling: VariantInit / Clear / Copy and
// VariantChangeType with Automation's conversion rules (range checks give
// DISP_E_OVERFLOW, banker's rounding from floating point, text parsed with
// blanks allowed around it, numbers formatted as Automation prints them).
#include "platform/com/oleauto.h"
#include "platform/testing/access_p.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/com.h"
#include "platform/com/interfaces.h"

// ---- BSTR ----------------------------------------------------------------------
// Layout: [uint32 byte count][chars ...][NUL]; the BSTR points at the chars.
namespace {
// The limit keeps the whole block within 32 bits: (4294967295 - 4 - 2) / 2 gives 2147483644
// characters, and prefix, text and terminator then take 4294967294 bytes.
constexpr std::size_t kBstrMaxChars = (0xFFFFFFFFu - sizeof(std::uint32_t) - sizeof(OLECHAR)) / 2;

// The single place where BSTRs are made. Returns null for too long a text, when the test hook asks
// for a failure, or when malloc fails.
BSTR AllocBstr(const OLECHAR* pch, std::size_t cch) {
  if (cch > kBstrMaxChars || kiv::test_access::AllocationShouldFail()) return nullptr;
  // For "abc" this is 4 + 4 * 2 = 12 bytes: the prefix, three characters and the terminator.
  const std::size_t bytes = sizeof(std::uint32_t) + (cch + 1) * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block) return nullptr;
  // The count covers the characters alone, without prefix or terminator, so "abc" stores 6 and
  // SysStringLen divides that back to 3.
  const std::uint32_t byte_count = static_cast<std::uint32_t>(cch * sizeof(OLECHAR));
  std::memcpy(block, &byte_count, sizeof byte_count);
  auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
  // A null pch asks for a zeroed buffer of cch characters that the caller fills in later.
  if (pch)
    std::memcpy(chars, pch, cch * sizeof(OLECHAR));
  else
    std::memset(chars, 0, cch * sizeof(OLECHAR));
  chars[cch] = 0;
  return chars;
}

std::size_t OleStrLen(const OLECHAR* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}
}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  // Null stands for "no string" here and for failure below; a caller that must tell them apart
  // tests psz itself, as SysReAllocString does.
  if (!psz) return nullptr;
  return AllocBstr(psz, OleStrLen(psz));
}

// Copies exactly cch characters, embedded NULs included, so pch needs no terminator but must have
// that many readable.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) { return AllocBstr(pch, cch); }

void SysFreeString(BSTR bstr) {
  if (!bstr) return;
  // malloc returned the address of the prefix, four bytes before the characters. A pointer that
  // did not come from AllocBstr would corrupt the heap here.
  std::free(reinterpret_cast<unsigned char*>(bstr) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR bstr) {
  // A null BSTR counts as an empty string, which lets the conversions below take its length
  // without a test.
  if (!bstr) return 0;
  std::uint32_t byte_count;
  std::memcpy(&byte_count, reinterpret_cast<unsigned char*>(bstr) - sizeof(std::uint32_t),
              sizeof byte_count);
  return byte_count / sizeof(OLECHAR);
}

BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR fresh = nullptr;
  if (psz) {
    fresh = SysAllocString(psz);  // copy first: psz may point into *pbstr
    // On failure *pbstr still holds the old string.
    if (!fresh) return FALSE;
  }
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

// ---- VARIANT -------------------------------------------------------------------------
void VariantInit(VARIANT* pvarg) {
  // Overwrites without releasing, so it is for fresh storage; a variant that owns a string or an
  // interface goes through VariantClear.
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  switch (pvarg->vt) {
    case VT_BSTR:
      SysFreeString(pvarg->bstrVal);
      break;
    case VT_DISPATCH:
      if (pvarg->pdispVal) pvarg->pdispVal->Release();
      break;
    case VT_UNKNOWN:
      if (pvarg->punkVal) pvarg->punkVal->Release();
      break;
    // VT_BYREF types land here too, because the flag makes vt differ from the cases above. What
    // they point at stays with its owner.
    default:
      break;
  }
  // Resetting to VT_EMPTY makes a second clear harmless.
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  // The bitwise copy is right for plain values; the switch then gives strings and interfaces an
  // owner of their own. The destination stays untouched until nothing can fail any more.
  VARIANT copy = *pvargSrc;
  switch (pvargSrc->vt) {
    case VT_BSTR:
      if (pvargSrc->bstrVal) {
        // Copying by length keeps embedded NULs, which SysAllocString would cut off.
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // punkVal serves both types, since the union members share storage and IDispatch derives
      // from IUnknown. AddRef comes before the destination is cleared, which might otherwise drop
      // the last reference to the same object.
      if (copy.punkVal) copy.punkVal->AddRef();
      break;
    default:
      break;
  }
  VariantClear(pvargDest);
  *pvargDest = copy;
  return S_OK;
}

// ---- conversions ---------------------------------------------------------------------
namespace {

using Int128 = __int128;

// A value on its way between two types.
struct Number {
  // kind tells which of i and d counts. The 128-bit integer holds the full ranges of both VT_I8
  // and VT_UI8, so range checks need no signed and unsigned variants.
  enum Kind { Integer, Real } kind = Integer;
  Int128 i = 0;
  double d = 0;
  bool hex = false;  // came from a 0x / &H / &O literal: may be read as a bit pattern
};

// 0xA0 is the no-break space. It is dropped at the ends, but one inside the text makes
// TrimmedAscii fail.
bool IsBlank(OLECHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0xA0; }

// The text without surrounding blanks, in ASCII; false when a non-ASCII
// character remains (no number or boolean word contains one).
bool TrimmedAscii(BSTR s, std::string* out) {
  // A null BSTR has length 0 and yields an empty text with true; ParseNumber is what rejects it.
  const UINT n = SysStringLen(s);
  UINT b = 0, e = n;
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  out->clear();
  out->reserve(e - b);
  for (UINT k = b; k < e; ++k) {
    if (s[k] >= 0x80 || s[k] == 0) return false;
    out->push_back(static_cast<char>(s[k]));
  }
  return true;
}

// Folds just the first argument, so b must be given in lower case.
bool EqualsNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    char c = a[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[k]) return false;
  }
  return true;
}

// Text to a number: decimal integers (exact), decimal reals with fraction
// and exponent, C hex "0x1F", Basic hex "&H1F" and octal "&O17", and the
// words inf / infinity / nan (as the host's C syntax writes them).
HRESULT ParseNumber(const std::string& t, Number* out) {
  std::size_t p = 0;
  bool negative = false;
  // One sign is taken off here and applied to the result. In "--5" the second one stays in the
  // body and is rejected as a non-digit.
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
    negative = t[p] == '-';
    ++p;
  }
  const std::string body = t.substr(p);
  if (body.empty()) return DISP_E_TYPEMISMATCH;
  if (EqualsNoCase(body, "inf") || EqualsNoCase(body, "infinity")) {
    out->kind = Number::Real;
    out->d = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return S_OK;
  }
  if (EqualsNoCase(body, "nan")) {
    out->kind = Number::Real;
    out->d = std::numeric_limits<double>::quiet_NaN();
    return S_OK;
  }
  int radix = 10;
  std::size_t q = 0;
  // The length test asks for a digit after the prefix: a bare "0x" falls through to the decimal
  // rules and fails there on the x.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    radix = 16;
    q = 2;
  } else if (body.size() > 2 && body[0] == '&' && (body[1] == 'h' || body[1] == 'H')) {
    radix = 16;
    q = 2;
  } else if (body.size() > 2 && body[0] == '&' && (body[1] == 'o' || body[1] == 'O')) {
    radix = 8;
    q = 2;
  }
  if (radix != 10) {
    std::uint64_t v = 0;
    for (; q < body.size(); ++q) {
      const char c = body[q];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return DISP_E_TYPEMISMATCH;
      // The letters are decoded for both radices, so this test is what rejects the 8 in "&O18".
      if (digit >= radix) return DISP_E_TYPEMISMATCH;
      // Tested before multiplying, since the product could wrap. Sixteen F digits give 2^64 - 1; a
      // seventeenth finds v above (2^64 - 1 - 15) / 16 and overflows.
      if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / radix) return DISP_E_OVERFLOW;
      v = v * radix + digit;
    }
    out->kind = Number::Integer;
    out->i = negative ? -Int128(v) : Int128(v);
    // A signed literal is a plain value: "-0xFFFFFFFF" means -4294967295 and overflows I4 instead
    // of being read as a bit pattern.
    out->hex = !negative;
    return S_OK;
  }
  // Decimal: digits [. digits] [e|E [sign] digits], at least one digit.
  std::size_t k = 0, int_digits = 0, frac_digits = 0;
  while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++int_digits;
  bool has_point = false, has_exp = false;
  if (k < body.size() && body[k] == '.') {
    has_point = true;
    ++k;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++frac_digits;
  }
  // "5." and ".5" pass, while a lone "." does not.
  if (int_digits + frac_digits == 0) return DISP_E_TYPEMISMATCH;
  bool exp_negative = false;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    has_exp = true;
    ++k;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) exp_negative = body[k++] == '-';
    std::size_t exp_digits = 0;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++exp_digits;
    if (exp_digits == 0) return DISP_E_TYPEMISMATCH;
  }
  // The whole body must be consumed, so "12abc" and "1 000" are type mismatches rather than 12 and
  // 1.
  if (k != body.size()) return DISP_E_TYPEMISMATCH;
  if (!has_point && !has_exp) {
    Int128 v = 0;
    // v is at most 2^100 before each step, so v * 10 + 9 stays far inside 128 bits. Longer
    // integers continue as reals, which VT_R8 can still take.
    const Int128 limit = Int128(1) << 100;
    bool big = false;
    for (char c : body) {
      v = v * 10 + (c - '0');
      if (v > limit) {
        big = true;
        break;
      }
    }
    if (!big) {
      out->kind = Number::Integer;
      out->i = negative ? -v : v;
      return S_OK;
    }
  }
  double d = 0;
  // from_chars ignores the C locale, so the decimal separator is a point, and it accepts no
  // leading plus, which was stripped above.
  const auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small a number reads as 0; too large a one overflows the type, as
    // an integer's text does, rather than turning into infinity. Only the
    // largest double printed with 15 digits (1.79769313486232E+308, just
    // beyond it) still reads back as the largest double.
    if (exp_negative) {
      // "1e-400" ends here.
      d = 0.0;
    } else {
      long double wide = 0;
      const auto w = std::from_chars(body.data(), body.data() + body.size(), wide, std::chars_format::general);
      if (w.ec != std::errc() || wide > 1.79769313486232e308L) return DISP_E_OVERFLOW;
      d = std::numeric_limits<double>::max();
    }
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  out->kind = Number::Real;
  out->d = negative ? -d : d;
  return S_OK;
}

// Round half to even, as Automation does from floating point to integers.
double RoundHalfEven(double x) {
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is -3, which is
  // odd, so the result is -2.
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// The number as an integer in [lo, hi]; a hex literal whose bits fit the
// unsigned type of the same width is read as that bit pattern (0xFFFFFFFF is
// -1 as I4, so colours such as 0x80000005 pass).
HRESULT ToInteger(const Number& n, Int128 lo, Int128 hi, int bits, Int128* out) {
  if (n.kind == Number::Real) {
    // Infinity and NaN have no integer value, and casting them would be undefined.
    if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
    const double r = RoundHalfEven(n.d);
    // 2^100 is beyond every target range, and keeps the cast defined.
    if (r < -1.2676506002282294e30 || r > 1.2676506002282294e30) return DISP_E_OVERFLOW;
    const Int128 v = static_cast<Int128>(r);
    // The range applies to the rounded value: for UI1, 255.4 becomes 255 and fits, while 255.5
    // becomes 256 and overflows.
    if (v < lo || v > hi) return DISP_E_OVERFLOW;
    *out = v;
    return S_OK;
  }
  Int128 v = n.i;
  if (n.hex && lo < 0 && v > hi && bits < 128) {
    // 0x80000005 is 2147483653; minus 2^32 it becomes -2147483643 and fits I4. For I1, 0xFF
    // becomes -1, but 0x1FF is not below 256 and so overflows.
    const Int128 span = Int128(1) << bits;
    if (v < span) v -= span;
  }
  if (v < lo || v > hi) return DISP_E_OVERFLOW;
  *out = v;
  return S_OK;
}

// Automation's text of a double: up to 15 significant digits, the shorter
// of fixed and exponent form as %G chooses ("0.1", "1E+20", "1E-05").
std::u16string FormatReal(double d, int digits) {
  // These words are ones ParseNumber reads, so such a value survives the trip through text.
  if (std::isnan(d)) return u"nan";
  if (std::isinf(d)) return d < 0 ? u"-inf" : u"inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", digits, d);
  std::u16string out;
  for (const char* c = buf; *c; ++c) out.push_back(static_cast<char16_t>(*c));
  // Negative zero prints as plain 0.
  if (out == u"-0") out = u"0";
  return out;
}

std::u16string FormatInteger(Int128 v) {
  char buf[64];
  // Digits are written backwards from the end of the buffer; 64 bytes leave ample room for the 39
  // digits and sign of a 128-bit integer.
  char* e = buf + sizeof buf;
  char* p = e;
  const bool negative = v < 0;
  // Work with negative values so the minimum is safe.
  Int128 t = negative ? v : -v;
  // t is zero or negative, so t % 10 is too, and subtracting it from '0' gives the digit: 42 runs
  // as -42, writing '2' and then '4'. The test at the end makes 0 print one digit.
  do {
    *--p = static_cast<char>('0' - static_cast<int>(t % 10));
    t /= 10;
  } while (t != 0);
  if (negative) *--p = '-';
  return std::u16string(p, e);
}

// VT_BOOL counts as a number here, while VT_CY, VT_DATE and VT_ERROR do not and so convert to no
// other numeric type.
bool IsNumericType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// A by-value view of a source (VT_BYREF of a simple type is read through).
bool Deref(const VARIANT& src, VARIANT* out) {
  *out = src;
  if (!(src.vt & VT_BYREF)) return true;
  const VARTYPE base = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
  if (!src.byref) return false;
  out->vt = base;
  // Clears the whole value first, so the bytes above a narrower type are zero rather than parts of
  // the old pointer.
  out->llVal = 0;
  switch (base) {
    case VT_I1: case VT_UI1: std::memcpy(&out->bVal, src.byref, 1); return true;
    case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(&out->iVal, src.byref, 2); return true;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      std::memcpy(&out->lVal, src.byref, 4); return true;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY:
      std::memcpy(&out->llVal, src.byref, 8); return true;
    // Strings and interfaces are borrowed: nothing is copied or AddRef'd, so the result must not
    // be passed to VariantClear.
    case VT_BSTR: out->bstrVal = *static_cast<BSTR*>(src.byref); return true;
    case VT_DISPATCH: out->pdispVal = *static_cast<IDispatch**>(src.byref); return true;
    case VT_UNKNOWN: out->punkVal = *static_cast<IUnknown**>(src.byref); return true;
    // Follows one level: a VARIANT that is itself by reference is refused.
    case VT_VARIANT: *out = *static_cast<VARIANT*>(src.byref); return !(out->vt & VT_BYREF);
    default: return false;
  }
}

HRESULT NumberOf(const VARIANT& v, Number* n) {
  n->kind = Number::Integer;
  n->hex = false;
  switch (v.vt) {
    case VT_EMPTY: n->i = 0; return S_OK;
    // Plain char may be unsigned on some platforms; the cast keeps -1 from reading as 255.
    case VT_I1: n->i = static_cast<signed char>(v.cVal); return S_OK;
    case VT_UI1: n->i = v.bVal; return S_OK;
    case VT_I2: n->i = v.iVal; return S_OK;
    case VT_UI2: n->i = v.uiVal; return S_OK;
    case VT_I4: case VT_INT: n->i = v.lVal; return S_OK;
    case VT_UI4: case VT_UINT: n->i = v.ulVal; return S_OK;
    case VT_I8: n->i = v.llVal; return S_OK;
    case VT_UI8: n->i = v.ullVal; return S_OK;
    // True is -1 in a VARIANT, so it converts to -1 in signed types and overflows the unsigned
    // ones.
    case VT_BOOL: n->i = v.boolVal; return S_OK;
    case VT_R4: n->kind = Number::Real; n->d = v.fltVal; return S_OK;
    case VT_R8: n->kind = Number::Real; n->d = v.dblVal; return S_OK;
    case VT_BSTR: {
      std::string t;
      if (!TrimmedAscii(v.bstrVal, &t)) return DISP_E_TYPEMISMATCH;
      return ParseNumber(t, n);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// On success out owns the new string; on failure it is left as it was.
HRESULT MakeBstr(const std::u16string& s, VARIANT* out) {
  BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

HRESULT ValueProperty(IDispatch* disp, VARIANT* out) {
  if (!disp) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The result must be a valid empty variant before Invoke, because the failure path clears it.
  VariantInit(out);
  const HRESULT hr = disp->Invoke(DISPID_VALUE, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                  &none, out, nullptr, nullptr);
  if (FAILED(hr)) {
    VariantClear(out);
    // The object's own error code is replaced, so callers see a plain type mismatch.
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// Converts src (by value, not a DISPATCH unless vt asks for interfaces) into *out.
HRESULT Convert(const VARIANT& src, VARTYPE vt, USHORT flags, int depth, VARIANT* out) {
  // From here on, an early return on failure leaves out empty with nothing to release.
  VariantInit(out);
  // Strings and interfaces are excluded because a bitwise copy would leave two variants owning one
  // string or reference. VT_DATE, VT_CY and VT_ERROR succeed here alone, as a target of their own
  // type.
  if (src.vt == vt && vt != VT_BSTR && vt != VT_DISPATCH && vt != VT_UNKNOWN) {
    *out = src;
    return S_OK;
  }
  // Stands before the VT_NULL test, so even NULL converts to EMPTY.
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL) return vt == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
  if (vt == VT_NULL) return DISP_E_TYPEMISMATCH;

  // Interfaces.
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (src.vt == VT_EMPTY) {
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
    if (src.vt != VT_DISPATCH && src.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    if (!src.punkVal) {
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
    void* p = nullptr;
    // The reference that QueryInterface adds is the one out will own.
    const HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
    if (FAILED(hr)) return vt == VT_DISPATCH ? DISP_E_TYPEMISMATCH : hr;
    out->vt = vt;
    out->punkVal = static_cast<IUnknown*>(p);
    return S_OK;
  }
  if (src.vt == VT_DISPATCH) {
    // Automation reads the object's value property (DISPID 0).
    if ((flags & VARIANT_NOVALUEPROP) || depth > 4) return DISP_E_TYPEMISMATCH;
    // The value may again be an object, so Convert calls itself. The depth limit allows five such
    // reads (depth 0 to 4) and stops an object that returns itself.
    VARIANT value;
    HRESULT hr = ValueProperty(src.pdispVal, &value);
    if (FAILED(hr)) return hr;
    VARIANT inner;
    hr = Deref(value, &inner) ? Convert(inner, vt, flags, depth + 1, out) : DISP_E_TYPEMISMATCH;
    // inner may borrow its string or interface from value, so value is cleared after Convert has
    // made its own copy.
    VariantClear(&value);
    return hr;
  }
  if (src.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  if (vt == VT_BSTR) {
    switch (src.vt) {
      case VT_EMPTY: return MakeBstr(u"", out);
      // A null BSTR becomes an allocated empty string, and taking the length from the prefix keeps
      // embedded NULs.
      case VT_BSTR: return MakeBstr(std::u16string(src.bstrVal ? src.bstrVal : u"", SysStringLen(src.bstrVal)), out);
      case VT_BOOL:
        // Automation writes a boolean as its number (-1, 0); the words only
        // when the caller asks for them.
        if (flags & VARIANT_ALPHABOOL) return MakeBstr(src.boolVal ? u"True" : u"False", out);
        return MakeBstr(FormatInteger(src.boolVal), out);
      case VT_R8: return MakeBstr(FormatReal(src.dblVal, 15), out);
      // A float carries about seven digits: 0.1f widened to double would print as
      // 0.100000001490116 with 15, but prints as 0.1 with 7.
      case VT_R4: return MakeBstr(FormatReal(src.fltVal, 7), out);
      default: {
        if (!IsNumericType(src.vt)) return DISP_E_TYPEMISMATCH;
        // Reals and booleans have returned above, so n.i is the valid member.
        Number n;
        KIV_RETURN_IF_FAILED(NumberOf(src, &n));
        return MakeBstr(FormatInteger(n.i), out);
      }
    }
  }

  if (vt == VT_BOOL) {
    // Text that is not one of these words goes on to the number rules: "2" is true, "0.0" is false
    // and "yes" is a type mismatch.
    if (src.vt == VT_BSTR) {
      std::string t;
      if (!TrimmedAscii(src.bstrVal, &t)) return DISP_E_TYPEMISMATCH;
      if (EqualsNoCase(t, "true") || EqualsNoCase(t, "#true#")) {
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;
        return S_OK;
      }
      if (EqualsNoCase(t, "false") || EqualsNoCase(t, "#false#")) {
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_FALSE;
        return S_OK;
      }
    }
    Number n;
    KIV_RETURN_IF_FAILED(NumberOf(src, &n));
    // Reals are compared unrounded, so 0.25 is true, and so is NaN.
    const bool truth = n.kind == Number::Real ? n.d != 0 : n.i != 0;
    out->vt = VT_BOOL;
    out->boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // Known Automation types without a conversion give a type mismatch; other values of vt give a
  // bad type.
  if (!IsNumericType(vt)) {
    switch (vt) {
      case VT_CY: case VT_DATE: case VT_ERROR: case VT_VARIANT:
        return DISP_E_TYPEMISMATCH;
      default:
        return DISP_E_BADVARTYPE;
    }
  }
  Number n;
  KIV_RETURN_IF_FAILED(NumberOf(src, &n));
  if (vt == VT_R8 || vt == VT_R4) {
    // Integers beyond 2^53 may lose their low digits here.
    double d = n.kind == Number::Real ? n.d : static_cast<double>(n.i);
    if (vt == VT_R4) {
      // Infinity passes through as a float infinity, while a finite 1e39 overflows.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
    } else {
      out->vt = VT_R8;
      out->dblVal = d;
    }
    return S_OK;
  }
  Int128 v = 0;
  switch (vt) {
    case VT_I1: KIV_RETURN_IF_FAILED(ToInteger(n, -128, 127, 8, &v)); out->cVal = static_cast<CHAR>(v); break;
    case VT_UI1: KIV_RETURN_IF_FAILED(ToInteger(n, 0, 255, 8, &v)); out->bVal = static_cast<BYTE>(v); break;
    case VT_I2: KIV_RETURN_IF_FAILED(ToInteger(n, -32768, 32767, 16, &v)); out->iVal = static_cast<SHORT>(v); break;
    case VT_UI2: KIV_RETURN_IF_FAILED(ToInteger(n, 0, 65535, 16, &v)); out->uiVal = static_cast<USHORT>(v); break;
    case VT_I4: case VT_INT:
      KIV_RETURN_IF_FAILED(ToInteger(n, INT32_MIN, INT32_MAX, 32, &v)); out->lVal = static_cast<LONG>(v); break;
    case VT_UI4: case VT_UINT:
      KIV_RETURN_IF_FAILED(ToInteger(n, 0, UINT32_MAX, 32, &v)); out->ulVal = static_cast<ULONG>(v); break;
    case VT_I8: KIV_RETURN_IF_FAILED(ToInteger(n, INT64_MIN, INT64_MAX, 64, &v)); out->llVal = static_cast<LONGLONG>(v); break;
    case VT_UI8: KIV_RETURN_IF_FAILED(ToInteger(n, 0, UINT64_MAX, 64, &v)); out->ullVal = static_cast<ULONGLONG>(v); break;
    default: return DISP_E_BADVARTYPE;
  }
  // Set last: when a range check fails, out still says VT_EMPTY.
  out->vt = vt;
  return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
  // A borrowed view of the source, so it is not cleared on the way out.
  VARIANT src;
  if (!Deref(*pvarSrc, &src)) return DISP_E_BADVARTYPE;
  VARIANT result;
  const HRESULT hr = Convert(src, vt, wFlags, 0, &result);
  // The destination keeps its old value on failure, also when converting in place.
  if (FAILED(hr)) return hr;
  // Only now is the destination (which may be the source) given up.
  VariantClear(pvargDest);
  *pvargDest = result;
  return S_OK;
}

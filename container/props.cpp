// Properties through IDispatch, typed by the control's type information.
#include "container/props.h"

#include <algorithm>
#include <cstdio>

#include "container/text.h"
#include "container/values.h"
#include "platform/com/scoped.h"
#include "platform/com/typelib.h"

namespace kivcontainer {
namespace {

// Resolves a member's type: user types through their alias.
PropertyType Resolve(ITypeInfo* info, const TYPEDESC& td) {
  PropertyType t;
  t.known = true;
  t.vt = td.vt;
  // Built-in types need no lookup and are final here.
  if (td.vt != VT_USERDEFINED) return t;
  ComPtr<ITypeInfo> ref;
  // The type still counts as known when its reference cannot be followed. As VT_VARIANT, MakeValue
  // passes the text on as a string.
  if (FAILED(info->GetRefTypeInfo(td.hreftype, ref.put()))) {
    t.vt = VT_VARIANT;
    return t;
  }
  ScopedBstr name;
  if (SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr)))
    t.is_color = name.view() == u"OLE_COLOR";
  ScopedTypeAttr attr(ref.get());
  if (SUCCEEDED(ref->GetTypeAttr(attr.put())) && attr) {
    // An alias gives the type it stands for: an OLE_COLOR declared over VT_UI4 yields VT_UI4 with
    // is_color set. Other user types, such as enumerations, become VT_VARIANT.
    t.vt = attr->typekind == TKIND_ALIAS ? attr->tdescAlias.vt : VARTYPE(VT_VARIANT);
  } else {
    t.vt = VT_VARIANT;
  }
  return t;
}

// An object without type information yields E_NOTIMPL, which LookupPropertyType turns into an
// unknown type and ReadableProperties returns to its caller.
HRESULT GetInfo(IDispatch* disp, ComPtr<ITypeInfo>* info) {
  UINT count = 0;
  if (FAILED(disp->GetTypeInfoCount(&count)) || count == 0) return E_NOTIMPL;
  return disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, info->put());
}

HRESULT Invoke(IDispatch* disp, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  EXCEPINFO excep{};
  UINT arg_err = 0;
  const HRESULT hr = disp->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, params, result,
                                  &excep, &arg_err);
  // The caller of Invoke owns these strings. The structure starts zeroed, so any the object did
  // not fill are null, which SysFreeString accepts.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  // An exception's own code says more than DISP_E_EXCEPTION.
  if (hr == DISP_E_EXCEPTION && excep.scode != 0) return excep.scode;
  return hr;
}

// The integer kinds a declared type can be, with their ranges.
const IntegerRange* RangeOf(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return &kI1Range;
    case VT_I2: return &kI2Range;
    case VT_I4:
    case VT_INT: return &kI4Range;
    case VT_UI1: return &kUI1Range;
    case VT_UI2: return &kUI2Range;
    case VT_UI4:
    case VT_UINT: return &kUI4Range;
    // Null means "not handled as an integer". MakeValue relies on this to send other types, VT_I8
    // among them, to the platform's conversion.
    default: return nullptr;
  }
}

// For failed parses only: every status other than NotANumber, Ok included, would come out as an
// overflow.
HRESULT StatusToHr(ParseStatus s) {
  return s == ParseStatus::NotANumber ? DISP_E_TYPEMISMATCH : DISP_E_OVERFLOW;
}

HRESULT MakeString(const std::u16string& text, VARIANT* out) {
  BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
  // A null BSTR counts as an empty string, so null is an allocation failure only when there was
  // text to copy.
  if (!b && !text.empty()) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// vt must be a type for which RangeOf has a range, since the pointer is used unchecked. The range
// test precedes the narrowing casts: "300" as VT_UI1 is reported as an overflow instead of being
// cut to 44.
HRESULT MakeInteger(const std::string& text, VARTYPE vt, VARIANT* out) {
  const IntegerRange* range = RangeOf(vt);
  std::int64_t n = 0;
  const ParseStatus s = ParseInteger(text, *range, &n);
  if (s != ParseStatus::Ok) return StatusToHr(s);
  out->vt = vt;
  switch (vt) {
    case VT_I1: out->cVal = CHAR(n); break;
    case VT_I2: out->iVal = SHORT(n); break;
    case VT_I4: out->lVal = LONG(n); break;
    case VT_INT: out->intVal = INT(n); break;
    case VT_UI1: out->bVal = BYTE(n); break;
    case VT_UI2: out->uiVal = USHORT(n); break;
    case VT_UI4: out->ulVal = ULONG(n); break;
    case VT_UINT: out->uintVal = UINT(n); break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// Only the lowercase words are recognised; other text must be an integer in the 16-bit range. That
// number is stored unchanged, so "1" gives boolVal 1 and not VARIANT_TRUE.
HRESULT MakeBool(const std::string& text, VARIANT* out) {
  std::int64_t n = 0;
  if (text == "true") {
    n = VARIANT_TRUE;
  } else if (text == "false") {
    n = VARIANT_FALSE;
  } else {
    const ParseStatus s = ParseInteger(text, kI2Range, &n);
    if (s != ParseStatus::Ok) return StatusToHr(s);
  }
  out->vt = VT_BOOL;
  out->boolVal = VARIANT_BOOL(n);
  return S_OK;
}

HRESULT MakeDouble(const std::string& text, VARIANT* out) {
  double d = 0;
  const ParseStatus s = ParseDouble(text, &d);
  if (s != ParseStatus::Ok) return StatusToHr(s);
  out->vt = VT_R8;
  out->dblVal = d;
  return S_OK;
}

struct Prefix {
  std::u16string_view name;
  VARTYPE vt;
};
// Each name ends in a colon and none begins another, so the order of the table does not affect
// which one matches.
constexpr Prefix kPrefixes[] = {{u"i1:", VT_I1},     {u"i2:", VT_I2},    {u"i4:", VT_I4},
                                {u"r8:", VT_R8},     {u"bool:", VT_BOOL}, {u"bstr:", VT_BSTR}};

}  // namespace

HRESULT FindDispId(IDispatch* disp, const std::u16string& name, DISPID* id) {
  // GetIDsOfNames takes pointers to writable text, so it gets a copy and the caller's name stays
  // const.
  std::u16string copy = name;
  LPOLESTR names[1] = {copy.data()};
  return disp->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

// Searches variables first and then functions, stopping at the first usable match. A member that
// cannot be read is skipped, and with no match the result keeps known false, which makes MakeValue
// fall back to a string.
PropertyType LookupPropertyType(IDispatch* disp, DISPID id, bool for_put) {
  ComPtr<ITypeInfo> info;
  if (FAILED(GetInfo(disp, &info)) || !info) return {};
  ScopedTypeAttr attr(info.get());
  if (FAILED(info->GetTypeAttr(attr.put())) || !attr) return {};
  const WORD vars = attr->cVars, funcs = attr->cFuncs;
  PropertyType found;
  for (UINT i = 0; i < vars && !found.known; ++i) {
    ScopedVarDesc vd(info.get());
    if (FAILED(info->GetVarDesc(i, vd.put())) || !vd) continue;
    if (vd->memid == id) found = Resolve(info.get(), vd->elemdescVar.tdesc);
  }
  for (UINT i = 0; i < funcs && !found.known; ++i) {
    ScopedFuncDesc fd(info.get());
    if (FAILED(info->GetFuncDesc(i, fd.put())) || !fd) continue;
    if (fd->memid != id) continue;
    // A putter takes the new value as its last parameter, after any indexes: with cParams 2, the
    // type is that of parameter 1. When reading, a putter or getter will do, whichever comes
    // first; for a put, getters are passed over, so a property with only a getter stays unknown.
    if (fd->invkind == INVOKE_PROPERTYPUT && fd->cParams >= 1 && fd->lprgelemdescParam)
      found = Resolve(info.get(), fd->lprgelemdescParam[fd->cParams - 1].tdesc);
    else if (!for_put && fd->invkind == INVOKE_PROPERTYGET)
      found = Resolve(info.get(), fd->elemdescFunc.tdesc);
  }
  return found;
}

HRESULT ReadableProperties(IDispatch* disp, std::vector<PropertyInfo>* out) {
  // Cleared before anything can fail, so an error leaves an empty list and not old results.
  out->clear();
  ComPtr<ITypeInfo> info;
  KIV_RETURN_IF_FAILED(GetInfo(disp, &info));
  ScopedTypeAttr attr(info.get());
  KIV_RETURN_IF_FAILED(info->GetTypeAttr(attr.put()));
  const WORD vars = attr->cVars, funcs = attr->cFuncs;
  // A member whose name cannot be read is still listed, with an empty name.
  auto name_of = [&](MEMBERID id) {
    ScopedBstr name;
    UINT n = 0;
    if (FAILED(info->GetNames(id, name.put(), 1, &n)) || n < 1) return std::u16string();
    return name.str();
  };
  // Properties are variables; write-only ones are putter functions only.
  for (UINT i = 0; i < vars; ++i) {
    ScopedVarDesc vd(info.get());
    if (FAILED(info->GetVarDesc(i, vd.put())) || !vd) continue;
    out->push_back({vd->memid, name_of(vd->memid), Resolve(info.get(), vd->elemdescVar.tdesc)});
  }
  for (UINT i = 0; i < funcs; ++i) {
    ScopedFuncDesc fd(info.get());
    if (FAILED(info->GetFuncDesc(i, fd.put())) || !fd) continue;
    // Getters that need arguments are left out because GetProperty passes none.
    if (fd->invkind == INVOKE_PROPERTYGET && fd->cParams == 0)
      out->push_back({fd->memid, name_of(fd->memid), Resolve(info.get(), fd->elemdescFunc.tdesc)});
  }
  // Stable, so entries with the same DISPID keep variables ahead of functions. Duplicates are not
  // merged.
  std::stable_sort(out->begin(), out->end(),
                   [](const PropertyInfo& a, const PropertyInfo& b) { return a.dispid < b.dispid; });
  return S_OK;
}

HRESULT GetProperty(IDispatch* disp, DISPID id, VARIANT* result) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return Invoke(disp, id, DISPATCH_PROPERTYGET, &none, result);
}

HRESULT PutProperty(IDispatch* disp, DISPID id, VARIANT* value) {
  // IDispatch requires the new value of a put to be a named argument with this DISPID, hence one
  // argument and one name in params.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  return Invoke(disp, id, DISPATCH_PROPERTYPUT, &params, nullptr);
}

// Passes no arguments, so it suits only methods that can be called without them.
HRESULT CallMethod(IDispatch* disp, DISPID id, VARIANT* result) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return Invoke(disp, id, DISPATCH_METHOD, &none, result);
}

bool HasTypePrefix(const std::u16string& text) {
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](const Prefix& p) { return text.starts_with(p.name); });
}

HRESULT MakeValue(const std::u16string& text, const PropertyType& type, VARIANT* out) {
  // Initialises without releasing, so out must not own anything on entry. A failed conversion
  // below may leave the intermediate string in it, so the caller clears it on failure too.
  VariantInit(out);
  VARTYPE vt = type.known ? type.vt : VARTYPE(VT_BSTR);
  bool color = type.is_color;
  std::u16string body = text;
  // An explicit prefix overrides the declared type, colour included. Only the first is removed:
  // "bstr:i4:5" becomes the string "i4:5".
  for (const Prefix& p : kPrefixes) {
    if (text.starts_with(p.name)) {
      vt = p.vt;
      color = false;
      body = text.substr(p.name.size());
      break;
    }
  }
  const std::string utf8 = ToUtf8(body);
  if (color) {
    // Colours go as the 32-bit pattern the controls store, in a VT_I4.
    std::int64_t n = 0;
    const ParseStatus s = ParseInteger(utf8, kColorRange, &n);
    if (s != ParseStatus::Ok) return StatusToHr(s);
    out->vt = VT_I4;
    // Going through the unsigned type keeps all 32 bits: an n of 2147483648 is stored as
    // -2147483648.
    out->lVal = LONG(std::uint32_t(n));
    return S_OK;
  }
  switch (vt) {
    case VT_BSTR:
    case VT_VARIANT: return MakeString(body, out);
    case VT_BOOL: return MakeBool(utf8, out);
    case VT_R8: return MakeDouble(utf8, out);
    case VT_R4: {
      KIV_RETURN_IF_FAILED(MakeDouble(utf8, out));
      // Let the platform narrow it, with its overflow rules.
      return VariantChangeType(out, out, 0, VT_R4);
    }
    default:
      if (RangeOf(vt)) return MakeInteger(utf8, vt, out);
      // A type the host has no text form for: the platform converts the text.
      KIV_RETURN_IF_FAILED(MakeString(body, out));
      return VariantChangeType(out, out, 0, vt);
  }
}

// is_color takes effect only for the integer types listed first; any other value, such as a string
// or an empty VARIANT, is printed as if it were no colour.
std::string FormatValue(const VARIANT& v, bool is_color) {
  char buf[32];
  if (is_color) {
    std::uint32_t bits = 0;
    switch (v.vt) {
      case VT_I4: bits = std::uint32_t(v.lVal); break;
      case VT_UI4: bits = v.ulVal; break;
      case VT_INT: bits = std::uint32_t(v.intVal); break;
      case VT_UINT: bits = v.uintVal; break;
      // Sign-extended to 32 bits, so -1 prints as 0xFFFFFFFF and not as 0x0000FFFF.
      case VT_I2: bits = std::uint32_t(std::int32_t(v.iVal)); break;
      default: is_color = false; break;
    }
    if (is_color) {
      std::snprintf(buf, sizeof buf, "0x%08X", unsigned(bits));
      return buf;
    }
  }
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_BSTR:
      // The length comes from the BSTR itself, so embedded null characters do not cut the text
      // short. A null BSTR prints as an empty string.
      return QuoteString(v.bstrVal ? std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))
                                   : std::u16string_view());
    case VT_I1: return std::to_string(int(v.cVal));
    case VT_UI1: return std::to_string(unsigned(v.bVal));
    case VT_I2: return std::to_string(v.iVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_INT: return std::to_string(v.intVal);
    case VT_UI4: return std::to_string(v.ulVal);
    case VT_UINT: return std::to_string(v.uintVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_UI8: return std::to_string(v.ullVal);
    // Any nonzero value reads as true, including the 1 that MakeBool can store.
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_R8: return FormatDouble17(v.dblVal);
    case VT_R4: return FormatDouble17(double(v.fltVal));
    case VT_DISPATCH: return v.pdispVal ? "dispatch" : "nothing";
    case VT_UNKNOWN: return v.punkVal ? "unknown" : "nothing";
    case VT_ERROR:
      std::snprintf(buf, sizeof buf, "error 0x%08X", unsigned(v.scode));
      return buf;
    default:
      // Arrays and by-reference values end up here, since their flag bits match no case: an array
      // of VT_I4 prints as "vartype 8195", which is 8192 plus 3.
      std::snprintf(buf, sizeof buf, "vartype %u", unsigned(v.vt));
      return buf;
  }
}

}  // namespace kivcontainer

// The dispatch, event and message tables: lookups, validation, their
// type-library form, and the conversions between fields and VARIANTs.
#include "platform/framework/dispatch.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/com/com.h"

namespace kiv::detail {

// Writes the VARIANT field that matches vt, narrowing by cast, so bits that do not fit are
// dropped: 300 stored as VT_UI1 becomes 44. The payload goes in first and the tag last; a vt
// without a case therefore fails with *out still VT_EMPTY.
HRESULT StoreInteger(std::int64_t v, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  switch (vt) {
    case VT_I1: out->cVal = CHAR(v); break;
    case VT_UI1: out->bVal = BYTE(v); break;
    case VT_I2: out->iVal = SHORT(v); break;
    case VT_UI2: out->uiVal = USHORT(v); break;
    // Through uint32_t so that an unsigned 32-bit value keeps its bits: 0xFF000000 becomes
    // -16777216.
    case VT_I4: out->lVal = LONG(std::uint32_t(v)); break;
    case VT_UI4: out->ulVal = ULONG(v); break;
    case VT_INT: out->intVal = INT(std::uint32_t(v)); break;
    case VT_UINT: out->uintVal = UINT(v); break;
    case VT_I8: out->llVal = v; break;
    case VT_BOOL: out->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_R8: out->dblVal = double(v); break;
    case VT_R4: out->fltVal = float(v); break;
    default: return DISP_E_BADVARTYPE;
  }
  out->vt = vt;
  return S_OK;
}

// Only the two real types are accepted; a floating-point field paired with an integer type is
// refused, not rounded.
HRESULT StoreDouble(double v, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  if (vt == VT_R8) {
    out->vt = VT_R8;
    out->dblVal = v;
    return S_OK;
  }
  if (vt == VT_R4) {
    out->vt = VT_R4;
    out->fltVal = float(v);
    return S_OK;
  }
  return DISP_E_BADVARTYPE;
}

// On success *out owns the new BSTR and the caller must clear it; if the allocation fails it stays
// VT_EMPTY.
HRESULT StoreString(const CString& v, VARIANT* out) {
  VariantInit(out);
  BSTR b = v.AllocSysString();
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

std::int64_t LoadInteger(const VARIANT& in) {
  switch (in.vt) {
    case VT_I1: return in.cVal;
    case VT_UI1: return in.bVal;
    case VT_I2: return in.iVal;
    case VT_UI2: return in.uiVal;
    case VT_I4: return in.lVal;
    case VT_UI4: return in.ulVal;
    case VT_INT: return in.intVal;
    case VT_UINT: return in.uintVal;
    case VT_I8: return in.llVal;
    // Values above INT64_MAX turn negative but keep their bits, so casting back to a 64-bit
    // unsigned field restores them.
    case VT_UI8: return std::int64_t(in.ullVal);
    case VT_BOOL: return in.boolVal ? 1 : 0;
    case VT_R8: {
      // Saturating, NaN to 0: the table pairs doubles with doubles, but a
      // mismatch must not be undefined.
      const double d = in.dblVal;
      if (std::isnan(d)) return 0;
      // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast further down is always in range.
      if (d >= 9.2e18) return INT64_MAX;
      if (d <= -9.2e18) return INT64_MIN;
      return std::int64_t(d);
    }
    default: return 0;
  }
}

double LoadDouble(const VARIANT& in) {
  switch (in.vt) {
    case VT_R8: return in.dblVal;
    case VT_R4: return in.fltVal;
    default: return double(LoadInteger(in));
  }
}

}  // namespace kiv::detail

// Sorts (DISPID, row) pairs, so equal DISPIDs stay in row order: ids 5, 2, 5 give (2,1), (5,0),
// (5,2), and a search for 5 lands on row 0.
void DispatchMap::Reindex() {
  const std::uint32_t n = std::uint32_t(entries.size());
  by_dispid_.clear();
  by_dispid_.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) by_dispid_.emplace_back(entries[i].dispid, i);
  std::sort(by_dispid_.begin(), by_dispid_.end());
  by_name_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) by_name_[i] = i;
  // The row numbers start in table order and the sort is stable, so the first of several equal
  // names stays in front.
  std::stable_sort(by_name_.begin(), by_name_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return CompareNamesNoCase(entries[a].name, entries[b].name) < 0;
  });
}

// The result points into entries and is valid only until that vector changes. Indexed() compares
// counts alone, so editing a DISPID or name in place also calls for Reindex().
const DispEntry* DispatchMap::Find(DISPID id) const {
  if (!Indexed()) {
    for (const DispEntry& e : entries)
      if (e.dispid == id) return &e;
    return nullptr;
  }
  const auto it = std::lower_bound(by_dispid_.begin(), by_dispid_.end(), id,
                                   [](const auto& slot, DISPID want) { return slot.first < want; });
  return it != by_dispid_.end() && it->first == id ? &entries[it->second] : nullptr;
}

// The search must use the same comparison as the sort in Reindex(), or it would miss names.
const DispEntry* DispatchMap::FindName(std::u16string_view name) const {
  if (!Indexed()) {
    for (const DispEntry& e : entries)
      if (NamesEqualNoCase(e.name, name)) return &e;
    return nullptr;
  }
  const auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name, [&](std::uint32_t row, std::u16string_view want) {
    return CompareNamesNoCase(entries[row].name, want) < 0;
  });
  // lower_bound stops at the first name not less than the wanted one, which may be a different
  // name.
  return it != by_name_.end() && NamesEqualNoCase(entries[*it].name, name) ? &entries[*it] : nullptr;
}

// Passes on the declared type, not the vt that Invoke works with.
static MemberInfo ToMemberInfo(const DispEntry& e) {
  MemberInfo m;
  m.kind = e.kind;
  m.name = e.name;
  m.dispid = e.dispid;
  m.type = e.type.declared;
  m.read_only = e.kind == MemberKind::Property && e.access == DispAccess::ReadOnly;
  m.write_only = e.kind == MemberKind::Property && e.access == DispAccess::WriteOnly;
  m.help_string = e.help;
  return m;
}

std::vector<MemberInfo> DispatchMap::TypeLibMembers() const {
  std::vector<MemberInfo> out;
  if (typelib_order.empty()) {
    for (const DispEntry& e : entries) out.push_back(ToMemberInfo(e));
  } else {
    // A DISPID without a row is skipped here; Validate() is what reports it.
    for (DISPID id : typelib_order)
      if (const DispEntry* e = Find(id)) out.push_back(ToMemberInfo(*e));
  }
  return out;
}

// Stops at the first problem and describes it in *why, if given; success empties *why.
HRESULT DispatchMap::Validate(std::string* why) const {
  auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    return E_INVALIDARG;
  };
  std::set<DISPID> ids;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DispEntry& e = entries[i];
    if (e.name.empty()) return fail("a member without a name");
    if (!ids.insert(e.dispid).second) return fail("DISPID " + std::to_string(e.dispid) + " twice");
    for (std::size_t j = 0; j < i; ++j)
      if (NamesEqualNoCase(entries[j].name, e.name)) return fail("name twice: " + Utf16ToUtf8(e.name));
    if (e.kind == MemberKind::Property && !e.get && !e.put)
      return fail("property without getter or putter: " + Utf16ToUtf8(e.name));
    // A method's call is kept in get, so that is the slot to test.
    if (e.kind == MemberKind::Method && !e.get) return fail("method without a call: " + Utf16ToUtf8(e.name));
    if (e.kind == MemberKind::Property && e.access == DispAccess::WriteOnly && e.get)
      return fail("write-only property with a getter: " + Utf16ToUtf8(e.name));
  }
  if (!typelib_order.empty()) {
    // The size test catches repeats, which the set swallows (1, 2, 2 leaves two); the comparison
    // with ids catches missing and foreign DISPIDs.
    std::set<DISPID> order(typelib_order.begin(), typelib_order.end());
    if (order.size() != typelib_order.size() || order != ids)
      return fail("the type-library order is not a permutation of the table's DISPIDs");
  }
  if (why) why->clear();
  return S_OK;
}

const EventEntry* EventMap::Find(DISPID id) const {
  for (const EventEntry& e : entries)
    if (e.dispid == id) return &e;
  return nullptr;
}

// Each event is described as a method returning nothing, in table order.
std::vector<MemberInfo> EventMap::TypeLibMembers() const {
  std::vector<MemberInfo> out;
  for (const EventEntry& e : entries) {
    MemberInfo m;
    m.kind = MemberKind::Method;
    m.name = e.name;
    m.dispid = e.dispid;
    m.type = TypeRef::Of(VT_VOID);
    m.params = e.params;
    m.help_string = e.help;
    out.push_back(std::move(m));
  }
  return out;
}

// Walks the rows, so the first one for a message wins; null means the table has none.
const MessageEntry* MessageMap::Find(UINT message) const {
  for (const MessageEntry& e : entries)
    if (e.message == message) return &e;
  return nullptr;
}

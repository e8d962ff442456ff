// The property reference, generated from the registered module.
#include "host/reference.h"

#include <algorithm>
#include <string>
#include <vector>

#include "container/holder.h"
#include "container/persist.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/scoped.h"
#include "platform/com/typelib.h"
#include "platform/ui/ui.h"
#include "platform/testing/testing.h"

namespace kivhost {

using namespace kivcontainer;
namespace {

enum class Access { ReadWrite, ReadOnly, WriteOnly };

struct Property {
  DISPID dispid = 0;
  std::u16string name;
  std::string type;  // as the type library declares it
  VARTYPE vt = VT_EMPTY;
  bool is_color = false;
  Access access = Access::ReadWrite;
  std::u16string doc;  // the member's help string: what its values mean
};

std::u16string DocOf(ITypeInfo* info, MEMBERID id) {
  ScopedBstr doc;
  if (FAILED(info->GetDocumentation(id, nullptr, doc.put(), nullptr, nullptr))) return {};
  return doc.str();
}

std::string TypeName(ITypeInfo* info, const TYPEDESC& td, VARTYPE* vt, bool* is_color) {
  *vt = td.vt;
  *is_color = false;
  if (td.vt == VT_USERDEFINED) {
    ComPtr<ITypeInfo> ref;
    ScopedBstr name;
    if (FAILED(info->GetRefTypeInfo(td.hreftype, ref.put())) ||
        FAILED(ref->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr)))
      return "?";
    ScopedTypeAttr attr(ref.get());
    if (SUCCEEDED(ref->GetTypeAttr(attr.put())) && attr && attr->typekind == TKIND_ALIAS)
      *vt = attr->tdescAlias.vt;
    *is_color = name.view() == u"OLE_COLOR";
    return ToUtf8(name.view());
  }
  switch (td.vt) {
    case VT_BSTR: return "BSTR";
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_R8: return "double";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_DISPATCH: return "IDispatch*";
    default: return "VARTYPE " + std::to_string(td.vt);
  }
}

// The properties of a dispatch interface in DISPID order.
std::vector<Property> PropertiesOf(ITypeInfo* iface) {
  std::vector<Property> out;
  ScopedTypeAttr attr(iface);
  if (FAILED(iface->GetTypeAttr(attr.put())) || !attr) return out;
  auto name_of = [&](MEMBERID id) {
    ScopedBstr name;
    UINT n = 0;
    if (FAILED(iface->GetNames(id, name.put(), 1, &n)) || n < 1) return std::u16string();
    return name.str();
  };
  for (UINT i = 0; i < attr->cVars; ++i) {
    ScopedVarDesc vd(iface);
    if (FAILED(iface->GetVarDesc(i, vd.put())) || !vd) continue;
    Property p;
    p.dispid = vd->memid;
    p.name = name_of(vd->memid);
    p.type = TypeName(iface, vd->elemdescVar.tdesc, &p.vt, &p.is_color);
    p.access = (vd->wVarFlags & VARFLAG_FREADONLY) ? Access::ReadOnly : Access::ReadWrite;
    p.doc = DocOf(iface, vd->memid);
    out.push_back(std::move(p));
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    ScopedFuncDesc fd(iface);
    if (FAILED(iface->GetFuncDesc(i, fd.put())) || !fd) continue;
    if (fd->invkind != INVOKE_PROPERTYPUT || fd->cParams != 1) continue;  // write-only properties
    Property p;
    p.dispid = fd->memid;
    p.name = name_of(fd->memid);
    p.type = TypeName(iface, fd->lprgelemdescParam[0].tdesc, &p.vt, &p.is_color);
    p.access = Access::WriteOnly;
    p.doc = DocOf(iface, fd->memid);
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [](const Property& a, const Property& b) { return a.dispid < b.dispid; });
  return out;
}

std::string Cell(std::string s);

// The methods of an interface (the events of a source interface), with
// their DISPIDs, signatures and help strings; nothing when it has none.
void WriteMembers(ITypeInfo* iface, const char* title, std::FILE* out) {
  ScopedTypeAttr attr(iface);
  if (FAILED(iface->GetTypeAttr(attr.put())) || !attr) return;
  bool any = false;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    ScopedFuncDesc fd(iface);
    if (FAILED(iface->GetFuncDesc(i, fd.put())) || !fd || fd->invkind != INVOKE_FUNC) continue;
    if (!any) std::fprintf(out, "| DISPID | %s | Returns | What it does |\n|---:|---|---|---|\n", title);
    any = true;
    ScopedBstr names[8];
    BSTR raw[8] = {};
    UINT count = 0;
    (void)iface->GetNames(fd->memid, raw, 8, &count);
    for (UINT k = 0; k < count; ++k) *names[k].put() = raw[k];
    std::string signature = count ? ToUtf8(names[0].view()) : "?";
    signature += "(";
    for (SHORT k = 0; k < fd->cParams; ++k) {
      VARTYPE vt;
      bool is_color;
      if (k) signature += ", ";
      signature += TypeName(iface, fd->lprgelemdescParam[k].tdesc, &vt, &is_color);
      if (UINT(k) + 1 < count) signature += " " + ToUtf8(names[k + 1].view());
    }
    signature += ")";
    VARTYPE vt;
    bool is_color;
    const std::string returns = fd->elemdescFunc.tdesc.vt == VT_VOID
                                    ? "nothing"
                                    : TypeName(iface, fd->elemdescFunc.tdesc, &vt, &is_color);
    std::fprintf(out, "| %ld | `%s` | %s | %s |\n", long(fd->memid), signature.c_str(), returns.c_str(),
                 Cell(ToUtf8(DocOf(iface, fd->memid))).c_str());
  }
  if (any) std::fputs("\n", out);
}

// A value that differs from `now` and that the property takes.
std::u16string ChangedValue(const Property& p, const VARIANT& now) {
  switch (p.vt) {
    case VT_BSTR: return u"changed";
    case VT_BOOL: return now.vt == VT_BOOL && now.boolVal ? u"false" : u"true";
    case VT_R8: return ToUtf16(FormatDouble17(now.vt == VT_R8 ? now.dblVal + 1 : 1.0));
    case VT_I2: return ToUtf16(std::to_string(now.vt == VT_I2 ? (now.iVal == 1 ? 2 : 1) : 1));
    default: return ToUtf16(std::to_string(now.vt == VT_I4 ? (now.lVal == 1 ? 2 : 1) : 1));
  }
}

// A new control of the class, initialised and placed in the window.
HRESULT NewControl(const CLSID& clsid, HWND window, ControlHolder* holder) {
  ComPtr<ClientSite> site = ClientSite::Create();
  KIV_RETURN_IF_FAILED(holder->Create(clsid, site.get()));
  KIV_RETURN_IF_FAILED(holder->InitNew());
  KIV_RETURN_IF_FAILED(holder->Activate(window, RECT{0, 0, 120, 100}));
  TakeInvalidateCount(holder->hwnd());
  return S_OK;
}

std::string Cell(std::string s) {
  std::string out;
  for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

HRESULT WriteClass(ITypeInfo* coclass, const CLSID& clsid, HWND window, std::FILE* out) {
  ScopedBstr class_name, class_doc;
  KIV_RETURN_IF_FAILED(coclass->GetDocumentation(MEMBERID_NIL, class_name.put(), class_doc.put(), nullptr, nullptr));
  LPOLESTR progid = nullptr;
  std::string progid_text = "(none registered)";
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progid)) && progid) progid_text = ToUtf8(progid);
  CoTaskMemFree(progid);

  // The default dispatch interface and the default source.
  ComPtr<ITypeInfo> iface, events;
  ScopedTypeAttr attr(coclass);
  KIV_RETURN_IF_FAILED(coclass->GetTypeAttr(attr.put()));
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    if (FAILED(coclass->GetImplTypeFlags(i, &flags)) || !(flags & IMPLTYPEFLAG_FDEFAULT) ||
        FAILED(coclass->GetRefTypeOfImplType(i, &ref)))
      continue;
    ComPtr<ITypeInfo>& slot = (flags & IMPLTYPEFLAG_FSOURCE) ? events : iface;
    if (!slot) (void)coclass->GetRefTypeInfo(ref, slot.put());
  }
  if (!iface || !events) return TYPE_E_ELEMENTNOTFOUND;

  std::fprintf(out, "## %s: `%s`\n\n%s. CLSID `%s`.\n\n", ToUtf8(class_name.view()).c_str(), progid_text.c_str(),
               ToUtf8(class_doc.view()).c_str(), ToUtf8(GuidToString(clsid)).c_str());
  std::fputs("| DISPID | Property | Type | Initial value | Stored | A write | Values |\n", out);
  std::fputs("|---:|---|---|---|---|---|---|\n", out);

  // Which names a new control saves: the persisted ones.
  ControlHolder probe;
  KIV_RETURN_IF_FAILED(NewControl(clsid, window, &probe));
  std::string saved;
  KIV_RETURN_IF_FAILED(probe.Save(SaveFormat::Bag, &saved));
  ComPtr<PropertyBagFile> bag = PropertyBagFile::Create();
  std::string error;
  if (!bag->Parse(saved, &error)) return HRESULT_ERROR_INVALID_DATA;

  for (const Property& p : PropertiesOf(iface.get())) {
    std::string initial = "(write-only)";
    Variant now;
    if (p.access != Access::WriteOnly) {
      bool is_color = false;
      const HRESULT hr = probe.Get(p.name, &now.v, &is_color);
      initial = SUCCEEDED(hr) ? FormatValue(now.v, is_color) : "(" + std::string(HresultName(hr) ? HresultName(hr) : "fails") + ")";
    }
    const char* stored = bag->Value(p.name) ? "persisted" : "live";
    // A write of another value to a new control: does it ask for a redraw?
    std::string effect = "read only";
    if (p.access != Access::ReadOnly) {
      ControlHolder fresh;
      KIV_RETURN_IF_FAILED(NewControl(clsid, window, &fresh));
      const HRESULT hr = fresh.Set(p.name, ChangedValue(p, now.v));
      const int redraws = TakeInvalidateCount(fresh.hwnd());
      effect = FAILED(hr) ? "fails: " + std::string(HresultName(hr) ? HresultName(hr) : "?")
                          : redraws > 0 ? "redraws" : "no redraw";
      fresh.Release();
    }
    const char* access = p.access == Access::ReadOnly ? " (read-only)" : p.access == Access::WriteOnly ? " (write-only)" : "";
    std::fprintf(out, "| %ld | `%s` | %s%s | %s | %s | %s | %s |\n", long(p.dispid), ToUtf8(p.name).c_str(),
                 p.type.c_str(), access, Cell(initial).c_str(), stored, effect.c_str(), Cell(ToUtf8(p.doc)).c_str());
  }
  std::fputs("\n", out);
  WriteMembers(iface.get(), "Methods", out);
  WriteMembers(events.get(), "Events", out);
  probe.Release();
  return S_OK;
}

}  // namespace

HRESULT WritePropertyReference(REFGUID libid, WORD major, WORD minor, std::FILE* out) {
  ComPtr<ITypeLib> lib;
  KIV_RETURN_IF_FAILED(LoadRegTypeLib(libid, major, minor, 0, lib.put()));
  HWND window = CreateTopLevelWindow(240, 320);
  std::fputs(
      "# Property reference\n\n"
      "Generated by `bash scripts/properties.sh` (which runs `kivhost properties` on a freshly\n"
      "registered module) from the module's type library and from new controls: do not edit\n"
      "by hand; a test fails when this file is out of date.\n\n"
      "Columns: the DISPID and name as `GetIDsOfNames` and `Invoke` take them; the type the\n"
      "type library declares (`OLE_COLOR` is 0x00BBGGRR, handled as a 32-bit integer); the\n"
      "value of a new control after `InitNew`, as `kivhost get` prints it; whether a saved\n"
      "configuration holds the property (persisted) or the host feeds it at run time (live);\n"
      "whether writing another value to a new control asks for a redraw; what the values mean\n"
      "(the member's help string in the type library, which each control's dispatch table\n"
      "gives beside the property). After each class's properties: its methods and events.\n"
      "A live value of -1.26e-06 is the controls' no-value marker (docs/embedding.md).\n\n",
      out);
  HRESULT hr = S_OK;
  for (UINT k = 0; k < lib->GetTypeInfoCount() && SUCCEEDED(hr); ++k) {
    TYPEKIND kind;
    if (FAILED(lib->GetTypeInfoType(k, &kind)) || kind != TKIND_COCLASS) continue;
    ComPtr<ITypeInfo> coclass;
    if (FAILED(hr = lib->GetTypeInfo(k, coclass.put()))) break;
    ScopedTypeAttr attr(coclass.get());
    if (FAILED(hr = coclass->GetTypeAttr(attr.put()))) break;
    const CLSID clsid = attr->guid;
    attr.reset();
    hr = WriteClass(coclass.get(), clsid, window, out);
  }
  DestroyWindow(window);
  CoFreeUnusedLibraries();
  return hr;
}

}  // namespace kivhost

// FormatTypeLibAsIdl: a type library as IDL-like text, in declaration order.
#include <cstdio>

#include "platform/com/com.h"
#include "platform/com/scoped.h"
#include "platform/com/typelib.h"

namespace {

// Turns a type library into IDL-like text in two stages: a TypeLibDesc is obtained first and
// printed second. FormatTypeLibAsIdl asks GetTypeLibDesc for a ready description and otherwise
// falls back to DescFromApi, which walks the ITypeLib and ITypeInfo interfaces and copies what it
// can read. FormatDesc works from that description without going back to the library. It gathers
// attributes as string vectors and leaves escaping, GUID text and type names to small helpers. No
// state is kept between calls.
std::string Quote(const std::u16string& s) {
  std::string out = "\"";
  for (char c : Utf16ToUtf8(s)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: the UTF-8 byte 0xC3 would compare as -61, count
        // as a control character and be escaped. As unsigned it is 195 and passes through, so
        // non-ASCII text stays readable UTF-8.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string Guid(const GUID& g) {
  const std::u16string s = GuidToString(g);
  // GuidToString wraps the 36 characters in braces; starting at index 1 and taking 36 drops both.
  return Utf16ToUtf8(s.substr(1, 36));
}

std::string Hex(unsigned v, int digits) {
  char buf[16];
  // The width is a minimum, not a limit: 0x409 with 4 digits gives "0409", while a value needing
  // more digits is printed in full.
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

void MemberFlags(WORD flags, std::vector<std::string>* attrs) {
  static const struct {
    WORD bit;
    const char* name;
  } kFlags[] = {{0x1, "restricted"},   {0x2, "source"},      {0x4, "bindable"}, {0x8, "requestedit"},
                {0x10, "displaybind"}, {0x20, "defaultbind"}, {0x40, "hidden"}};
  // Table order, not the order of the caller's flags, decides the output order, and bits without
  // an entry are ignored. Flags 0x41 append "restricted" and then "hidden".
  for (const auto& f : kFlags)
    if (flags & f.bit) attrs->push_back(f.name);
}

// Puts one attribute on each line, with a comma after all but the last. An empty list still gives
// an opening and a closing bracket line.
std::string Attributes(const std::vector<std::string>& attrs, const std::string& indent) {
  std::string out = indent + "[\n";
  for (std::size_t k = 0; k < attrs.size(); ++k)
    out += indent + "  " + attrs[k] + (k + 1 < attrs.size() ? ",\n" : "\n");
  return out + indent + "]\n";
}

// A description of any ITypeLib through its interface (ours keep their own).
TypeLibDesc DescFromApi(ITypeLib* lib) {
  TypeLibDesc d;
  // The attribute block belongs to the library and has to go back to it, which the scoped holder
  // does on every path out. If the read fails, the description keeps its default values and the
  // walk goes on.
  ScopedLibAttr a(lib);
  if (SUCCEEDED(lib->GetLibAttr(a.put())) && a) {
    d.libid = a->guid;
    d.major = a->wMajorVerNum;
    d.minor = a->wMinorVerNum;
    d.lcid = a->lcid;
    d.flags = a->wLibFlags;
  }
  ScopedBstr name, doc, file;
  if (SUCCEEDED(lib->GetDocumentation(-1, name.put(), doc.put(), &d.help_context, file.put()))) {
    d.name = name.str();
    d.help_string = doc.str();
    d.help_file = file.str();
  }
  // An HREFTYPE has meaning only to the ITypeInfo that issued it, so the caller passes that info
  // along with the TYPEDESC. When the reference can't be resolved, user_type stays empty and
  // TypeRefToIdl prints "?".
  auto type_ref = [](ITypeInfo* info, const TYPEDESC& td) {
    TypeRef t = TypeRef::Of(td.vt);
    if (td.vt == VT_USERDEFINED) {
      ComPtr<ITypeInfo> ref;
      ScopedBstr n;
      if (SUCCEEDED(info->GetRefTypeInfo(td.hreftype, ref.put())) &&
          SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, n.put(), nullptr, nullptr, nullptr)))
        t.user_type = n.str();
    }
    return t;
  };
  for (UINT k = 0; k < lib->GetTypeInfoCount(); ++k) {
    ComPtr<ITypeInfo> info;
    // A type that can't be opened is left out, and the rest of the library is still described.
    if (FAILED(lib->GetTypeInfo(k, info.put()))) continue;
    ScopedTypeAttr ta(info.get());
    if (FAILED(info->GetTypeAttr(ta.put())) || !ta) continue;
    TypeInfoDesc t;
    t.kind = ta->typekind;
    t.guid = ta->guid;
    t.flags = static_cast<WORD>(ta->wTypeFlags & ~TYPEFLAG_FDISPATCHABLE);
    // The counts are copied because ta.reset() gives the TYPEATTR back; reading ta in the loops
    // below would use released memory.
    const WORD nvars = ta->cVars, nfuncs = ta->cFuncs, nimpl = ta->cImplTypes;
    ta.reset();
    ScopedBstr tn, th;
    if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, tn.put(), th.put(), &t.help_context, nullptr))) {
      t.name = tn.str();
      t.help_string = th.str();
    }
    // Fills in name and help text by member id. On failure both stay empty and the member is still
    // listed.
    auto doc_of = [&](MEMBERID id, MemberInfo* m) {
      ScopedBstr n, h;
      if (SUCCEEDED(info->GetDocumentation(id, n.put(), h.put(), nullptr, nullptr))) {
        m->name = n.str();
        m->help_string = h.str();
      }
    };
    for (UINT v = 0; v < nvars; ++v) {
      ScopedVarDesc vd(info.get());
      if (FAILED(info->GetVarDesc(v, vd.put())) || !vd) continue;
      MemberInfo m;
      m.dispid = vd->memid;
      m.type = type_ref(info.get(), vd->elemdescVar.tdesc);
      m.read_only = vd->wVarFlags & VARFLAG_FREADONLY;
      // VARFLAG_FREADONLY has the value 1, the same bit that MemberFlags prints as "restricted".
      // It is moved to read_only and cleared here, or each read-only property would also be shown
      // as restricted.
      m.flags = static_cast<WORD>(vd->wVarFlags & ~VARFLAG_FREADONLY);
      vd.reset();
      doc_of(m.dispid, &m);
      t.members.push_back(std::move(m));
    }
    for (UINT f = 0; f < nfuncs; ++f) {
      ScopedFuncDesc fd(info.get());
      if (FAILED(info->GetFuncDesc(f, fd.put())) || !fd) continue;
      MemberInfo m;
      m.dispid = fd->memid;
      m.flags = fd->wFuncFlags;
      // A setter with a single parameter is described as a write-only property. Its type comes
      // from that parameter, since the value is passed in and the function's own return type
      // doesn't describe it. Functions that fail this test take the method branch.
      if (fd->invkind == INVOKE_PROPERTYPUT && fd->cParams == 1) {
        m.kind = MemberKind::Property;
        m.write_only = true;
        m.type = type_ref(info.get(), fd->lprgelemdescParam[0].tdesc);
      } else {
        m.kind = MemberKind::Method;
        m.type = type_ref(info.get(), fd->elemdescFunc.tdesc);
        // GetNames puts the function's own name at index 0 and the parameter names after it, hence
        // one slot more than cParams.
        std::vector<BSTR> names(fd->cParams + 1u, nullptr);
        UINT got = 0;
        info->GetNames(fd->memid, names.data(), static_cast<UINT>(names.size()), &got);
        for (SHORT p = 0; p < fd->cParams; ++p) {
          ParamInfo pi;
          pi.type = type_ref(info.get(), fd->lprgelemdescParam[p].tdesc);
          // Fewer names than parameters may come back. With two parameters and got equal to 2,
          // parameter 0 takes names[1] and parameter 1 stays unnamed.
          if (static_cast<UINT>(p + 1) < got) pi.name.assign(names[p + 1], SysStringLen(names[p + 1]));
          m.params.push_back(std::move(pi));
        }
        // The caller owns the returned strings, so they are freed here, including the function
        // name at index 0 that was not used.
        for (UINT q = 0; q < got; ++q) SysFreeString(names[q]);
      }
      fd.reset();
      doc_of(m.dispid, &m);
      t.members.push_back(std::move(m));
    }
    for (UINT i = 0; i < nimpl; ++i) {
      HREFTYPE h;
      ImplTypeInfo impl;
      ComPtr<ITypeInfo> ref;
      // Finding an implemented interface takes two steps, index to HREFTYPE and HREFTYPE to
      // ITypeInfo. An entry that fails either step is skipped, because without the second there is
      // no IID to record.
      if (FAILED(info->GetRefTypeOfImplType(i, &h)) || FAILED(info->GetRefTypeInfo(h, ref.put())))
        continue;
      ScopedTypeAttr ra(ref.get());
      if (FAILED(ref->GetTypeAttr(ra.put())) || !ra) continue;
      impl.iid = ra->guid;
      info->GetImplTypeFlags(i, &impl.flags);
      t.impl_types.push_back(impl);
    }
    d.types.push_back(std::move(t));
  }
  return d;
}

std::string FormatDesc(const TypeLibDesc& d) {
  std::string out;
  // The version is printed in decimal, unlike the registry keys, which use hexadecimal: minor
  // version 10 is "1.10" here and "1.a" there.
  std::vector<std::string> attrs{"uuid(" + Guid(d.libid) + ")",
                                 "version(" + std::to_string(d.major) + "." + std::to_string(d.minor) + ")"};
  if (d.lcid) attrs.push_back("lcid(0x" + Hex(d.lcid, 4) + ")");
  if (!d.help_string.empty()) attrs.push_back("helpstring(" + Quote(d.help_string) + ")");
  if (!d.help_file.empty()) attrs.push_back("helpfile(" + Quote(d.help_file) + ")");
  if (d.help_context) attrs.push_back("helpcontext(" + std::to_string(d.help_context) + ")");
  if (d.flags & LIBFLAG_FCONTROL) attrs.push_back("control");
  if (d.flags & LIBFLAG_FHIDDEN) attrs.push_back("hidden");
  if (d.flags & LIBFLAG_FRESTRICTED) attrs.push_back("restricted");
  out += Attributes(attrs, "");
  out += "library " + Utf16ToUtf8(d.name) + "\n{\n";
  out += "    importlib(\"stdole2.tlb\");\n";
  // Only types of this library can be shown by name; an interface from elsewhere falls back to its
  // GUID in braces. The scan is linear and the first match wins.
  auto name_of = [&](const IID& iid) {
    for (const auto& t : d.types)
      if (t.guid == iid) return Utf16ToUtf8(t.name);
    return "{" + Guid(iid) + "}";
  };
  for (const auto& t : d.types) {
    out += "\n";
    std::vector<std::string> ta{"uuid(" + Guid(t.guid) + ")"};
    if (!t.help_string.empty()) ta.push_back("helpstring(" + Quote(t.help_string) + ")");
    if (t.help_context) ta.push_back("helpcontext(" + std::to_string(t.help_context) + ")");
    if (t.flags & TYPEFLAG_FCONTROL) ta.push_back("control");
    if (t.flags & TYPEFLAG_FHIDDEN) ta.push_back("hidden");
    if (t.flags & TYPEFLAG_FRESTRICTED) ta.push_back("restricted");
    if (t.flags & TYPEFLAG_FLICENSED) ta.push_back("licensed");
    if (t.flags & TYPEFLAG_FAPPOBJECT) ta.push_back("appobject");
    if (t.flags & TYPEFLAG_FNONEXTENSIBLE) ta.push_back("nonextensible");
    // This attribute reports a missing flag, so it is limited to coclasses; otherwise every
    // dispinterface without TYPEFLAG_FCANCREATE would carry it too.
    if (t.kind == TKIND_COCLASS && !(t.flags & TYPEFLAG_FCANCREATE)) ta.push_back("noncreatable");
    out += Attributes(ta, "    ");
    if (t.kind == TKIND_COCLASS) {
      out += "    coclass " + Utf16ToUtf8(t.name) + "\n    {\n";
      for (const auto& impl : t.impl_types) {
        std::vector<std::string> ia;
        if (impl.flags & IMPLTYPEFLAG_FDEFAULT) ia.push_back("default");
        if (impl.flags & IMPLTYPEFLAG_FSOURCE) ia.push_back("source");
        if (impl.flags & IMPLTYPEFLAG_FRESTRICTED) ia.push_back("restricted");
        std::string prefix;
        for (std::size_t k = 0; k < ia.size(); ++k) prefix += (k ? ", " : "") + ia[k];
        // The explicit std::string() gives both branches of the conditional one type. Default and
        // source flags together give "[default, source] dispinterface Name;", and no flags give no
        // brackets at all.
        out += "        " + (prefix.empty() ? std::string() : "[" + prefix + "] ") + "dispinterface " +
               name_of(impl.iid) + ";\n";
      }
      out += "    };\n";
      continue;
    }
    out += "    dispinterface " + Utf16ToUtf8(t.name) + "\n    {\n";
    // Starting at -1 forces a heading before the first member. Declaration order is kept rather
    // than grouped, so property, method, property prints "properties:", "methods:" and
    // "properties:" again.
    int section = -1;  // 0 properties, 1 methods
    for (const auto& m : t.members) {
      const int want = m.kind == MemberKind::Property ? 0 : 1;
      if (want != section) {
        section = want;
        out += want == 0 ? "        properties:\n" : "        methods:\n";
      }
      // The id is a signed decimal, so negative DISPIDs keep their sign, as in id(-525).
      std::vector<std::string> ma{"id(" + std::to_string(m.dispid) + ")"};
      if (m.read_only) ma.push_back("readonly");
      if (m.write_only) ma.push_back("writeonly");
      MemberFlags(m.flags, &ma);
      if (!m.help_string.empty()) ma.push_back("helpstring(" + Quote(m.help_string) + ")");
      std::string line = "            [";
      for (std::size_t k = 0; k < ma.size(); ++k) line += (k ? ", " : "") + ma[k];
      line += "] " + TypeRefToIdl(m.type) + " " + Utf16ToUtf8(m.name);
      // Only methods get parentheses, and they get them even with no parameters, which tells them
      // apart from properties.
      if (m.kind == MemberKind::Method) {
        line += "(";
        for (std::size_t k = 0; k < m.params.size(); ++k)
          line += (k ? ", " : "") + TypeRefToIdl(m.params[k].type) + " " + Utf16ToUtf8(m.params[k].name);
        line += ")";
      }
      out += line + ";\n";
    }
    out += "    };\n";
  }
  out += "};\n";
  return out;
}

}  // namespace

// A type without a case keeps its number rather than being dropped: VT_PTR, which is 26, comes out
// as "VT_26".
std::string TypeRefToIdl(const TypeRef& t) {
  switch (t.vt) {
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_I2: return "short";
    case VT_UI2: return "unsigned short";
    case VT_I4: return "long";
    case VT_UI4: return "unsigned long";
    case VT_INT: return "int";
    case VT_UINT: return "unsigned int";
    case VT_I8: return "int64";
    case VT_UI8: return "uint64";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_CY: return "CURRENCY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_USERDEFINED: return t.user_type.empty() ? "?" : Utf16ToUtf8(t.user_type);
    default: return "VT_" + std::to_string(t.vt);
  }
}

std::string FormatTypeLibAsIdl(ITypeLib* ptlib) {
  if (!ptlib) return {};
  TypeLibDesc d;
  // The fallback replaces d as a whole, so nothing a failed GetTypeLibDesc may have written
  // reaches the output.
  if (FAILED(GetTypeLibDesc(ptlib, &d))) d = DescFromApi(ptlib);
  return FormatDesc(d);
}

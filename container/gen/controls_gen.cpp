// kivcontrol-gen MODULE OUT.h: writes <kivcontrol/controls.h>, the typed
// class of every control of the module (one per coclass of its type
// library), with its ProgID, CLSID, event interface and DISPIDs, a typed
// getter and setter per property and a call per method. Everything comes
// from the module's own type library, read from its file at build time.
#include <cstdio>
#include <string>

#include "container/module.h"
#include "container/text.h"
#include "platform/com/com.h"
#include "platform/com/fileio.h"
#include "platform/com/typelib.h"

namespace {

using kivcontainer::ToUtf8;

struct Mapping {
  const char* type;     // the getter's C++ type
  const char* param;    // the setter's parameter type
  const char* access;   // Control's Put/Get suffix
};

// The C++ face of a declared type; null for one the typed classes leave to
// the holder (by name).
const Mapping* Map(const TypeRef& t) {
  static constexpr Mapping kDouble{"double", "double", "Double"};
  static constexpr Mapping kInt{"std::int32_t", "std::int32_t", "Int"};
  static constexpr Mapping kBool{"bool", "bool", "Bool"};
  static constexpr Mapping kString{"std::string", "std::string_view", "String"};
  static constexpr Mapping kColor{"Color", "Color", "Color"};
  switch (t.vt) {
    case VT_R8:
    case VT_R4: return &kDouble;
    case VT_I2:
    case VT_I4:
    case VT_UI2:
    case VT_UI1: return &kInt;
    // The module's char properties are flags: they read back as booleans.
    case VT_I1:
    case VT_BOOL: return &kBool;
    case VT_BSTR: return &kString;
    case VT_USERDEFINED: return t.user_type == u"OLE_COLOR" ? &kColor : nullptr;
    default: return nullptr;
  }
}

const TypeInfoDesc* FindType(const TypeLibDesc& lib, const GUID& guid) {
  for (const auto& t : lib.types)
    if (t.guid == guid) return &t;
  return nullptr;
}

std::string GuidText(const GUID& g) { return ToUtf8(GuidToString(g)); }

std::string Comment(const std::u16string& help) {
  return help.empty() ? std::string() : "  // " + ToUtf8(help) + "\n";
}

std::string ClassOf(const TypeLibDesc& lib, const TypeInfoDesc& cls, std::string* error) {
  const TypeInfoDesc* dispatch = nullptr;
  const TypeInfoDesc* events = nullptr;
  for (const auto& impl : cls.impl_types) {
    const bool source = impl.flags & IMPLTYPEFLAG_FSOURCE;
    if (!(impl.flags & IMPLTYPEFLAG_FDEFAULT)) continue;
    (source ? events : dispatch) = FindType(lib, impl.iid);
  }
  if (!dispatch || !events) {
    *error = ToUtf8(cls.name) + " has no default interface or no default source";
    return {};
  }
  LPOLESTR progid = nullptr;
  if (FAILED(ProgIDFromCLSID(cls.guid, &progid))) {
    *error = ToUtf8(cls.name) + " has no ProgID";
    return {};
  }
  const std::string prog = ToUtf8(progid);
  CoTaskMemFree(progid);
  const std::string name = ToUtf8(cls.name);
  std::string out;
  out += "// " + ToUtf8(cls.help_string) + ".\n";
  out += "class " + name + " : public Control {\n public:\n";
  out += "  static constexpr const char16_t* kProgId = u\"" + prog + "\";\n";
  out += "  static constexpr CLSID kClsid = MakeGuid(\"" + GuidText(cls.guid) + "\");\n";
  out += "  static constexpr IID kDispatchIid = MakeGuid(\"" + GuidText(dispatch->guid) + "\");\n";
  out += "  static constexpr IID kEventsIid = MakeGuid(\"" + GuidText(events->guid) + "\");\n";
  out += "  // The DISPID of every property, method and event.\n  struct DispId {\n";
  for (const auto& m : dispatch->members)
    out += "    static constexpr DISPID " + ToUtf8(m.name) + " = " + std::to_string(m.dispid) + ";\n";
  for (const auto& m : events->members)
    out += "    static constexpr DISPID " + ToUtf8(m.name) + " = " + std::to_string(m.dispid) + ";\n";
  out += "  };\n\n";
  for (const auto& m : dispatch->members) {
    const std::string member = ToUtf8(m.name);
    const std::string id = "DispId::" + member;
    const Mapping* map = Map(m.type);
    if (m.kind == MemberKind::Method) {
      if (!m.params.empty() || !(m.type.vt == VT_VOID || (map && (std::string(map->access) == "Int" ||
                                                                   std::string(map->access) == "String")))) {
        out += "  // " + member + ": a method with parameters; call it through holder().\n";
        continue;
      }
      out += Comment(m.help_string);
      if (m.type.vt == VT_VOID)
        out += "  void " + member + "() { CallInt(" + id + ", \"" + member + "\"); }\n";
      else
        out += "  " + std::string(map->type) + " " + member + "() { return Call" + map->access + "(" + id +
               ", \"" + member + "\"); }\n";
      continue;
    }
    if (!map) {
      out += "  // " + member + ": a type the typed classes do not carry; use holder().\n";
      continue;
    }
    out += Comment(m.help_string);
    if (!m.write_only)
      out += "  " + std::string(map->type) + " " + member + "() const { return Get" + map->access + "(" + id +
             ", \"" + member + "\"); }\n";
    if (!m.read_only)
      out += "  void Set" + member + "(" + map->param + " value) { Put" + map->access + "(" + id +
             ", value, \"" + member + "\"); }\n";
  }
  out += "\n private:\n  template <class T>\n  friend T Create(HWND, const RECT&);\n  " + name +
         "() = default;\n};\n\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE OUT.h\n", argv[0]);
    return 2;
  }
  std::string error;
  if (HRESULT hr = kivcontainer::LoadModule(argv[1], &error); FAILED(hr)) {
    std::fprintf(stderr, "kivcontrol-gen: %s: %s\n", DescribeHresult(hr).c_str(), error.c_str());
    return 1;
  }
  ComPtr<ITypeLib> lib;
  TypeLibDesc desc;
  if (FAILED(LoadTypeLibFromModule(argv[1], lib.put())) || FAILED(GetTypeLibDesc(lib.get(), &desc))) {
    std::fprintf(stderr, "kivcontrol-gen: %s: no type library\n", argv[1]);
    return 1;
  }
  std::string out =
      "// The typed classes of the module's controls, generated at build time by\n"
      "// kivcontrol-gen from its type library " + ToUtf8(desc.name) + " " + GuidText(desc.libid) +
      " " + std::to_string(desc.major) + "." + std::to_string(desc.minor) +
      ": do not edit.\n"
      "// Each class: its ProgID, CLSID, interfaces and DISPIDs, a typed getter\n"
      "// (Name()) and setter (SetName(value)) per property, a call per method,\n"
      "// and OnClick (from Control). Make one with kivcontrol::Create<T>.\n"
      "#pragma once\n\n#include <cstdint>\n#include <string>\n#include <string_view>\n\n"
      "#include <kivcontrol/container/control.h>\n\nnamespace kivcontrol {\n\n"
      "inline constexpr GUID kLibId = MakeGuid(\"" + GuidText(desc.libid) + "\");\n\n";
  for (const auto& t : desc.types) {
    if (t.kind != TKIND_COCLASS) continue;
    std::string cls = ClassOf(desc, t, &error);
    if (cls.empty()) {
      std::fprintf(stderr, "kivcontrol-gen: %s\n", error.c_str());
      return 1;
    }
    out += cls;
  }
  out += "}  // namespace kivcontrol\n";
  std::string why;
  if (WriteFileAtomically(argv[2], out, &why) != FileStatus::Ok) {
    std::fprintf(stderr, "kivcontrol-gen: %s: %s\n", argv[2], why.c_str());
    return 1;
  }
  return 0;
}

// Type libraries: the binary form round trip and its robustness, the
// ITypeLib / ITypeInfo view, registration, and the IDL-like text.
#include <gtest/gtest.h>

#include "com_test_util.h"
#include "platform/com/typelib.h"

namespace {

// Checks type libraries in each form they take: a TypeLibDesc value, its serialized bytes, the
// ITypeLib and ITypeInfo objects built from it, the IDL text printed from those objects, and the
// registry entries that let a library be loaded by GUID. SampleLib supplies the same four types to
// all tests but the last, so the indexes, dispatch ids and counts in the assertions depend on the
// order in which it adds types and members. The registry tests work on a private registry and
// change it step by step, so their statements cannot be reordered.
constexpr GUID kLibId = MakeGuid("{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}");
constexpr GUID kDCommand = MakeGuid("{FFF9F7CE-D0DE-4BB5-B1B5-FA442FDAB379}");
constexpr GUID kDCommandEvents = MakeGuid("{851043B8-AA3C-41E1-A888-412CC4D5F3B9}");
constexpr GUID kCommand = MakeGuid("{03A0E01E-02EA-4E57-8974-9CB103E2FD4D}");
constexpr GUID kDTrend = MakeGuid("{173BB5B0-CAF2-417E-B571-EB9408AF9869}");

// Leaves the access flags and the help string at their defaults; SampleLib sets them on the
// returned value where a member needs them.
MemberInfo Prop(const char16_t* name, DISPID id, TypeRef type) {
  MemberInfo m;
  m.kind = MemberKind::Property;
  m.name = name;
  m.dispid = id;
  m.type = std::move(type);
  return m;
}

// A slice of KIVCONTROLLib with every kind of member the module uses.
TypeLibDesc SampleLib() {
  TypeLibDesc d;
  d.name = u"KIVCONTROLLib";
  d.libid = kLibId;
  d.major = 1;
  d.minor = 0;
  d.lcid = 0x0409;
  // This flag shows up again as the "control" attribute in the IDL text and as the value "2" under
  // FLAGS in the registry.
  d.flags = LIBFLAG_FCONTROL;
  d.help_string = u"Zevro KivControls";
  d.help_file = u"KivControl.hlp";

  // Position in d.types is the index that GetTypeInfo takes: _DCommand is 0, _DCommandEvents 1,
  // Command 2 and _DTrend 3. Adding a type in between shifts the numbers used in the tests below.
  TypeInfoDesc disp;
  disp.kind = TKIND_DISPATCH;
  disp.name = u"_DCommand";
  disp.guid = kDCommand;
  disp.help_string = u"Dispatch interface for Zevro Command Control";
  disp.flags = TYPEFLAG_FHIDDEN;
  disp.members.push_back(Prop(u"ControlButton1Label", 1, TypeRef::Of(VT_BSTR)));
  // A user-defined type, unlike its neighbours: the object view reports it as VT_USERDEFINED with
  // a reference to an OLE_COLOR alias.
  disp.members.push_back(Prop(u"ControlButton1BackColor", 3, TypeRef::OleColor()));
  disp.members.push_back(Prop(u"ControlType", 23, TypeRef::Of(VT_I2)));
  d.types.push_back(disp);

  TypeInfoDesc events;
  events.kind = TKIND_DISPATCH;
  events.name = u"_DCommandEvents";
  events.guid = kDCommandEvents;
  events.help_string = u"Event interface for Zevro Command Control";
  MemberInfo click;
  click.kind = MemberKind::Method;
  click.name = u"OnClick";
  click.dispid = 1;
  click.type = TypeRef::Of(VT_VOID);
  click.params.push_back({u"Source", TypeRef::Of(VT_DISPATCH)});
  events.members.push_back(click);
  d.types.push_back(events);

  TypeInfoDesc co;
  co.kind = TKIND_COCLASS;
  co.name = u"Command";
  co.guid = kCommand;
  co.help_string = u"Zevro Command Control";
  co.flags = TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL;
  // A coclass names its interfaces by GUID, so these values must match the guid fields of the two
  // dispinterfaces above.
  co.impl_types.push_back({kDCommand, IMPLTYPEFLAG_FDEFAULT});
  // FSOURCE marks an interface that the control calls and its host implements, here the default
  // event set.
  co.impl_types.push_back({kDCommandEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE});
  d.types.push_back(co);

  TypeInfoDesc trend;
  trend.kind = TKIND_DISPATCH;
  trend.name = u"_DTrend";
  trend.guid = kDTrend;
  trend.flags = TYPEFLAG_FHIDDEN;
  MemberInfo flags;
  flags.kind = MemberKind::Method;
  flags.name = u"GetPenFlags";
  flags.dispid = 95;
  flags.type = TypeRef::Of(VT_I2);
  trend.members.push_back(flags);
  // Copied from the method above to keep its kind; name, id and type are then replaced.
  MemberInfo id = flags;
  id.name = u"GetID";
  id.dispid = 96;
  id.type = TypeRef::Of(VT_BSTR);
  trend.members.push_back(id);
  trend.members.push_back(Prop(u"DeviceName", 24, TypeRef::Of(VT_BSTR)));
  // A write-only property is described by the type info as a property-put function and not as a
  // variable, so this member counts among the functions of _DTrend.
  MemberInfo pen = Prop(u"Pen6Value", 91, TypeRef::Of(VT_R8));
  pen.write_only = true;
  trend.members.push_back(pen);
  MemberInfo sel = Prop(u"Selected", 97, TypeRef::Of(VT_I2));
  sel.help_string = u"set by the host";
  trend.members.push_back(sel);
  MemberInfo ro = Prop(u"Count", 98, TypeRef::Of(VT_I4));
  ro.read_only = true;
  trend.members.push_back(ro);
  MemberInfo b = Prop(u"Flag", 99, TypeRef::Of(VT_BOOL));
  trend.members.push_back(b);
  d.types.push_back(trend);
  return d;
}

TEST(TypeLibBinary, RoundTrip) {
  const TypeLibDesc d = SampleLib();
  // Checked first so that an empty result from SerializeTypeLib below cannot be blamed on the
  // sample itself.
  ASSERT_EQ(ValidateTypeLibDesc(d), S_OK);
  const std::string bytes = SerializeTypeLib(d);
  ASSERT_FALSE(bytes.empty());
  TypeLibDesc back;
  ASSERT_EQ(ParseTypeLib(bytes.data(), bytes.size(), &back), S_OK);
  // Compares the whole description, so a field lost by the writer or the reader shows up here as
  // long as the sample gives it a value other than the default.
  EXPECT_EQ(back, d);
}

TEST(TypeLibBinary, EveryTruncationFailsCleanly) {
  const std::string bytes = SerializeTypeLib(SampleLib());
  // Each proper prefix, the empty one included, must give the same error code; the full length is
  // left out because it parses.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    TypeLibDesc out;
    EXPECT_EQ(ParseTypeLib(bytes.data(), n, &out), TYPE_E_CANTLOADLIBRARY) << n;
  }
  std::string longer = bytes + "x";
  // Extra bytes after a complete library are refused as well, so the parser must end exactly at
  // the given size.
  EXPECT_EQ(ParseTypeLib(longer.data(), longer.size(), nullptr), TYPE_E_CANTLOADLIBRARY);
}

TEST(TypeLibBinary, CorruptionNeverCrashes) {
  const std::string bytes = SerializeTypeLib(SampleLib());
  int accepted = 0;
  // Each byte is altered in three ways: lowest bit, highest bit and all bits flipped. That turns a
  // small count into a neighbouring one, a very large one, or its complement.
  for (std::size_t k = 0; k < bytes.size(); ++k)
    for (unsigned char x : {0x01, 0x80, 0xFF}) {
      std::string bad = bytes;
      bad[k] = static_cast<char>(bad[k] ^ x);
      TypeLibDesc out;
      const HRESULT hr = ParseTypeLib(bad.data(), bad.size(), &out);
      // Altered input may parse or be refused, but no other error code may come out.
      EXPECT_TRUE(hr == S_OK || hr == TYPE_E_CANTLOADLIBRARY);
      if (hr == S_OK) ++accepted;  // e.g. a changed character in a help string
    }
  // Lengths and counts claiming more than there is.
  std::string huge = bytes;
  // Four bytes of 0xFF read as an unsigned 32-bit number give 4294967295, far more than the data
  // holds.
  huge[8] = huge[9] = huge[10] = huge[11] = '\xFF';
  EXPECT_EQ(ParseTypeLib(huge.data(), huge.size(), nullptr), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(ParseTypeLib("foreign data here", 17, nullptr), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(ParseTypeLib(nullptr, 0, nullptr), TYPE_E_CANTLOADLIBRARY);
  // The number of accepted copies depends on the layout of the bytes, so it is reported and not
  // compared with a fixed value.
  SUCCEED() << accepted;
}

TEST(TypeLibBinary, ValidationRejectsInconsistentDescriptions) {
  // Applies one change to a fresh sample, so earlier cases cannot influence later ones. The
  // validator must return E_INVALIDARG with a reason, and the serializer must refuse the same
  // description by returning an empty string.
  auto fails = [](auto&& change) {
    TypeLibDesc d = SampleLib();
    change(d);
    std::string why;
    const HRESULT hr = ValidateTypeLibDesc(d, &why);
    EXPECT_FALSE(why.empty());
    return hr == E_INVALIDARG && SerializeTypeLib(d).empty();
  };
  // ControlButton1Label already has dispatch id 1; ids must be unique within a type.
  EXPECT_TRUE(fails([](TypeLibDesc& d) { d.types[0].members[1].dispid = 1; }));
  // Differs from the name of member 0 only in case, and member names are looked up without regard
  // to case.
  EXPECT_TRUE(fails([](TypeLibDesc& d) { d.types[0].members[1].name = u"controlbutton1label"; }));
  EXPECT_TRUE(fails([](TypeLibDesc& d) { d.types[2].impl_types[0].iid = GUID_NULL; }));
  EXPECT_TRUE(fails([](TypeLibDesc& d) { d.types[1].guid = kDCommand; }));
  // A user type has to be resolvable by name.
  EXPECT_TRUE(fails([](TypeLibDesc& d) { d.types[0].members[0].type = TypeRef::User(u"NO_SUCH_TYPE"); }));
  EXPECT_TRUE(fails([](TypeLibDesc& d) { d.types[0].members[0].read_only = d.types[0].members[0].write_only = true; }));
  // VT_VOID is accepted as the result of a method, as OnClick shows, but not as the type of a
  // property.
  EXPECT_TRUE(fails([](TypeLibDesc& d) { d.types[0].members[0].type = TypeRef::Of(VT_VOID); }));
  EXPECT_TRUE(fails([](TypeLibDesc& d) { d.name.clear(); }));
}

class TypeLibObjects : public ::testing::Test {
 protected:
  // Runs before each test, so every test has its own library object; a failed assertion here keeps
  // the test body from running.
  void SetUp() override { ASSERT_EQ(CreateTypeLibFromDesc(SampleLib(), lib_.put()), S_OK); }
  ComPtr<ITypeLib> lib_;
};

TEST_F(TypeLibObjects, LibraryAttributesAndTypes) {
  EXPECT_EQ(lib_->GetTypeInfoCount(), 4u);
  TLIBATTR* a = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&a), S_OK);
  EXPECT_EQ(a->guid, kLibId);
  EXPECT_EQ(a->lcid, 0x0409u);
  EXPECT_EQ(a->wMajorVerNum, 1);
  EXPECT_EQ(a->wLibFlags, LIBFLAG_FCONTROL);
  // The attribute block belongs to the library and must be handed back through it; a is not to be
  // read after this.
  lib_->ReleaseTLibAttr(a);
  TYPEKIND kinds[4];
  for (UINT k = 0; k < 4; ++k) ASSERT_EQ(lib_->GetTypeInfoType(k, &kinds[k]), S_OK);
  EXPECT_EQ(kinds[0], TKIND_DISPATCH);
  EXPECT_EQ(kinds[2], TKIND_COCLASS);
  // Valid indexes are 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(lib_->GetTypeInfoType(4, &kinds[0]), TYPE_E_ELEMENTNOTFOUND);
  BSTR name = nullptr, doc = nullptr, file = nullptr;
  // Index -1 asks for the documentation of the library itself. A null pointer is passed for the
  // help context, which the test does not need.
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, nullptr, &file), S_OK);
  EXPECT_EQ(std::u16string(name), u"KIVCONTROLLib");
  EXPECT_EQ(std::u16string(doc), u"Zevro KivControls");
  EXPECT_EQ(std::u16string(file), u"KivControl.hlp");
  // The caller owns the returned strings and frees each of them.
  SysFreeString(name);
  SysFreeString(doc);
  SysFreeString(file);
  ComPtr<ITypeInfo> missing;
  EXPECT_EQ(lib_->GetTypeInfoOfGuid(GUID_NULL, missing.put()), TYPE_E_ELEMENTNOTFOUND);
  // A writable array and not a literal, because IsName overwrites the caller's text with the
  // declared spelling. The match ignores case, so the length stays the same.
  OLECHAR probe[] = u"_dcommand";
  BOOL found = FALSE;
  ASSERT_EQ(lib_->IsName(probe, 0, &found), S_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(std::u16string(probe), u"_DCommand");
}

TEST_F(TypeLibObjects, CoclassImplementedInterfaces) {
  ComPtr<ITypeInfo> co;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(kCommand, co.put()), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(co->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_COCLASS);
  EXPECT_EQ(ta->cImplTypes, 2);
  EXPECT_EQ(ta->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
  co->ReleaseTypeAttr(ta);
  INT flags = 0;
  // Index 1 is the event interface, the second entry added to impl_types.
  ASSERT_EQ(co->GetImplTypeFlags(1, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  HREFTYPE ref;
  // Getting from a coclass to an interface takes two steps: the position gives a reference handle,
  // and the same type info turns that handle into an ITypeInfo.
  ASSERT_EQ(co->GetRefTypeOfImplType(1, &ref), S_OK);
  ComPtr<ITypeInfo> events;
  ASSERT_EQ(co->GetRefTypeInfo(ref, events.put()), S_OK);
  BSTR name = nullptr;
  // MEMBERID_NIL selects the type itself and not one of its members.
  ASSERT_EQ(events->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"_DCommandEvents");
  SysFreeString(name);
  EXPECT_EQ(co->GetRefTypeOfImplType(2, &ref), TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeLib> container;
  UINT index = 0;
  // Leads back to the library the type was taken from: the same object, with the position of
  // Command in it.
  ASSERT_EQ(co->GetContainingTypeLib(container.put(), &index), S_OK);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(container.get(), lib_.get());
}

TEST_F(TypeLibObjects, DispinterfaceMembers) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(kDTrend, info.put()), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_DISPATCH);
  EXPECT_EQ(ta->cFuncs, 3);  // two methods and the write-only Pen6Value
  // DeviceName, Selected, Count and Flag; Pen6Value is counted above instead.
  EXPECT_EQ(ta->cVars, 4);
  EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FHIDDEN);
  info->ReleaseTypeAttr(ta);

  FUNCDESC* fd = nullptr;
  // Functions and variables are numbered separately, each in declaration order. Function 1 is
  // GetID.
  ASSERT_EQ(info->GetFuncDesc(1, &fd), S_OK);
  EXPECT_EQ(fd->memid, 96);
  EXPECT_EQ(fd->invkind, INVOKE_FUNC);
  EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_BSTR);
  EXPECT_EQ(fd->cParams, 0);
  info->ReleaseFuncDesc(fd);
  // Pen6Value is function 2 although it is the fourth member declared, since DeviceName before it
  // is a variable.
  ASSERT_EQ(info->GetFuncDesc(2, &fd), S_OK);
  EXPECT_EQ(fd->memid, 91);
  EXPECT_EQ(fd->invkind, INVOKE_PROPERTYPUT);
  // Fatal on failure because the next line reads the parameter array. The single parameter is the
  // value being put.
  ASSERT_EQ(fd->cParams, 1);
  EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_R8);
  info->ReleaseFuncDesc(fd);
  EXPECT_EQ(info->GetFuncDesc(3, &fd), TYPE_E_ELEMENTNOTFOUND);

  VARDESC* vd = nullptr;
  // Variable 2 is Count: DeviceName is 0, Selected is 1, and Pen6Value between them takes no
  // variable index.
  ASSERT_EQ(info->GetVarDesc(2, &vd), S_OK);
  EXPECT_EQ(vd->memid, 98);
  EXPECT_EQ(vd->varkind, VAR_DISPATCH);
  EXPECT_TRUE(vd->wVarFlags & VARFLAG_FREADONLY);
  info->ReleaseVarDesc(vd);

  MEMBERID id = 0;
  OLECHAR n1[] = u"devicename";
  LPOLESTR names[] = {n1};
  ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 24);
  OLECHAR n2[] = u"Nope";
  names[0] = n2;
  EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), DISP_E_UNKNOWNNAME);
  // A failed lookup resets the id, so the 24 found before does not linger.
  EXPECT_EQ(id, MEMBERID_NIL);

  BSTR doc = nullptr;
  // Member documentation is asked for by dispatch id, not by index; 97 is Selected.
  ASSERT_EQ(info->GetDocumentation(97, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(doc), u"set by the host");
  SysFreeString(doc);
  EXPECT_EQ(info->GetDocumentation(12345, nullptr, &doc, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibObjects, UserDefinedTypeAndParameters) {
  ComPtr<ITypeInfo> disp, events;
  ASSERT_EQ(lib_->GetTypeInfo(0, disp.put()), S_OK);
  VARDESC* vd = nullptr;
  ASSERT_EQ(disp->GetVarDesc(1, &vd), S_OK);
  // Must hold before hreftype is read, which has a meaning only for VT_USERDEFINED.
  ASSERT_EQ(vd->elemdescVar.tdesc.vt, VT_USERDEFINED);
  ComPtr<ITypeInfo> color;
  // The handle is read from the descriptor, so this has to come before ReleaseVarDesc.
  ASSERT_EQ(disp->GetRefTypeInfo(vd->elemdescVar.tdesc.hreftype, color.put()), S_OK);
  disp->ReleaseVarDesc(vd);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(color->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_ALIAS);
  // OLE_COLOR is an alias for a 32-bit unsigned integer. It is reached by reference and is not one
  // of the four types the library counts.
  EXPECT_EQ(ta->tdescAlias.vt, VT_UI4);
  color->ReleaseTypeAttr(ta);
  BSTR name = nullptr;
  ASSERT_EQ(color->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"OLE_COLOR");
  SysFreeString(name);

  ASSERT_EQ(lib_->GetTypeInfo(1, events.put()), S_OK);
  BSTR names[3] = {};
  UINT got = 0;
  ASSERT_EQ(events->GetNames(1, names, 3, &got), S_OK);
  // The method name comes first and its parameter names follow, so OnClick fills two of the three
  // slots. Fatal on failure because names[1] is read below.
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(std::u16string(names[0]), u"OnClick");
  EXPECT_EQ(std::u16string(names[1]), u"Source");
  SysFreeString(names[0]);
  SysFreeString(names[1]);
}

TEST_F(TypeLibObjects, IdlTextKeepsDeclarationOrder) {
  const std::string idl = FormatTypeLibAsIdl(lib_.get());
  EXPECT_NE(idl.find("library KIVCONTROLLib"), std::string::npos) << idl;
  EXPECT_NE(idl.find("uuid(EBF829B4-8F21-4034-A2B6-26EF09DD66C3)"), std::string::npos);
  EXPECT_NE(idl.find("helpstring(\"Zevro KivControls\")"), std::string::npos);
  // The two spaces and the line break pin down an attribute on a line of its own, not some longer
  // word or help text containing "control".
  EXPECT_NE(idl.find("  control\n"), std::string::npos);
  EXPECT_NE(idl.find("[id(3)] OLE_COLOR ControlButton1BackColor;"), std::string::npos) << idl;
  EXPECT_NE(idl.find("[id(23)] short ControlType;"), std::string::npos);
  EXPECT_NE(idl.find("[id(1)] void OnClick(IDispatch* Source);"), std::string::npos);
  EXPECT_NE(idl.find("[default, source] dispinterface _DCommandEvents;"), std::string::npos);
  // Printed as a property again, although the type info presents it as a function.
  EXPECT_NE(idl.find("[id(91), writeonly] double Pen6Value;"), std::string::npos);
  EXPECT_NE(idl.find("[id(98), readonly] long Count;"), std::string::npos);
  EXPECT_NE(idl.find("[id(97), helpstring(\"set by the host\")] short Selected;"), std::string::npos);
  // Methods first in _DTrend, as declared; then the properties.
  const std::size_t trend = idl.find("dispinterface _DTrend");
  // The position is used as the starting point of the next searches, which would mean nothing if
  // the type were absent.
  ASSERT_NE(trend, std::string::npos);
  EXPECT_LT(idl.find("methods:", trend), idl.find("properties:", trend));
  // The line break keeps "_DCommand" from matching the start of "_DCommandEvents".
  EXPECT_LT(idl.find("_DCommand\n"), idl.find("_DCommandEvents\n"));
  EXPECT_LT(idl.find("_DCommandEvents\n"), idl.find("coclass Command"));
  EXPECT_LT(idl.find("coclass Command"), trend);
}

using TypeLibRegistry = kivtest::PrivateRegistry;

TEST_F(TypeLibRegistry, RegisterLoadUnregister) {
  const std::string file = dir_ + "/KivControl.tlb";
  kivtest::WriteText(file, SerializeTypeLib(SampleLib()));
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(Utf8ToUtf16(file).c_str(), lib.put()), S_OK);
  // With no path given, registration uses the file the library was loaded from, so it works here
  // but not for a library made in memory.
  ASSERT_EQ(RegisterTypeLib(lib.get(), nullptr, nullptr), S_OK);  // the path it came from
  const std::u16string base = u"TypeLib\\{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}\\1.0";
  EXPECT_EQ(RegistryGetString(base, u""), std::u16string(u"Zevro KivControls"));
  EXPECT_EQ(RegistryGetString(base + u"\\FLAGS", u""), std::u16string(u"2"));
  // The path is stored in canonical form, hence the same conversion on the expected side. The
  // entry sits under language 0 although the library states 0x0409.
  EXPECT_EQ(RegistryGetString(base + u"\\0\\linux", u""), Utf8ToUtf16(std::filesystem::canonical(file).string()));
  // No help directory was passed, so the directory of the library file is recorded.
  EXPECT_EQ(RegistryGetString(base + u"\\HELPDIR", u""), Utf8ToUtf16(std::filesystem::canonical(dir_).string()));
  const std::u16string iface = u"Interface\\{FFF9F7CE-D0DE-4BB5-B1B5-FA442FDAB379}";
  EXPECT_EQ(RegistryGetString(iface, u""), std::u16string(u"_DCommand"));
  // The CLSID of the standard IDispatch proxy, which marshals dispinterfaces.
  EXPECT_EQ(RegistryGetString(iface + u"\\ProxyStubClsid32", u""),
            std::u16string(u"{00020420-0000-0000-C000-000000000046}"));
  EXPECT_EQ(RegistryGetString(iface + u"\\TypeLib", u""), std::u16string(u"{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}"));
  EXPECT_EQ(RegistryGetString(iface + u"\\TypeLib", u"Version"), std::u16string(u"1.0"));

  ComPtr<ITypeLib> loaded;
  // Asks for language 0x0409 while only language 0 is registered, so the lookup has to fall back
  // to the neutral entry.
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x0409, loaded.put()), S_OK);
  EXPECT_EQ(loaded->GetTypeInfoCount(), 4u);
  EXPECT_EQ(LoadRegTypeLib(kLibId, 2, 0, 0, loaded.put()), TYPE_E_LIBNOTREGISTERED);
  // Version 1.0 does not satisfy a request for 1.1: a registered minor number below the requested
  // one is not enough.
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 1, 0, loaded.put()), TYPE_E_LIBNOTREGISTERED);

  ASSERT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_LINUX), S_OK);
  // The key of the library goes away altogether, not just the 1.0 key, because no other version is
  // left under it.
  EXPECT_FALSE(RegistryKeyExists(u"TypeLib\\{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}"));
  // Unregistering also takes back the Interface keys. The list can be expected to be empty because
  // the registry is private to the test.
  EXPECT_TRUE(RegistryEnumKeys(u"Interface").empty());
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_LINUX), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, loaded.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeLibRegistry, FailuresAreReported) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(CreateTypeLibFromDesc(SampleLib(), lib.put()), S_OK);
  EXPECT_EQ(RegisterTypeLib(lib.get(), nullptr, nullptr), E_INVALIDARG);  // made in memory: no path
  // A registered path that no longer holds the library.
  ASSERT_EQ(RegisterTypeLib(lib.get(), Utf8ToUtf16(dir_ + "/gone.so").c_str(), nullptr), S_OK);
  ComPtr<ITypeLib> loaded;
  // Registration accepted a path without a file behind it, so the error appears only on loading,
  // with a code that differs from the one for an unregistered library.
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, loaded.put()), TYPE_E_CANTLOADLIBRARY);
  // A damaged registry.
  kivtest::WriteText(path_, "garbage\n");
  EXPECT_EQ(RegisterTypeLib(lib.get(), u"/x.so", nullptr), TYPE_E_REGISTRYACCESS);
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_LINUX), TYPE_E_REGISTRYACCESS);
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, loaded.put()), TYPE_E_REGISTRYACCESS);
  // Neither registering nor unregistering may rewrite a registry file that could not be read; its
  // contents stay as they were.
  EXPECT_EQ(kivtest::ReadText(path_), "garbage\n");
}

TEST(TypeLibLoad, MissingAndForeignFiles) {
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(u"/nonexistent/file.tlb", lib.put()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLibFromModule(std::string("/nonexistent/module.so"), lib.put()), TYPE_E_CANTLOADLIBRARY);
  const std::string dir = kivtest::MakeTempDir();
  // This file exists and can be read, so the refusal rests on its contents, unlike the two cases
  // above.
  kivtest::WriteText(dir + "/foreign", "this is not a type library at all");
  EXPECT_EQ(LoadTypeLib(Utf8ToUtf16(dir + "/foreign").c_str(), lib.put()), TYPE_E_CANTLOADLIBRARY);
  std::filesystem::remove_all(dir);
}

}  // namespace

// The module file as the host sees it: registration into a private
// registry, class objects for the eleven classes, the class lookup's
// failures, unloading, and the type library held in the module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/identities.h"
#include "module/kivcontrol_app.h"
#include "platform/com/com.h"
#include "platform/com/registry.h"
#include "platform/com/typelib.h"
#include "platform/framework/framework.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv;

// Exercises the built module through its exported functions, the way a host would. Exports loads a
// module file and looks up the four entry points; the ModuleFile fixture gives each test an empty
// directory and its own registry file, while one loaded module serves all tests of the process.
// The two tables list the expected identities, and the registration, creation and identity tests
// loop over them. A test that needs registry entries must call registerServer itself, since none
// carry over from another test. Objects must be released before the module can report that it may
// unload.
struct Exports {
  HINSTANCE module = nullptr;
  PFN_DllGetClassObject getClassObject = nullptr;
  PFN_DllCanUnloadNow canUnloadNow = nullptr;
  PFN_DllRegisterServer registerServer = nullptr;
  PFN_DllUnregisterServer unregisterServer = nullptr;

  // If loading fails, the function pointers stay null, so a test that may meet this checks the
  // pointer before calling it. Nothing here unloads the module again.
  explicit Exports(const std::string& path) {
    module = LoadLibraryPath(path);
    if (!module) return;
    getClassObject = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddressOf(module, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddressOf(module, "DllCanUnloadNow"));
    registerServer = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddressOf(module, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<PFN_DllUnregisterServer>(GetProcAddressOf(module, "DllUnregisterServer"));
  }
};

struct ControlRow {
  CLSID clsid;
  const char16_t* progId;
  const char16_t* name;
  // Resource number of the toolbox picture. Registration writes it as decimal text after the
  // module path, as in "path, 10002".
  int bitmap;
};
const ControlRow kControls[] = {
    {CLSID_BarGraph, u"Zevro.BarGraph.1", u"Zevro BarGraph Control", 10002},
    {CLSID_Command, u"Zevro.Command.1", u"Zevro Command Control", 10001},
    {CLSID_Indicator, u"Zevro.Indicator.1", u"Zevro Indicator Control", 10003},
    {CLSID_Readout, u"Zevro.Readout.1", u"Zevro Readout Control", 10004},
    {CLSID_Trend, u"Zevro.SimpleTrend.1", u"Zevro SimpleTrend Control", 10005},
};
struct PageRow {
  CLSID clsid;
  // Unlike a control's, this name must not turn up in the registry;
  // PagesGetANameAndAServerButNoProgId checks that it is absent.
  const char16_t* progId;
  const char16_t* name;
  // The title the page object reports through GetPageInfo, separate from the name that
  // registration writes.
  const char16_t* caption;
};
const PageRow kPages[] = {
    {CLSID_BarGraphPropPage, u"Zevro.KivBarGraphPropPage.1", u"Zevro BarGraph Property Page", u"Bar Graph Attributes"},
    {CLSID_CommandPropPage, u"KIVCOMMAND.KivCommandPropPage.1", u"Zevro Command Property Page", u"Command Settings"},
    {CLSID_IndicatorPropPage, u"KIVINDICATORTPL.KivIndicatorTplPropPage.1", u"Zevro Indicator Property Page",
     u"Indicator Attributes"},
    {CLSID_ReadoutPropPage, u"Zevro.KivReadoutPropPage.1", u"Zevro Readout Property Page", u"Readout Attributes"},
    {CLSID_TrendPenPropPage, u"KivTrendTpl.CKivTrendPenPropPage", u"Zevro SimpleTrend Pen Property Page",
     u"Pen Attributes"},
    {CLSID_TrendPropPage, u"Zevro.KivTrendPropPage.1", u"Zevro SimpleTrend Property Page", u"Trend Attributes"},
};

std::u16string Key(REFCLSID clsid) { return u"CLSID\\" + GuidToString(clsid); }

class ModuleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. A reused id could still meet a
    // directory left by a run that stopped early, so it is removed before being created afresh.
    dir_ = fs::temp_directory_path() /
           ("kivmodule-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SetRegistryFilePath((dir_ / "registry").string());
  }
  void TearDown() override {
    // The registry is pointed elsewhere before its directory is deleted, so nothing afterwards
    // uses a path inside it.
    SetRegistryFilePath("");
    fs::remove_all(dir_);
  }
  const Exports& Module() {
    // The static loads the module on first use and keeps it for every later test. Only the
    // registry starts fresh each time; state inside the module, such as its count of live objects,
    // carries over.
    static Exports e(KIV_MODULE_FILE);
    return e;
  }
  // Takes the path the platform reports for the loaded module, since the registry checks compare
  // it with the text that registration wrote.
  std::u16string ModulePath() { return Utf8ToUtf16(GetModuleFilePath(Module().module)); }
  fs::path dir_;
};

TEST_F(ModuleFile, ExportsOnlyTheFourEntryPoints) {
  // nm lists the dynamic symbols and leaves out imported ones. Any extra symbol that becomes
  // visible fails this test, so a new helper in the module must stay hidden.
  const std::string cmd = "nm -D --defined-only '" + std::string(KIV_MODULE_FILE) + "' > '" +
                          (dir_ / "nm.txt").string() + "'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  std::ifstream in(dir_ / "nm.txt");
  std::vector<std::string> names;
  // An nm line holds an address, a type letter and a name, and the text after the last blank is
  // the name. Without a blank, npos + 1 wraps to 0 and the whole line is kept.
  for (std::string line; std::getline(in, line);) names.push_back(line.substr(line.rfind(' ') + 1));
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                      "DllUnregisterServer"}),
            names);
}

TEST_F(ModuleFile, RegistrationWritesEveryControlsEntries) {
  ASSERT_NE(nullptr, Module().registerServer);
  // An "Insertable" left by an earlier registration is removed.
  RegistryCreateKey(Key(CLSID_Command) + u"\\Insertable");
  ASSERT_EQ(S_OK, Module().registerServer());
  const std::u16string path = ModulePath();
  for (const ControlRow& c : kControls) {
    SCOPED_TRACE(Utf16ToUtf8(c.progId));
    const std::u16string key = Key(c.clsid);
    EXPECT_EQ(c.name, RegistryGetString(key, u""));
    EXPECT_EQ(path, RegistryGetString(key + u"\\InprocServer32", u""));
    EXPECT_EQ(u"Free", RegistryGetString(key + u"\\InprocServer32", u"ThreadingModel"));
    EXPECT_TRUE(RegistryKeyExists(key + u"\\Control"));
    EXPECT_FALSE(RegistryKeyExists(key + u"\\Insertable"));
    const std::string bitmap = std::to_string(c.bitmap);
    // The digits are plain ASCII, so copying them one by one into 16-bit units is a correct
    // conversion.
    EXPECT_EQ(path + u", " + std::u16string(bitmap.begin(), bitmap.end()),
              RegistryGetString(key + u"\\ToolboxBitmap32", u""));
    // Decimal text for 0x20191, the same flags that GetMiscStatus returns in
    // ControlsAndPagesAnswerTheirIdentity. A change to a control's flags has to reach both places.
    EXPECT_EQ(u"131473", RegistryGetString(key + u"\\MiscStatus\\1", u""));
    EXPECT_EQ(u"{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}", RegistryGetString(key + u"\\TypeLib", u""));
    EXPECT_EQ(u"1.0", RegistryGetString(key + u"\\Version", u""));
    EXPECT_EQ(c.progId, RegistryGetString(key + u"\\ProgID", u""));
    CLSID resolved{};
    // The ProgID is also followed the other way, from the name to the class, as a host would do
    // it.
    EXPECT_EQ(S_OK, CLSIDFromProgID(c.progId, &resolved));
    EXPECT_EQ(c.clsid, resolved);
  }
  EXPECT_TRUE(RegistryKeyExists(u"TypeLib\\{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}\\1.0"));
}

TEST_F(ModuleFile, PagesGetANameAndAServerButNoProgId) {
  ASSERT_EQ(S_OK, Module().registerServer());
  for (const PageRow& p : kPages) {
    SCOPED_TRACE(Utf16ToUtf8(p.progId));
    EXPECT_EQ(p.name, RegistryGetString(Key(p.clsid), u""));
    // Comparing the whole list of subkeys shows that a page gets none of the control entries, such
    // as Control, ProgID or MiscStatus.
    EXPECT_EQ(std::vector<std::u16string>{u"InprocServer32"}, RegistryEnumKeys(Key(p.clsid)));
    EXPECT_EQ(ModulePath(), RegistryGetString(Key(p.clsid) + u"\\InprocServer32", u""));
    EXPECT_FALSE(RegistryKeyExists(p.progId));
  }
}

TEST_F(ModuleFile, UnregistrationRemovesClassesProgIdsAndTheLibrary) {
  // Registration comes first because the checks below would also pass on a registry that never
  // held the entries.
  ASSERT_EQ(S_OK, Module().registerServer());
  ASSERT_EQ(S_OK, Module().unregisterServer());
  for (const ControlRow& c : kControls) {
    EXPECT_FALSE(RegistryKeyExists(Key(c.clsid)));
    EXPECT_FALSE(RegistryKeyExists(c.progId));
  }
  for (const PageRow& p : kPages) EXPECT_FALSE(RegistryKeyExists(Key(p.clsid)));
  // The library's key itself must be gone, not just its 1.0 version below it.
  EXPECT_FALSE(RegistryKeyExists(u"TypeLib\\{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}"));
  // Nothing registered: the library's unregistration fails first.
  EXPECT_EQ(SELFREG_E_TYPELIB, Module().unregisterServer());
}

TEST_F(ModuleFile, WithoutItsTypeLibraryNoClassIsWritten) {
  const fs::path copy = dir_ / "KivControlBare.so";
  // Works on a copy, because the other tests keep using the shared module file. The separate path
  // also makes the loader treat the copy as another module.
  fs::copy_file(KIV_MODULE_FILE, copy);
  // Removing this section takes the type library out of the copy but leaves its code and exports
  // loadable.
  const std::string cmd = std::string(KIV_OBJCOPY) + " --remove-section=.kivrsrc '" + copy.string() + "'";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  Exports bare(copy.string());
  ASSERT_NE(nullptr, bare.registerServer);
  EXPECT_EQ(SELFREG_E_TYPELIB, bare.registerServer());
  // The library is registered before any class, so its failure must leave no class behind. Moving
  // class registration ahead of it would leave entries here.
  EXPECT_TRUE(RegistryEnumKeys(u"CLSID").empty());
  EXPECT_FALSE(RegistryKeyExists(u"Zevro.Command.1"));
}

TEST_F(ModuleFile, AnUnwritableRegistryFailsTheLibraryFirst) {
  // The registry file's place is a directory: every write fails.
  SetRegistryFilePath(dir_.string());
  // The class entries could not be written either, so this code shows which step ran first.
  EXPECT_EQ(SELFREG_E_TYPELIB, Module().registerServer());
}

TEST_F(ModuleFile, EveryClassObjectMakesNewObjects) {
  std::vector<CLSID> all;
  for (const ControlRow& c : kControls) all.push_back(c.clsid);
  for (const PageRow& p : kPages) all.push_back(p.clsid);
  for (const CLSID& clsid : all) {
    SCOPED_TRACE(Utf16ToUtf8(GuidToString(clsid)));
    ComPtr<IClassFactory> cf;
    // The exported function is called directly, so these objects are made without any
    // registration.
    ASSERT_EQ(S_OK, Module().getClassObject(clsid, IID_IClassFactory, cf.put_void()));
    // Both objects are held at the same time. If the first were released before the second was
    // made, the allocator could hand out the same address again and the comparison would prove
    // nothing.
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IUnknown, a.put_void()));
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IUnknown, b.put_void()));
    EXPECT_NE(a.get(), b.get());
  }
}

TEST_F(ModuleFile, ControlsAndPagesAnswerTheirIdentity) {
  for (const ControlRow& c : kControls) {
    SCOPED_TRACE(Utf16ToUtf8(c.progId));
    ComPtr<IClassFactory> cf;
    ASSERT_EQ(S_OK, Module().getClassObject(c.clsid, IID_IClassFactory, cf.put_void()));
    ComPtr<IOleObject> obj;
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IOleObject, obj.put_void()));
    CLSID id{};
    EXPECT_EQ(S_OK, obj->GetUserClassID(&id));
    EXPECT_EQ(c.clsid, id);
    DWORD misc = 0;
    EXPECT_EQ(S_OK, obj->GetMiscStatus(DVASPECT_CONTENT, &misc));
    EXPECT_EQ(0x00020191u, misc);
    LPOLESTR type = nullptr;
    ASSERT_EQ(S_OK, obj->GetUserType(USERCLASSTYPE_FULL, &type));
    EXPECT_EQ(c.name, std::u16string(type));
    // The caller owns the returned text and must free it with the COM task allocator; the page
    // title below follows the same rule.
    CoTaskMemFree(type);
    SIZEL extent{};
    EXPECT_EQ(S_OK, obj->GetExtent(DVASPECT_CONTENT, &extent));
    // A new control's size before any container sets one. COM gives extents in hundredths of a
    // millimetre, so this is 1 mm by 0.5 mm.
    EXPECT_EQ(100, extent.cx);
    EXPECT_EQ(50, extent.cy);
    ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, obj->QueryInterface(IID_IDispatch, disp.put_void()));
    UINT count = 0;
    EXPECT_EQ(S_OK, disp->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
  }
  for (const PageRow& p : kPages) {
    ComPtr<IClassFactory> cf;
    ASSERT_EQ(S_OK, Module().getClassObject(p.clsid, IID_IClassFactory, cf.put_void()));
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IPropertyPage, page.put_void()));
    PROPPAGEINFO info{};
    ASSERT_EQ(S_OK, page->GetPageInfo(&info));
    EXPECT_EQ(p.caption, std::u16string(info.pszTitle));
    CoTaskMemFree(info.pszTitle);
  }
}

// The factories are built in the order of the class table, controls and
// pages alphabetically by class name.
TEST(ModuleFactories, AreBuiltInTableOrder) {
  std::vector<CLSID> built;
  for (COleObjectFactory* f : ModuleFactories()) built.push_back(f->GetClassID());
  // The trend pen page stands before the trend control, so the order cannot be worked out from the
  // names of these constants.
  EXPECT_EQ((std::vector<CLSID>{CLSID_BarGraph, CLSID_BarGraphPropPage, CLSID_Command, CLSID_CommandPropPage,
                                CLSID_Indicator, CLSID_IndicatorPropPage, CLSID_Readout, CLSID_ReadoutPropPage,
                                CLSID_TrendPenPropPage, CLSID_Trend, CLSID_TrendPropPage}),
            built);
}

TEST_F(ModuleFile, ALibraryOrInterfaceIdentityIsNoClass) {
  for (const GUID& g : {LIBID_KIVCONTROLLib, DIID__DCommand, DIID__DTrendEvents, IID_IDispatch}) {
    // Starts as a non-null value so that the check below proves the failing call cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, Module().getClassObject(g, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
  }
}

TEST_F(ModuleFile, CannotUnloadWhileAnObjectLives) {
  ComPtr<IDispatch> obj;
  {
    // The inner block releases the class factory, leaving the object as the only thing the test
    // still holds when it asks.
    ComPtr<IClassFactory> cf;
    ASSERT_EQ(S_OK, Module().getClassObject(CLSID_Command, IID_IClassFactory, cf.put_void()));
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IDispatch, obj.put_void()));
  }
  EXPECT_EQ(S_FALSE, Module().canUnloadNow());
  obj.reset();
  // Since the module is shared, an object leaked by an earlier test in the same process would also
  // make this fail.
  EXPECT_EQ(S_OK, Module().canUnloadNow());
}

TEST_F(ModuleFile, TheRegisteredLibraryListsTheControlsInOrder) {
  ASSERT_EQ(S_OK, Module().registerServer());
  ComPtr<ITypeLib> lib;
  // Finds the library through the registry by identity, version 1.0 and US English locale, hence
  // the registration above.
  ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_KIVCONTROLLib, 1, 0, 0x0409, lib.put()));
  TypeLibDesc desc;
  ASSERT_EQ(S_OK, GetTypeLibDesc(lib.get(), &desc));
  EXPECT_EQ(u"KIVCONTROLLib", desc.name);
  EXPECT_EQ(u"Zevro KivControls", desc.help_string);
  EXPECT_EQ(u"KivControl.hlp", desc.help_file);
  EXPECT_EQ(LIBFLAG_FCONTROL, desc.flags);
  std::vector<std::u16string> names;
  for (const TypeInfoDesc& t : desc.types) names.push_back(t.name);
  // Each control adds three types in a row: its interface, its event interface and its class.
  // Control number n, counted from 0, therefore starts at index 3n; Readout is number 3 and takes
  // 9, 10 and 11. The fixed indexes below rest on this order.
  EXPECT_EQ((std::vector<std::u16string>{u"_DCommand", u"_DCommandEvents", u"Command", u"_DBarGraph",
                                         u"_DBarGraphEvents", u"BarGraph", u"_DIndicator", u"_DIndicatorEvents",
                                         u"Indicator", u"_DReadout", u"_DReadoutEvents", u"Readout", u"_DTrend",
                                         u"_DTrendEvents", u"Trend"}),
            names);
  const TypeInfoDesc& readout = desc.types[11];
  // The mask requires both flags but lets others be set as well.
  EXPECT_EQ(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, readout.flags & (TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL));
  ASSERT_EQ(2u, readout.impl_types.size());
  // The second interface is the default event source, meaning the control calls it and the
  // container implements it.
  EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, readout.impl_types[1].flags);
  EXPECT_EQ(u"Event interface for Zevro Readout", desc.types[10].help_string);
  EXPECT_TRUE(desc.types[9].flags & TYPEFLAG_FHIDDEN);
  // The event interface: OnClick(IDispatch* Source).
  ASSERT_EQ(1u, desc.types[1].members.size());
  EXPECT_EQ(u"OnClick", desc.types[1].members[0].name);
  // With an empty parameter list, at() throws and fails the test instead of reading past the end.
  EXPECT_EQ(u"Source", desc.types[1].members[0].params.at(0).name);

  // A control finds its type information through the registered library.
  ComPtr<IClassFactory> cf;
  ASSERT_EQ(S_OK, Module().getClassObject(CLSID_Command, IID_IClassFactory, cf.put_void()));
  ComPtr<IDispatch> disp;
  ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IDispatch, disp.put_void()));
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(S_OK, disp->GetTypeInfo(0, 0x0409, info.put()));
  BSTR name = nullptr;
  // MEMBERID_NIL asks for the name of the type itself rather than of one of its members.
  ASSERT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr));
  EXPECT_EQ(u"_DCommand", std::u16string(name));
  SysFreeString(name);
  ComPtr<IProvideClassInfo> pci;
  ASSERT_EQ(S_OK, disp->QueryInterface(IID_IProvideClassInfo, pci.put_void()));
  ComPtr<ITypeInfo> coclass;
  EXPECT_EQ(S_OK, pci->GetClassInfo(coclass.put()));
}

}  // namespace

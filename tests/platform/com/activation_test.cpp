// Activation through the registry: ProgIDs and the failures of
// CoGetClassObject / CoCreateInstance.
#include <gtest/gtest.h>

#include "com_test_util.h"

namespace {

using Activation = kivtest::PrivateRegistry;

// Checks how activation and ProgID lookup respond to complete, partial and damaged registry data.
// The tests put what their case needs into the fixture's private registry, then compare the result
// code and often the cleared output or the last error message. The two constants name the same
// class, as a binary identity and as its registry key, and must be changed together. Every
// CoGetClassObject call here ends in an error.
constexpr CLSID kReadout = MakeGuid("{E52BADF3-E382-4B4F-A793-938FD1814013}");
const std::u16string kKey = u"CLSID\\{E52BADF3-E382-4B4F-A793-938FD1814013}";

TEST_F(Activation, ProgIdResolves) {
  RegistrySetString(u"Zevro.Readout.1\\CLSID", u"", u"{E52BADF3-E382-4B4F-A793-938FD1814013}");
  RegistrySetString(kKey + u"\\ProgID", u"", u"Zevro.Readout.1");
  CLSID c;
  ASSERT_EQ(CLSIDFromProgID(u"zevro.readout.1", &c), S_OK);
  EXPECT_EQ(c, kReadout);
  EXPECT_EQ(CLSIDFromProgID(u"Zevro.Nothing.1", &c), CO_E_CLASSSTRING);
  // The failed lookup must overwrite the identity left by the successful one just before.
  EXPECT_EQ(c, GUID_NULL);
  RegistrySetString(u"Broken.1\\CLSID", u"", u"not a guid");
  EXPECT_EQ(CLSIDFromProgID(u"Broken.1", &c), CO_E_CLASSSTRING);
  RegistryCreateKey(u"NoClsid.1");
  // A missing CLSID subkey gives a different code from one whose text is no GUID.
  EXPECT_EQ(CLSIDFromProgID(u"NoClsid.1", &c), REGDB_E_CLASSNOTREG);
  LPOLESTR progid = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kReadout, &progid), S_OK);
  EXPECT_EQ(std::u16string(progid), u"Zevro.Readout.1");
  CoTaskMemFree(progid);
}

TEST_F(Activation, UnregisteredClass) {
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoGetClassObject(kReadout, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(kReadout, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(CoGetLastErrorMessage().empty());
  RegistryCreateKey(kKey);
  EXPECT_EQ(CoGetClassObject(kReadout, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), REGDB_E_CLASSNOTREG);
  // The code is the same as for a class with no key at all, so only the message tells which entry
  // is missing.
  EXPECT_NE(CoGetLastErrorMessage().find("InprocServer32"), std::string::npos);
}

TEST_F(Activation, MissingAndForeignModules) {
  void* p = nullptr;
  RegistrySetString(kKey + u"\\InprocServer32", u"", Utf8ToUtf16(dir_ + "/missing.so"));
  EXPECT_EQ(CoGetClassObject(kReadout, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), CO_E_DLLNOTFOUND);
  EXPECT_NE(CoGetLastErrorMessage().find("missing.so"), std::string::npos);

  kivtest::WriteText(dir_ + "/foreign.so", "not an ELF file");
  RegistrySetString(kKey + u"\\InprocServer32", u"", Utf8ToUtf16(dir_ + "/foreign.so"));
  // A file that exists but cannot be loaded is told apart from a missing one.
  EXPECT_EQ(CoGetClassObject(kReadout, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), CO_E_ERRORINDLL);
  EXPECT_EQ(p, nullptr);

  // A loadable library that is no COM server.
  const std::string platform = GetModuleFilePath(ModuleFromAddress(reinterpret_cast<const void*>(&CoCreateGuid)));
  RegistrySetString(kKey + u"\\InprocServer32", u"", Utf8ToUtf16(platform));
  EXPECT_EQ(CoGetClassObject(kReadout, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), CO_E_ERRORINDLL);
  // This library does load, so the failure comes later, at the lookup of the entry point.
  EXPECT_NE(CoGetLastErrorMessage().find("DllGetClassObject"), std::string::npos);
  CoFreeUnusedLibraries();
}

TEST_F(Activation, DamagedRegistry) {
  // No registry write has come before this, so the directory may not exist yet.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  kivtest::WriteText(path_, "damaged\n");
  void* p = nullptr;
  // Unreadable data must not look like an unregistered class.
  EXPECT_EQ(CoGetClassObject(kReadout, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), REGDB_E_READREGDB);
  CLSID c;
  EXPECT_EQ(CLSIDFromProgID(u"Zevro.Readout.1", &c), REGDB_E_READREGDB);
  EXPECT_NE(CoGetLastErrorMessage().find("damaged"), std::string::npos);
}

}  // namespace

// The resource container, the ELF section reader (on a copy of this test
// binary with a .kivrsrc section added by objcopy) and type libraries
// loaded from a module file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "com_test_util.h"
#include "platform/com/resources.h"
#include "platform/com/typelib.h"

namespace {

// Exercises the resource container at three levels: bytes built and parsed in memory, an ELF file
// carrying those bytes in a .kivrsrc section, and lookups through a module handle. The entries
// returned here feed the in-memory tests and the ModuleFile fixture, which fills the last, empty
// TYPELIB entry with a serialized library before writing the section. ModuleFile prepares its file
// once for the suite; its tests only read it, and they skip when objcopy fails.
std::vector<ResourceEntry> SampleEntries() {
  // The bitmap bytes are given with an explicit length of 5 because they hold a NUL; built from
  // the bare literal, the string would end after "BM".
  return {MakeStringResource(3, u"Zevro BarGraph Control"),
          MakeStringResource(10001, u"Zevro Command Control \u00e9"),
          {"BITMAP", 10001, std::string("BM\0\x01\x02", 5)},
          {"DIALOG", 10200, "dialog bytes"},
          {"TYPELIB", 1, std::string()}};
}

TEST(ResourceSection, RoundTrip) {
  const auto entries = SampleEntries();
  const std::string section = BuildResourceSection(entries);
  ASSERT_FALSE(section.empty());
  EXPECT_EQ(section.substr(0, 8), "KIVRSRC1");
  std::vector<ResourceEntry> back;
  ASSERT_TRUE(ParseResourceSection(section.data(), section.size(), &back));
  EXPECT_EQ(back, entries);
}

TEST(ResourceSection, WriterRefusesBadEntries) {
  std::string error;
  EXPECT_TRUE(BuildResourceSection({{"", 1, "x"}}, &error).empty());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(BuildResourceSection({{std::string(256, 'T'), 1, "x"}}, &error).empty());
  // Type names are compared without regard to case, so these two share one key (type and id)
  // although their bytes differ.
  EXPECT_TRUE(BuildResourceSection({{"STRING", 1, "a"}, {"string", 1, "b"}}, &error).empty());
  EXPECT_NE(error.find("duplicate"), std::string::npos);
}

TEST(ResourceSection, TruncationsAndCorruptionFailCleanly) {
  const std::string section = BuildResourceSection(SampleEntries());
  // Stops one short of the full size, since the whole section does parse. A null output pointer
  // asks for the check alone.
  for (std::size_t n = 0; n < section.size(); ++n) {
    std::string error;
    EXPECT_FALSE(ParseResourceSection(section.data(), n, nullptr, &error)) << n;
    EXPECT_FALSE(error.empty());
  }
  for (std::size_t k = 0; k < section.size(); ++k) {
    std::string bad = section;
    bad[k] = static_cast<char>(bad[k] ^ 0xFF);
    // The result is ignored because a flipped payload byte can still leave a well-formed section.
    ParseResourceSection(bad.data(), bad.size(), nullptr, nullptr);  // must not crash
  }
  // The parser has to account for every byte, so a single trailing one is an error.
  EXPECT_FALSE(ParseResourceSection((section + "x").data(), section.size() + 1, nullptr, nullptr));
}

TEST(ResourceTypes, Names) {
  EXPECT_EQ(ResourceTypeName(RT_BITMAP_ID), "BITMAP");
  EXPECT_EQ(ResourceTypeName(RT_DIALOG_ID), "DIALOG");
  EXPECT_EQ(ResourceTypeName(RT_STRING_ID), "STRING");
  // An id without a known name falls back to "#" and its decimal value.
  EXPECT_EQ(ResourceTypeName(24), "#24");
}

// A copy of this test binary with a resource section: a real ELF module file.
class ModuleFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = kivtest::MakeTempDir();
    module_ = dir_ + "/module.so";
    // objcopy rewrites its input in place, so it gets a copy and not the running program.
    std::filesystem::copy_file("/proc/self/exe", module_);
    TypeLibDesc d;
    d.name = u"TESTLib";
    d.libid = MakeGuid("{11111111-2222-3333-4444-555555555555}");
    TypeInfoDesc t;
    t.name = u"_DTest";
    t.guid = MakeGuid("{11111111-2222-3333-4444-666666666666}");
    d.types.push_back(t);
    auto entries = SampleEntries();
    // Relies on the TYPELIB entry being the last one in SampleEntries.
    entries.back().bytes = SerializeTypeLib(d);
    kivtest::WriteText(dir_ + "/rsrc.bin", BuildResourceSection(entries));
    const std::string cmd = "objcopy --add-section .kivrsrc=" + dir_ + "/rsrc.bin --set-section-flags .kivrsrc=noload,readonly " +
                            module_ + " 2>&1";
    // A failure is only recorded here; SetUp turns it into a skip for each test.
    ok_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "objcopy is not available";
  }
  // Static because gtest makes a new fixture object for each test, while the file is shared by the
  // suite.
  static inline std::string dir_, module_;
  static inline bool ok_ = false;
};

TEST_F(ModuleFile, SectionAndResources) {
  std::vector<ResourceEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadModuleResources(module_, &entries, &error)) << error;
  EXPECT_EQ(entries.size(), 5u);
  std::string bytes;
  // Stored as "DIALOG": the lookup ignores case too.
  ASSERT_TRUE(FindResourceInFile(module_, "dialog", 10200, &bytes));
  EXPECT_EQ(bytes, "dialog bytes");
  ASSERT_TRUE(FindResourceInFile(module_, "#6", 3, &bytes));  // numeric type 6 is STRING
  EXPECT_EQ(Utf8ToUtf16(bytes), u"Zevro BarGraph Control");
  EXPECT_FALSE(FindResourceInFile(module_, "STRING", 4, &bytes));
  // This binary as it was built has no resource section.
  EXPECT_FALSE(ReadModuleResources("/proc/self/exe", &entries, &error));
  EXPECT_NE(error.find("no section"), std::string::npos) << error;
}

TEST_F(ModuleFile, TypeLibFromModule) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLibFromModule(module_, lib.put()), S_OK);
  EXPECT_EQ(lib->GetTypeInfoCount(), 1u);
  ComPtr<ITypeLib> again;
  ASSERT_EQ(LoadTypeLib(Utf8ToUtf16(module_).c_str(), again.put()), S_OK);
  EXPECT_EQ(LoadTypeLibFromModule(std::string("/proc/self/exe"), again.put()), TYPE_E_CANTLOADLIBRARY);
}

TEST_F(ModuleFile, TruncatedElfFailsCleanly) {
  const std::string file = kivtest::ReadText(module_);
  std::string section;
  ASSERT_TRUE(ReadElfSection(file.data(), file.size(), ".kivrsrc", &section));
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < 256; ++n) cuts.push_back(n);
  // Samples the middle at about 509 evenly spaced lengths; a file of 1,000,000 bytes gives a step
  // of 1965. The loops around it cover the first 256 lengths and the last 199 one by one.
  for (std::size_t n = 256; n < file.size(); n += file.size() / 509 + 1) cuts.push_back(n);
  for (std::size_t back = 1; back < 200; ++back) cuts.push_back(file.size() - back);
  for (std::size_t n : cuts) {
    std::string out, error;
    // A cut may still succeed if it spares all the reader needs; success with different bytes is
    // what counts as an error.
    EXPECT_FALSE(ReadElfSection(file.data(), n, ".kivrsrc", &out, &error) && out != section) << n;
  }
  std::string foreign = file;
  foreign[4] = 1;  // 32-bit class
  EXPECT_FALSE(ReadElfSection(foreign.data(), foreign.size(), ".kivrsrc", nullptr));
  // Section header offset pointing past the end.
  std::string bad = file;
  // Offset 0x28 holds the eight-byte e_shoff of a 64-bit ELF header. All ones is the largest
  // offset, so adding a table size to it would wrap around.
  for (int k = 0; k < 8; ++k) bad[0x28 + k] = '\xFF';
  EXPECT_FALSE(ReadElfSection(bad.data(), bad.size(), ".kivrsrc", nullptr));
  // The raw container starts with its own tag, not with the ELF magic.
  EXPECT_FALSE(ReadElfSectionFromFile(dir_ + "/rsrc.bin", ".kivrsrc", nullptr));
  EXPECT_FALSE(ReadElfSectionFromFile(dir_ + "/missing", ".kivrsrc", nullptr));
}

TEST(Modules, PathsAndSymbols) {
  const HINSTANCE self = ModuleFromAddress(reinterpret_cast<const void*>(&SysAllocString));
  ASSERT_NE(self, nullptr);
  const std::string path = GetModuleFilePath(self);
  EXPECT_NE(path.find("libkivplatform.so"), std::string::npos) << path;
  EXPECT_EQ(GetProcAddressOf(self, "NoSuchSymbolAnywhere"), nullptr);
  EXPECT_FALSE(GetModuleFilePath(nullptr).empty());  // the program itself
  HINSTANCE h = LoadLibraryPath(path);
  ASSERT_NE(h, nullptr);
  // The C++ mangled name of SysAllocString(const char16_t*); the lookup takes symbol names as the
  // linker sees them.
  EXPECT_NE(GetProcAddressOf(h, "_Z14SysAllocStringPKDs"), nullptr);
  FreeLibraryHandle(h);
  EXPECT_EQ(LoadLibraryPath("/nonexistent/lib.so"), nullptr);
  EXPECT_FALSE(CoGetLastErrorMessage().empty());
  // No resources in the platform library: strings come back empty.
  WCHAR buf[8] = {u'x'};
  // The buffer starts with 'x' so that the next check proves a terminator was written even though
  // nothing was found.
  EXPECT_EQ(LoadStringW(self, 3, buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_TRUE(LoadStringU16(self, 3).empty());
}

}  // namespace

// The registry: values, keys, enumeration, the text file, damaged files and
// concurrent writers. Every test uses its own registry file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "com_test_util.h"
#include "platform/com/registry.h"

namespace {

using Registry = kivtest::PrivateRegistry;

// A file that is not there counts as an empty registry: the open reports not found, the string
// getter returns no value, and the check succeeds. The fixture's path lies in folders that do not
// exist yet, and reading must not make them.
TEST_F(Registry, MissingFileIsEmptyAndReadsCreateNothing) {
  HKEY k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RegistryGetString(u"CLSID\\x", u"").has_value());
  EXPECT_EQ(RegistryCheckFile(), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(GetRegistryFilePath(), path_);
}

TEST_F(Registry, FirstWriteCreatesDirectoriesAndFile) {
  // The path is two missing folders deep, so the write has to make both before the file. An empty
  // value name stands for the key's default value.
  ASSERT_EQ(RegistrySetString(u"Zevro.Readout.1\\CLSID", u"", u"{E52BADF3-E382-4B4F-A793-938FD1814013}"), ERROR_SUCCESS);
  ASSERT_TRUE(std::filesystem::exists(path_));
  const std::string text = kivtest::ReadText(path_);
  EXPECT_NE(text.find("KivControl registry 1"), std::string::npos);
  // Fixes the text form: the section line carries the root and the full key path with single
  // backslashes, and the default value is written as @.
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\Zevro.Readout.1\\CLSID]\n@=\"{E52BADF3-E382-4B4F-A793-938FD1814013}\""),
            std::string::npos)
      << text;
}

TEST_F(Registry, SetQueryValuesThroughHandles) {
  HKEY k;
  DWORD disp = 0;
  // One call makes the whole chain, CLSID, {X} and InprocServer32, and the disposition tells
  // whether the last key is new.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  const std::u16string path = u"/opt/kiv/KivControl.so";
  // Sizes are in bytes. This one includes the NUL, (22 + 1) * 2 = 46, whereas the next string is
  // stored without its NUL and must still read back whole.
  ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * 2)),
            ERROR_SUCCESS);
  const std::u16string model = u"Free";
  ASSERT_EQ(RegSetValueExW(k, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                           static_cast<DWORD>(model.size() * 2)),
            ERROR_SUCCESS);
  const DWORD misc = 0x00020191;
  ASSERT_EQ(RegSetValueExW(k, u"Misc", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&misc), 4), ERROR_SUCCESS);
  // A REG_DWORD must be exactly four bytes, so three are refused.
  EXPECT_EQ(RegSetValueExW(k, u"Bad", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&misc), 3), ERROR_INVALID_PARAMETER);

  DWORD type = 0, size = 0;
  // With no data buffer the call reports type and size, 46 bytes here, so that the caller can
  // allocate.
  ASSERT_EQ(RegQueryValueExW(k, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, (path.size() + 1) * 2);
  std::u16string buf(4, u'\0');
  // A capacity of 4 bytes is too small, and the call replaces it with the size needed. That lets a
  // caller retry without a separate size query.
  DWORD small = 4;
  EXPECT_EQ(RegQueryValueExW(k, u"", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &small), ERROR_MORE_DATA);
  EXPECT_EQ(small, size);
  buf.assign(size / 2, u'\0');
  // A null name and an empty name both select the default value.
  ASSERT_EQ(RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buf.c_str()), path);
  // Case-insensitive names, case-preserving storage.
  EXPECT_EQ(RegistryGetString(u"clsid\\{x}\\INPROCSERVER32", u"threadingmodel"), std::u16string(u"Free"));
  EXPECT_EQ(RegistryGetDword(u"CLSID\\{X}\\InprocServer32", u"MISC"), std::optional<DWORD>(0x00020191));
  // The earlier lookups used other capitals, but the key is listed as it was first spelled.
  EXPECT_EQ(RegistryEnumKeys(u"CLSID"), std::vector<std::u16string>{u"{X}"});
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // A closed handle must be recognised as invalid, not followed a second time.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);

  HKEY again;
  // A different spelling of the same path finds the existing key and does not add a second one.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"clsid\\{x}", 0, nullptr, 0, 0, nullptr, &again, &disp), ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);
}

TEST_F(Registry, EnumerateKeysAndValues) {
  // Written in the order b, then A, so the enumeration below shows that keys come back sorted and
  // not in order of creation.
  RegistrySetString(u"Root\\b", u"", u"1");
  RegistrySetString(u"Root\\A", u"", u"2");
  RegistrySetString(u"Root", u"x", u"3");
  RegistrySetDword(u"Root", u"", 4);
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Root", 0, KEY_READ, &k), ERROR_SUCCESS);
  WCHAR name[8];
  // On entry cch is the capacity in characters, and on return the length without the NUL. It is
  // therefore set again before each call, or the next name would be refused as too long.
  DWORD cch = 8;
  ASSERT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"A");
  EXPECT_EQ(cch, 1u);
  cch = 8;
  ASSERT_EQ(RegEnumKeyExW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"b");
  cch = 8;
  EXPECT_EQ(RegEnumKeyExW(k, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // "A" needs two characters with its NUL, so a capacity of one gives ERROR_MORE_DATA.
  cch = 1;
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 8;
  DWORD type, size = 0;
  // The default value comes first although "x" was set before it. Its name is empty, hence a
  // length of 0, and the null data pointer asks for the size alone.
  ASSERT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(cch, 0u);  // the default value first
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  cch = 8;
  ASSERT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"x");
  cch = 8;
  EXPECT_EQ(RegEnumValueW(k, 2, name, &cch, nullptr, &type, nullptr, &size), ERROR_NO_MORE_ITEMS);
  RegCloseKey(k);
}

TEST_F(Registry, Deletion) {
  // One write creates A, A\B and A\B\C, which gives the deletions below a parent, a middle key and
  // a leaf.
  RegistrySetString(u"A\\B\\C", u"v", u"1");
  RegistrySetString(u"A", u"w", u"2");
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"A\\B"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"A\\B\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"A\\B\\C"), ERROR_FILE_NOT_FOUND);
  // Removing the leaf leaves its parent, even though that key now holds neither values nor
  // subkeys.
  EXPECT_TRUE(RegistryKeyExists(u"A\\B"));
  HKEY a;
  // Opened before the tree is deleted and kept open on purpose, to see what a stale handle does
  // afterwards.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(a, u"w"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(a, u"w"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryDeleteTree(u"A"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryDeleteTree(u"A"), ERROR_FILE_NOT_FOUND);
  const DWORD one = 1;
  // A write through the old handle reports the deletion and does not bring the key back, as the
  // last check confirms.
  EXPECT_EQ(RegSetValueExW(a, u"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_KEY_DELETED);
  RegCloseKey(a);
  EXPECT_FALSE(RegistryKeyExists(u"A"));
}

TEST_F(Registry, EscapesSurviveTheFile) {
  // Holds characters that have a meaning in the file format or would break a line: quote,
  // backslash, newline, brackets. It serves as value name and as data, so both places must be
  // escaped.
  const std::u16string tricky = u"quote\" back\\ line\n tab\t bell\x07 \u00e9 [x] %";
  // An unpaired surrogate has no UTF-8 form, so the file must carry it as an escape if it is to
  // come back unchanged.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  RegistrySetString(u"K[1]%\\sub", tricky, tricky);
  RegistrySetString(u"K[1]%\\sub", u"lone", lone);
  SetRegistryFilePath(path_);  // drop nothing: force a fresh read by touching another file first
  const std::string copy = dir_ + "/copy";
  // The copy has a path that has not been read before, so the values below can come only from the
  // text on disk and not from the state left by the writes.
  std::filesystem::copy_file(path_, copy);
  SetRegistryFilePath(copy);
  EXPECT_EQ(RegistryGetString(u"k[1]%\\SUB", tricky), tricky);
  EXPECT_EQ(RegistryGetString(u"K[1]%\\sub", u"lone"), std::u16string(lone));
  // The bracket inside the key name must not end the section line early, and the name must stay
  // one key.
  EXPECT_EQ(RegistryEnumKeys(u""), std::vector<std::u16string>{u"K[1]%"});
}

TEST_F(Registry, HandEditedFileIsRead) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  // Allows for what editors add: a byte order mark, CRLF line ends, a comment, blank lines, and
  // spaces around an entry.
  kivtest::WriteText(path_,
                     "\xEF\xBB\xBF" "KivControl registry 1\r\n"
                     "; a comment\n\n"
                     "[HKEY_CLASSES_ROOT\\Zevro.Trend.1]\n"
                     "  @=\"Trend\"  \n"
                     "\"Bin\"=hex:01,ff\n"
                     "\"N\"=dword:0000002A\n"
                     "[HKEY_CURRENT_USER\\Software]\n");
  EXPECT_EQ(RegistryGetString(u"Zevro.Trend.1", u""), std::u16string(u"Trend"));
  // 0000002A is 2 * 16 + 10 = 42, and the value name matches without regard to case.
  EXPECT_EQ(RegistryGetDword(u"Zevro.Trend.1", u"n"), std::optional<DWORD>(42));
  // A path that starts with a root's name is looked up under that root. The bare paths above
  // belong to HKEY_CLASSES_ROOT.
  EXPECT_TRUE(RegistryKeyExists(u"HKEY_CURRENT_USER\\Software"));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Zevro.Trend.1", 0, KEY_READ, &k), ERROR_SUCCESS);
  BYTE bin[4];
  DWORD size = sizeof bin, type;
  ASSERT_EQ(RegQueryValueExW(k, u"Bin", nullptr, &type, bin, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bin[1], 0xFF);
  RegCloseKey(k);
}

TEST_F(Registry, DamagedFileIsReportedAndNeverOverwritten) {
  // Each text breaks one rule: a wrong first line, a value before any section, an unknown root, an
  // unclosed name, a dword without eight digits, a hex byte of one digit, an unclosed section
  // line, and an unknown escape.
  const char* damaged[] = {
      "not a registry\n",
      "KivControl registry 1\n\"x\"=\"value outside a section\"\n",
      "KivControl registry 1\n[HKEY_NOWHERE\\x]\n",
      "KivControl registry 1\n[HKEY_CLASSES_ROOT\\x]\n\"unterminated\n",
      "KivControl registry 1\n[HKEY_CLASSES_ROOT\\x]\n\"n\"=dword:12\n",
      "KivControl registry 1\n[HKEY_CLASSES_ROOT\\x]\n\"n\"=hex:1,2\n",
      "KivControl registry 1\n[HKEY_CLASSES_ROOT\\x\n",
      "KivControl registry 1\n[HKEY_CLASSES_ROOT\\x]\n\"s\"=\"bad \\q escape\"\n",
  };
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  for (const char* text : damaged) {
    kivtest::WriteText(path_, text);
    // Reading and writing both refuse the file. A write that treated damage as an empty registry
    // would replace the user's data with the one new value.
    EXPECT_EQ(RegistryCheckFile(), ERROR_INVALID_DATA) << text;
    EXPECT_NE(RegistryLastError().find("damaged"), std::string::npos) << RegistryLastError();
    // The message must name the line, so that a person can repair the file by hand.
    EXPECT_NE(RegistryLastError().find("line"), std::string::npos) << RegistryLastError();
    EXPECT_EQ(RegistrySetString(u"New", u"", u"v"), ERROR_INVALID_DATA) << text;
    HKEY k;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"New", 0, nullptr, 0, 0, nullptr, &k, nullptr), ERROR_INVALID_DATA);
    EXPECT_EQ(RegistryDeleteTree(u"x"), ERROR_INVALID_DATA);
    // A batch has to return the damage as well, instead of running its calls against an empty
    // state and saving that.
    EXPECT_EQ(RegistryBatch([] { return RegistrySetString(u"New", u"", u"v"); }), ERROR_INVALID_DATA);
    // Compared after all the refused calls, so a single one that wrote would show.
    EXPECT_EQ(kivtest::ReadText(path_), text) << "the damaged file must stay as it was";
  }
}

TEST_F(Registry, BatchWritesOnce) {
  ASSERT_EQ(RegistryBatch([] {
              // k % 26 picks the key and k % 10 the value name, so 300 writes use 26 keys and
              // overwrite some values. Ka with v0, read at the end, comes from k = 0.
              for (int k = 0; k < 300; ++k) {
                const LONG r = RegistrySetDword(u"Batch\\K" + std::u16string(1, u'a' + k % 26), u"v" +
                                                std::u16string(1, u'0' + k % 10), static_cast<DWORD>(k));
                // Ends the batch early and hands the error to the caller of RegistryBatch.
                if (r != ERROR_SUCCESS) return r;
              }
              // Reads inside the batch see its own writes.
              return RegistryGetDword(u"Batch\\Ka", u"v0") ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
            }),
            ERROR_SUCCESS);
  // Counted after the batch has returned, so this checks what it left behind, not what it saw
  // while running.
  EXPECT_EQ(RegistryEnumKeys(u"Batch").size(), 26u);
}

TEST_F(Registry, ConcurrentThreadsLoseNothing) {
  constexpr int kThreads = 4, kWrites = 150;
  std::vector<std::thread> threads;
  // Each thread has its own key, yet all share one file. If reading, changing and saving it were
  // not one guarded step, a thread could save a state that lacks another's value.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // A failed ASSERT returns from this lambda alone, so the other threads go on and the counts
      // below would show the shortfall.
      for (int k = 0; k < kWrites; ++k)
        ASSERT_EQ(RegistrySetDword(u"T" + std::u16string(1, u'0' + t), u"v" + Utf8ToUtf16(std::to_string(k)), k),
                  ERROR_SUCCESS);
    });
  // The threads must be finished before counting, and destroying a thread that can still be joined
  // would end the program.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(RegistryEnumValueNames(u"T" + std::u16string(1, u'0' + t)).size(), static_cast<std::size_t>(kWrites));
}

TEST_F(Registry, ConcurrentProcessesLoseNothing) {
  constexpr int kProcs = 3, kWrites = 200;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports through its exit code, because a test failure recorded in its copy of
      // memory would not reach the parent.
      for (int k = 0; k < kWrites; ++k)
        if (RegistrySetString(u"P" + std::u16string(1, u'0' + p) + u"\\" + Utf8ToUtf16(std::to_string(k)), u"", u"x") !=
            ERROR_SUCCESS)
          _exit(1);
      // _exit leaves at once. Returning from the test body would run the fixture's TearDown in the
      // child and delete the folder that the others are still using.
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Checks for a normal exit first, since the exit code means nothing for a child ended by a
    // signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcs; ++p)
    EXPECT_EQ(RegistryEnumKeys(u"P" + std::u16string(1, u'0' + p)).size(), static_cast<std::size_t>(kWrites));
  // No temporary files are left behind.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(Registry, EnvironmentVariableChoosesTheFile) {
  // An empty path drops the fixture's own choice, which would otherwise hide the environment
  // variable.
  SetRegistryFilePath(std::string());
  const std::string env_path = dir_ + "/env-registry";
  const char* old = getenv("KIV_REGISTRY");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("KIV_REGISTRY", env_path.c_str(), 1);
  // The variable is set while the program runs and must take effect at once, so the path cannot be
  // fixed at start-up.
  EXPECT_EQ(GetRegistryFilePath(), env_path);
  EXPECT_EQ(RegistrySetString(u"E", u"", u"1"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(env_path));
  // Puts the earlier value back, since the variable belongs to the whole process and later tests
  // share it.
  setenv("KIV_REGISTRY", saved.c_str(), 1);
}

}  // namespace

namespace {

// A file beyond the registry's bounds is damaged: reported, never rewritten,
// and no walk of the tree recurses once per level of an unbounded input.
TEST_F(Registry, FilesBeyondTheBoundsAreDamaged) {
  std::string deep = "KivControl registry 1\n[HKEY_CLASSES_ROOT";
  for (int i = 0; i < 5000; ++i) deep += "\\a";
  deep += "]\n";
  // Exactly at the limit, to show that the bound is inclusive and not off by one.
  std::string deepest_allowed = "KivControl registry 1\n[HKEY_CLASSES_ROOT";
  for (int i = 0; i < 512; ++i) deepest_allowed += "\\a";
  deepest_allowed += "]\n";
  // The last three cases lie just past their limits: 256 characters for a key name, 16384 for a
  // value name, and 524289 characters of 2 bytes, 1048578 bytes, against 1 MiB (1048576).
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {deep, "deeper than 512 levels"},
      {"KivControl registry 1\n[HKEY_CLASSES_ROOT\\" + std::string(256, 'k') + "]\n", "key name longer"},
      {"KivControl registry 1\n[HKEY_CLASSES_ROOT\\x]\n\"" + std::string(16384, 'n') + "\"=\"\"\n",
       "value name longer"},
      {"KivControl registry 1\n[HKEY_CLASSES_ROOT\\x]\n\"v\"=\"" + std::string((1 << 19) + 1, 'v') + "\"\n",
       "value larger than 1 MiB"},
  };
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  for (const auto& c : cases) {
    kivtest::WriteText(path_, c.text);
    EXPECT_EQ(RegistryCheckFile(), ERROR_INVALID_DATA) << c.why;
    // Each message must name its own bound. Otherwise a case could pass because the parser stopped
    // at some unrelated error.
    EXPECT_NE(RegistryLastError().find(c.why), std::string::npos) << RegistryLastError();
    EXPECT_EQ(RegistrySetString(u"New", u"", u"v"), ERROR_INVALID_DATA);
    EXPECT_EQ(kivtest::ReadText(path_), c.text) << c.why;
  }
  // 512 levels are fine, and written back as they came.
  kivtest::WriteText(path_, deepest_allowed);
  EXPECT_EQ(RegistryCheckFile(), ERROR_SUCCESS) << RegistryLastError();
  // Adding a key forces the whole tree to be saved, so the deepest path is written out as well as
  // read.
  ASSERT_EQ(RegistrySetString(u"New", u"", u"v"), ERROR_SUCCESS);
  std::u16string path512;
  for (int i = 0; i < 512; ++i) path512 += u"a\\";
  // The path built above ends in a backslash, which does not count as a 513th level.
  EXPECT_TRUE(RegistryKeyExists(path512));
  // A sparse file far larger than the bound is refused without reading it.
  std::filesystem::resize_file(path_, std::uintmax_t(512) << 20);
  EXPECT_EQ(RegistryCheckFile(), ERROR_INVALID_DATA);
  EXPECT_NE(RegistryLastError().find("larger than 64 MiB"), std::string::npos) << RegistryLastError();
  // The size is unchanged, so the refused file was neither cut short nor replaced.
  EXPECT_EQ(std::filesystem::file_size(path_), std::uintmax_t(512) << 20);
}

// What a file could not hold, a call cannot write.
TEST_F(Registry, CallsBeyondTheBoundsAreRefused) {
  // Both paths come from the same 512 levels, and the second adds one more.
  std::u16string p512, p513;
  for (int i = 0; i < 512; ++i) p512 += u"k\\";
  p513 = p512 + u"k";
  EXPECT_EQ(RegistryCreateKey(p512), ERROR_SUCCESS);
  EXPECT_EQ(RegistryCreateKey(p513), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegistrySetString(p513, u"", u"v"), ERROR_INVALID_PARAMETER);
  HKEY deep;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, p512.c_str(), 0, KEY_ALL_ACCESS, &deep), ERROR_SUCCESS);
  HKEY k = nullptr;
  // Depth counts from the root and not from the handle, so one short name under a key at level 512
  // is already too deep.
  EXPECT_EQ(RegCreateKeyExW(deep, u"one more", 0, nullptr, 0, 0, nullptr, &k, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(deep);
  EXPECT_EQ(RegistryCreateKey(std::u16string(256, u'n')), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegistrySetString(u"x", std::u16string(16384, u'n'), u""), ERROR_INVALID_PARAMETER);
  // Uses the same sizes as the oversized files above. If calls allowed more than the reader does,
  // a program could save a file that it then reports as damaged.
  EXPECT_EQ(RegistrySetString(u"x", u"v", std::u16string((1 << 19) + 1, u'v')), ERROR_INVALID_PARAMETER);
  // The refused calls left a file that still reads without error.
  EXPECT_EQ(RegistryCheckFile(), ERROR_SUCCESS);
}

// Another program's value that is not UTF-8 must not come back as U+FFFD
// after an unrelated write: such a file is refused as damaged, unchanged.
TEST_F(Registry, TextThatIsNotUtf8IsDamageAndNeverRewritten) {
  // The sequences are bytes that cannot occur in UTF-8, an encoded surrogate, an overlong NUL, a
  // value beyond U+10FFFF, and a character cut short. The first literal is split because b is a
  // hexadecimal digit and would be read as part of the escape.
  const char* bad[] = {"a\xff\xfe" "b", "\xed\xa0\x80", "\xc0\x80", "\xf4\x90\x80\x80", "\xe2\x82"};
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  for (const char* b : bad) {
    // Puts the bytes in turn into a value's data, a value's name and a key's name, as each is
    // decoded and could be spoiled by a rewrite.
    for (const std::string& text :
         {"KivControl registry 1\n[HKEY_CLASSES_ROOT\\Other]\n\"v\"=\"" + std::string(b) + "\"\n",
          "KivControl registry 1\n[HKEY_CLASSES_ROOT\\Other]\n\"" + std::string(b) + "\"=dword:00000001\n",
          "KivControl registry 1\n[HKEY_CLASSES_ROOT\\Other" + std::string(b) + "]\n"}) {
      kivtest::WriteText(path_, text);
      // The write concerns an unrelated key, but saving rewrites the whole file, which is why
      // damage elsewhere must stop it.
      EXPECT_EQ(RegistrySetString(u"Mine", u"", u"v"), ERROR_INVALID_DATA);
      EXPECT_NE(RegistryLastError().find("not UTF-8"), std::string::npos) << RegistryLastError();
      EXPECT_EQ(kivtest::ReadText(path_), text);
    }
  }
  // Real UTF-8 (a character beyond the basic plane, U+FFFD itself) is kept.
  const std::string good =
      "KivControl registry 1\n[HKEY_CLASSES_ROOT\\Other]\n\"v\"=\"\xf0\x9d\x90\x80 \xef\xbf\xbd\"\n";
  kivtest::WriteText(path_, good);
  ASSERT_EQ(RegistrySetString(u"Mine", u"", u"v"), ERROR_SUCCESS);
  // U+FFFD is a real character when the file spells it out, so its presence after decoding cannot
  // serve as the sign of damage.
  EXPECT_EQ(RegistryGetString(u"Other", u"v"), std::u16string(u"\U0001D400 \uFFFD"));
  // The bytes are the same after the rewrite: these characters are stored as they are, not as
  // escapes.
  EXPECT_NE(kivtest::ReadText(path_).find("\"v\"=\"\xf0\x9d\x90\x80 \xef\xbf\xbd\""), std::string::npos);
}

TEST_F(Registry, ATransactionWritesAtCommitOnlyAndNothingWhenRolledBack) {
  ASSERT_EQ(RegistrySetString(u"Kept", u"", u"1"), ERROR_SUCCESS);
  // The file's exact text is the reference for the checks below. They read the disk directly,
  // because registry calls inside the transaction would show its pending changes.
  const std::string before = kivtest::ReadText(path_);
  {
    RegistryTransaction t;
    // The constructor cannot return an error, so the status has to be checked before relying on
    // the transaction.
    ASSERT_EQ(t.status(), ERROR_SUCCESS);
    ASSERT_EQ(RegistrySetString(u"Gone", u"", u"v"), ERROR_SUCCESS);
    // A pending deletion must be undone just like a pending write, and the last check of the test
    // looks for this key again.
    ASSERT_EQ(RegistryDeleteTree(u"Kept"), ERROR_SUCCESS);
    EXPECT_TRUE(RegistryKeyExists(u"Gone"));  // the transaction sees its own changes
    EXPECT_EQ(kivtest::ReadText(path_), before);
    {
      RegistryTransaction inner;  // joins; its commit writes nothing yet
      ASSERT_EQ(RegistrySetString(u"Inner", u"", u"v"), ERROR_SUCCESS);
      EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
    }
    // The inner commit succeeded and its block has ended, but the outer transaction still decides
    // whether anything reaches the file.
    EXPECT_EQ(kivtest::ReadText(path_), before);
  }  // no commit: rolled back
  // Rolling back the outer transaction also discards what the inner one had committed.
  EXPECT_EQ(kivtest::ReadText(path_), before);
  EXPECT_FALSE(RegistryKeyExists(u"Gone"));
  EXPECT_FALSE(RegistryKeyExists(u"Inner"));
  {
    // The same kind of change with a commit, which shows that the rollback left the registry ready
    // for new transactions.
    RegistryTransaction t;
    ASSERT_EQ(RegistrySetString(u"New", u"", u"v"), ERROR_SUCCESS);
    ASSERT_EQ(t.Commit(), ERROR_SUCCESS);
  }
  EXPECT_TRUE(RegistryKeyExists(u"New"));
  EXPECT_TRUE(RegistryKeyExists(u"Kept"));
}

// Processes that each flip a group of keys (all present or all absent)
// inside one transaction: every process sees, and leaves, a whole group.
TEST_F(Registry, ConcurrentTransactionsSeeWholeStatesOnly) {
  // 4 processes of 25 rounds make 100 flips. Starting from an absent group, an even number ends at
  // absent, provided no flip is lost.
  constexpr int kProcs = 4, kRounds = 25, kKeys = 6;
  auto key = [](int k) { return u"Group\\K" + std::u16string(1, char16_t(u'0' + k)); };
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int r = 0; r < kRounds; ++r) {
        // Opened before the keys are counted and kept until the commit, so the decision and the
        // change rest on one state. Counting first would let another process flip the group in
        // between.
        RegistryTransaction t;
        // The exit codes tell the causes apart: 1 for a partly present group, 2 for a failed
        // start, 3 for a failed change, 4 for a failed commit.
        if (t.status() != ERROR_SUCCESS) _exit(2);
        int present = 0;
        for (int k = 0; k < kKeys; ++k) present += RegistryKeyExists(key(k));
        // Any count from 1 to 5 means that this process saw another's flip half done.
        if (present != 0 && present != kKeys) _exit(1);
        // Flips the whole group one way: all six keys are deleted if they were present, or all
        // created if they were absent.
        for (int k = 0; k < kKeys; ++k)
          if ((present ? RegistryDeleteTree(key(k)) : RegistryCreateKey(key(k))) != ERROR_SUCCESS) _exit(3);
        if (t.Commit() != ERROR_SUCCESS) _exit(4);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(RegistryEnumKeys(u"Group").size(), 0u);  // an even number of flips
}

}  // namespace

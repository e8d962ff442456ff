// The file helpers: atomic writes (through links, never over a special
// file, nothing lost when the disk fills) and bounded reads.
#include "platform/com/fileio.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kivtest::MakeTempDir("kiv-fileio");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Nothing but the named entries is left in the folder (no temporary file).
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

TEST_F(FileIo, WritesReplaceAtomicallyAndKeepThePermissions) {
  const std::string p = Path("config.bag");
  std::string why;
  ASSERT_EQ(WriteFileAtomically(p, "first\n", &why), FileStatus::Ok) << why;
  chmod(p.c_str(), 0600);
  ASSERT_EQ(WriteFileAtomically(p, "second\n", &why), FileStatus::Ok) << why;
  EXPECT_EQ(Contents(p), "second\n");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.bag"});
  // A folder that does not exist: an error, nothing made.
  EXPECT_EQ(WriteFileAtomically(Path("missing/x.bag"), "x", &why), FileStatus::Failed);
  EXPECT_EQ(why, "No such file or directory");
}

TEST_F(FileIo, AWriteGoesThroughSymbolicLinks) {
  fs::create_directory(Path("real"));
  const std::string target = Path("real/registry");
  std::ofstream(target) << "old\n";
  // A relative link to a relative link: both stay links, the file they end at changes.
  ASSERT_EQ(symlink("real/registry", Path("link1").c_str()), 0);
  ASSERT_EQ(symlink("link1", Path("link2").c_str()), 0);
  std::string why;
  ASSERT_EQ(WriteFileAtomically(Path("link2"), "new\n", &why), FileStatus::Ok) << why;
  EXPECT_TRUE(fs::is_symlink(Path("link1")));
  EXPECT_TRUE(fs::is_symlink(Path("link2")));
  EXPECT_EQ(Contents(target), "new\n");
  EXPECT_EQ(fs::read_symlink(Path("link2")), "link1");
  // A dangling link: the file is made where it points.
  ASSERT_EQ(symlink("real/fresh", Path("dangling").c_str()), 0);
  ASSERT_EQ(WriteFileAtomically(Path("dangling"), "made\n", &why), FileStatus::Ok) << why;
  EXPECT_EQ(Contents(Path("real/fresh")), "made\n");
  EXPECT_TRUE(fs::is_symlink(Path("dangling")));
  // A loop of links is an error.
  ASSERT_EQ(symlink("loop2", Path("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", Path("loop2").c_str()), 0);
  EXPECT_EQ(WriteFileAtomically(Path("loop1"), "x", &why), FileStatus::Failed);
}

// Renaming over a device node, FIFO or socket would replace it with a
// regular file (as root, /dev/null itself). Each is made in the test's own
// folder; a device node needs the right to make one, else it is skipped.
TEST_F(FileIo, AWriteRefusesSpecialFilesAndLeavesThemAsTheyAre) {
  std::vector<std::pair<std::string, mode_t>> specials;
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  specials.push_back({"fifo", S_IFIFO});
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("socket").c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  specials.push_back({"socket", S_IFSOCK});
  // The numbers of the null device, so writes to it would be harmless anyway.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    specials.push_back({"null", S_IFCHR});
  else
    std::printf("note: no device node (mknod: %s); FIFO and socket only\n", std::strerror(errno));
  fs::create_directory(Path("dir"));
  specials.push_back({"dir", S_IFDIR});
  ASSERT_EQ(symlink("fifo", Path("to-fifo").c_str()), 0);
  specials.push_back({"to-fifo", S_IFIFO});
  for (const auto& [name, type] : specials) {
    SCOPED_TRACE(name);
    std::string why;
    EXPECT_EQ(WriteFileAtomically(Path(name), "data", &why), FileStatus::NotRegular);
    EXPECT_EQ(why, "not a regular file");
    struct stat st {};
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, type);
  }
  close(s);
  std::vector<std::string> names;
  for (const auto& [name, type] : specials) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Entries(), names);  // no temporary file left behind
}

// A full disk, as a file size limit in a child process: the write fails
// with a clear error and the previous file is byte-identical.
TEST_F(FileIo, AFailedWriteLeavesThePreviousFileByteIdentical) {
  const std::string p = Path("big.bin");
  const std::string old(3000, 'o');
  std::string why;
  ASSERT_EQ(WriteFileAtomically(p, old, &why), FileStatus::Ok);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit lim{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string w;
    const FileStatus st = WriteFileAtomically(p, std::string(5000, 'n'), &w);
    _exit(st == FileStatus::Failed && w == std::strerror(EFBIG) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Contents(p), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"big.bin"});
}

// A writer killed mid-write leaves no file beside the one it was writing:
// the bytes are in a file of no name until they are all on disk.
TEST_F(FileIo, AKilledWriteLeavesNoTemporaryFile) {
  const std::string p = Path("screen.kiv");
  std::string why;
  ASSERT_EQ(WriteFileAtomically(p, "first\n", &why), FileStatus::Ok) << why;
  const std::string big(32u << 20, 'b');
  for (int i = 0; i < 8; ++i) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      for (;;) {
        std::string w;
        (void)!write(ready[1], "x", 1);
        WriteFileAtomically(p, big, &w);
      }
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    usleep(useconds_t(2000 + 3000 * i));  // somewhere inside a write
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    EXPECT_EQ(Entries(), std::vector<std::string>{"screen.kiv"}) << "kill " << i;
  }
  const std::string now = Contents(p);
  EXPECT_TRUE(now == "first\n" || now == big) << "never torn";
}

// Files of that name pattern that a writer no longer running left (a file
// system without unnamed files) go at the next write of the same file;
// every other name stays.
TEST_F(FileIo, LeftoversOfADeadWriterGoByTheirExactPattern) {
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead);
  const std::vector<std::string> kept = {
      "other.kiv.tmp." + d + ".1",                            // another file's
      "screen.kiv.tmp." + std::to_string(getppid()) + ".1",  // a live writer's
      "screen.kiv.tmp." + d, "screen.kiv.tmp." + d + ".1x", "screen.kiv.tmp.x.1", "screen.kiv.bak"};
  for (const std::string& name : kept) std::ofstream(Path(name)) << "keep";
  std::ofstream(Path("screen.kiv.tmp." + d + ".0")) << "left";
  std::ofstream(Path("screen.kiv.tmp." + d + ".17")) << "left";
  std::string why;
  ASSERT_EQ(WriteFileAtomically(Path("screen.kiv"), "new\n", &why), FileStatus::Ok) << why;
  std::vector<std::string> want = kept;
  want.push_back("screen.kiv");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Entries(), want);
}

TEST_F(FileIo, ReadsAreBoundedAndOfRegularFilesOnly) {
  const std::string p = Path("f");
  std::ofstream(p) << "0123456789";
  std::string bytes, why;
  EXPECT_EQ(ReadFileBounded(p, 10, &bytes, &why), FileStatus::Ok);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(ReadFileBounded(p, 9, &bytes, &why), FileStatus::TooLarge);
  EXPECT_EQ(why, "larger than 9 bytes");
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadFileBounded(Path("absent"), 10, &bytes, &why), FileStatus::Missing);
  // A FIFO would block the read forever with no writer: refused at once.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  EXPECT_EQ(ReadFileBounded(Path("fifo"), 10, &bytes, &why), FileStatus::NotRegular);
  EXPECT_EQ(ReadFileBounded(dir_, 10, &bytes, &why), FileStatus::NotRegular);
  // A sparse file far beyond the bound is refused without reading it.
  const std::string sparse = Path("sparse");
  std::ofstream(sparse).close();
  ASSERT_EQ(truncate(sparse.c_str(), off_t(512) << 20), 0);
  EXPECT_EQ(ReadFileBounded(sparse, 1u << 20, &bytes, &why), FileStatus::TooLarge);
  EXPECT_EQ(why, "larger than 1 MiB");
}

}  // namespace

// kivhost run - driven through a pipe, line by line: each line's output
// arrives before the next line is written, so a driver can use what one
// line printed (a trend's GetID text) in the next.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include "tests/temp_dir.h"

extern char** environ;

namespace {

class Kivhost {
 public:
  explicit Kivhost(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    args.insert(args.begin(), KIVHOST_FILE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KIVHOST_FILE, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Kivhost() {
    CloseInput();
    if (from_ >= 0) close(from_);
    if (pid_ > 0) Wait();
  }
  bool started() const { return pid_ > 0; }
  void Write(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), ssize_t(text.size()));
  }
  // The next output line, or "(timeout)" when none comes within 10 s (the
  // host still holds it in a buffer).
  std::string ReadLine() {
    while (true) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return "(timeout)";
      char buf[4096];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return "(end)";
      buffer_.append(buf, std::size_t(n));
    }
  }
  void CloseInput() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

TEST(Pipe, EachLinesOutputArrivesBeforeTheNextLineIsWritten) {
  const std::string dir = kivtest::MakeTempDir("kivhost-pipe");
  ASSERT_FALSE(dir.empty());
  const std::string registry = dir + "/registry";
  {
    Kivhost reg({"--registry", registry, "register"});
    ASSERT_TRUE(reg.started());
    reg.CloseInput();
    EXPECT_EQ(reg.ReadLine().substr(0, 10), "0x00000000");  // the code, then its name
    ASSERT_EQ(reg.Wait(), 0);
  }
  Kivhost host({"--registry", registry, "run", "-"});
  ASSERT_TRUE(host.started());
  host.Write("create t Zevro.SimpleTrend.1");
  host.Write("call t GetID");
  const std::string got = host.ReadLine();
  const std::string head = "t.GetID() = ";
  ASSERT_EQ(got.rfind(head, 0), 0u) << got;
  const std::string id = got.substr(head.size());  // quoted, as set takes it back
  host.Write("set t DeviceName " + id);
  host.Write("get t DeviceName");
  EXPECT_EQ(host.ReadLine(), "t.DeviceName = " + id);
  host.CloseInput();
  EXPECT_EQ(host.ReadLine(), "(end)");
  EXPECT_EQ(host.Wait(), 0);
  std::system(("rm -rf " + std::string(dir)).c_str());
}

}  // namespace

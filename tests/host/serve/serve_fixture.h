// A kivhost serve process for the tests: a private registry, a script, the
// server on a free loopback port, its output lines, and an event-stream
// reader with bounded waits; a suite that shares one workspace.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace serve_test {

using namespace std::chrono_literals;

// A temporary directory with a registry in which the module is registered.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  const std::string& dir() const { return dir_; }
  std::string Write(const std::string& name, const std::string& text) const;
  // kivhost ARGS (with this registry); its exit status, standard output in *out.
  int Kivhost(const std::vector<std::string>& args, std::string* out = nullptr) const;

 private:
  std::string dir_;
};

// A suite whose tests share one workspace, made before its first test and
// removed after its last.
class WorkspaceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ws_ = new Workspace; }
  static void TearDownTestSuite() {
    delete ws_;
    ws_ = nullptr;
  }
  static inline Workspace* ws_ = nullptr;
};

class ServeProcess {
 public:
  // Starts `kivhost serve SCRIPT ARGS`, waits (bounded) for its serving line.
  ServeProcess(const Workspace& ws, const std::string& script_text,
               const std::vector<std::string>& args = {"--listen", "127.0.0.1:0"});
  ~ServeProcess();
  bool serving() const { return port_ > 0; }
  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::string& token() const { return token_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Client Client() const;
  httplib::Headers Auth() const { return {{"X-Kiv-Token", token_}}; }

  // Output lines so far; waits (bounded) until one equals line.
  std::vector<std::string> Lines();
  bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = 10s);
  // Sends sig and waits (bounded) for the exit: the status, or -1.
  int Stop(int sig, std::chrono::milliseconds timeout = 20s);
  // The status when the process has already ended by itself (bounded wait).
  int WaitExit(std::chrono::milliseconds timeout = 20s);

 private:
  void ReadOutput();
  int pid_ = -1;
  int out_fd_ = -1;
  int port_ = -1;
  std::string token_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  int status_ = -1;
};

// The event stream of a server, read on a thread of its own.
class EventReader {
 public:
  struct Event {
    std::string type, data;
  };
  EventReader(int port);
  ~EventReader();
  bool connected() const { return fd_ >= 0; }
  // Waits (bounded) for an event for which match is true; returns it.
  std::optional<Event> WaitFor(const std::function<bool(const Event&)>& match,
                               std::chrono::milliseconds timeout = 10s);
  // Whether the server ended the stream (bounded wait).
  bool WaitEnded(std::chrono::milliseconds timeout = 10s);
  void Close();

 private:
  void Read();
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::size_t seen_ = 0;
  bool ended_ = false;
};

// The pixels of a PNG (0xRRGGBB), or empty when it does not decode.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};
Picture DecodePng(const std::string& bytes);

}  // namespace serve_test

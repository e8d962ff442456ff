// Test fixtures for the broker tests: a real mosquitto on a free loopback
// port with a temporary configuration (a loopback listener, anonymous
// clients, no persistence), which a test may stop and start again on the
// same port; a plain publisher that sends any bytes (payloads our client
// would refuse to send included) and waits for the broker's answer; and a
// consumer that records what the client hands on. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/broker/mqtt.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace kivtest {

using namespace std::chrono_literals;

// Polls until done() or the time is up; returns done().
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Whether something accepts connections on a loopback port.
inline bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

class Broker {
 public:
  Broker() {
    dir_ = MakeTempDir("kivbroker");
  }
  ~Broker() {
    Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Starts mosquitto; the first start takes a free port, later ones reuse it.
  bool Start() {
    if (pid_ > 0) return true;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!fixed_port_) port_ = FreePort();
      if (port_ <= 0 || !WriteConfig()) return false;
      if (Spawn() && WaitUntil([this] { return Accepts() || !Alive(); }, 5s) && Alive()) {
        fixed_port_ = true;
        return true;
      }
      Stop();
      if (fixed_port_) std::this_thread::sleep_for(100ms);  // the old socket still closing
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  int port() const { return port_; }
  static int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(s);
    return port;
  }

  std::string log() const {
    std::ifstream in(dir_ + "/broker.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  bool WriteConfig() {
    std::ofstream conf(dir_ + "/mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         << "persistence false\n"
         << "log_dest stderr\n"
         << "log_type error\nlog_type warning\nlog_type notice\n"
         // A burst to a subscriber that reads more slowly than the test
         // publishes waits in the broker instead of being dropped.
         << "max_queued_messages 100000\n";
    return bool(conf);
  }

  bool Spawn() {
    const std::string program =
        access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
    const std::string conf = dir_ + "/mosquitto.conf";
    const std::string log = dir_ + "/broker.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> args{program, "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }

  bool Alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  bool Accepts() const { return kivtest::Accepts(port_); }

  std::string dir_;
  int port_ = -1;
  bool fixed_port_ = false;
  pid_t pid_ = -1;
};

// A broker that misbehaves (tests/host/hostile_broker.py: garbage after
// CONNACK, silence, a 256 MiB publish announced), on a free loopback port;
// connections() counts the connections it took.
class HostileBroker {
 public:
  // The broker chooses its port itself and says which (a port found free
  // here could be taken by another test before the broker listened on it).
  explicit HostileBroker(const std::string& mode) {
    dir_ = MakeTempDir("kivhostile");
    const std::string script = std::string(KIV_SOURCE_DIR) + "/tests/host/hostile_broker.py";
    std::vector<std::string> args{"/usr/bin/python3", script, mode, "0", dir_ + "/count", dir_ + "/port"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ > 0)
      WaitUntil([&] {
        std::ifstream in(dir_ + "/port");
        return bool(in >> port_);
      }, 15s);
  }
  ~HostileBroker() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Waits until it listens.
  bool Ready() {
    return pid_ > 0 && port_ > 0 && WaitUntil([&] { return Accepts(port_); }, 15s);
  }
  int port() const { return port_; }
  // Connections taken, the probe of Ready included.
  int connections() const {
    std::ifstream in(dir_ + "/count");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

 private:
  int port_ = -1;
  std::string dir_;
  pid_t pid_ = -1;
};

// A publisher on libmosquitto's blocking calls: Publish returns once the
// broker acknowledged every message (QoS 1), so what it sent is ordered
// before anything published after it.
class Publisher {
 public:
  explicit Publisher(int port) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
      ++static_cast<Publisher*>(self)->acked_;
    });
    ok_ = mosq_ && mosquitto_connect(mosq_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS;
  }
  ~Publisher() {
    if (ok_) {
      mosquitto_disconnect(mosq_);
      mosquitto_loop(mosq_, 100, 1);
    }
    if (mosq_) mosquitto_destroy(mosq_);
  }
  bool ok() const { return ok_; }

  bool Publish(const std::vector<std::pair<std::string, std::string>>& messages,
               std::chrono::milliseconds limit = 30s) {
    if (!ok_) return false;
    const std::size_t want = acked_ + messages.size();
    for (const auto& [topic, payload] : messages)
      if (mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1,
                            false) != MOSQ_ERR_SUCCESS)
        return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (acked_ < want && std::chrono::steady_clock::now() < until)
      if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS) return false;
    return acked_ >= want;
  }
  bool Publish(const std::string& topic, const std::string& payload) {
    return Publish({{topic, payload}});
  }

 private:
  mosquitto* mosq_ = nullptr;
  bool ok_ = false;
  std::size_t acked_ = 0;
};

// Records what a client hands on, in order.
class Recorder : public kivhost::mqtt::Consumer {
 public:
  void OnMessage(std::string topic, std::string payload) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(std::move(topic), std::move(payload));
  }
  void OnNotice(std::string line) override {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(line));
  }
  std::vector<std::pair<std::string, std::string>> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  std::size_t NoticesStarting(const std::string& head) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : notices_) n += l.starts_with(head);
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> messages_;
  std::vector<std::string> notices_;
};

// Client options for a test: the fixture's broker, quick retries.
inline kivhost::mqtt::Options TestOptions(int port) {
  kivhost::mqtt::Options o;
  o.broker = {"127.0.0.1", port};
  o.retry_min = 50ms;
  o.retry_max = 400ms;
  return o;
}

}  // namespace kivtest

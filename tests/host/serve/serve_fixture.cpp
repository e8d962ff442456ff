// The serve test fixture: processes, output lines, event streams, PNGs.
#include "serve_fixture.h"
#include "tests/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs kivhost as a child process and collects what it prints and what its server streams, so that
// tests can wait for a result with a time limit. A Workspace supplies the directory and the
// registry path that each child receives through its environment. ServeProcess and EventReader
// each keep one reader thread, which appends to a list under a mutex and signals a condition
// variable; the waiting methods test that shared state. Both threads set ended_ as their last act,
// so a waiter also wakes when nothing more can come.
extern char** environ;

namespace serve_test {
namespace {

// The pointers refer into args, which must outlive the result and stay unchanged. The closing null
// is the end mark that posix_spawn expects.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> v;
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// An inherited KIV_REGISTRY is left out before the new one is added, so the child finds a single
// value. The 13 is the length of the name with its equals sign.
std::vector<std::string> Environment(const std::string& registry) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KIV_REGISTRY=", 13) != 0) env.push_back(*e);
  env.push_back("KIV_REGISTRY=" + registry);
  return env;
}

// Spawns kivhost with its standard output on a pipe; returns the pid.
int Spawn(const std::string& registry, const std::vector<std::string>& args, int* out_fd) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of spawned programs. The dup2 copy on descriptor 1 does
  // not carry the flag, so that one survives in the child.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> all{KIVHOST_FILE};
  all.insert(all.end(), args.begin(), args.end());
  const std::vector<std::string> env = Environment(registry);
  pid_t pid = -1;
  // The arrays made by Argv live until the end of this statement, which covers the call. Failure
  // comes back as the return value, with no need for errno.
  const int r = posix_spawn(&pid, KIVHOST_FILE, &actions, nullptr, Argv(all).data(), Argv(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or its reads would never see end of file after the
  // child exits.
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return -1;
  }
  *out_fd = fds[0];
  return pid;
}

// Polls every 10 ms. A normal exit gives its own status, a death by signal gives 128 plus the
// number (SIGKILL, 9, gives 137), and a timeout gives -1. Success also reaps the child, so a pid
// can be collected only once.
int WaitPid(int pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

}  // namespace

Workspace::Workspace() {
  dir_ = kivtest::MakeTempDir("kivserve");
  Kivhost({"register"});
}

Workspace::~Workspace() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

std::string Workspace::Write(const std::string& name, const std::string& text) const {
  const std::string path = dir_ + "/" + name;
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // another process is given the path.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

int Workspace::Kivhost(const std::vector<std::string>& args, std::string* out) const {
  int fd = -1;
  const int pid = Spawn(dir_ + "/registry", args, &fd);
  if (pid < 0) return -1;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
  close(fd);
  if (out) *out = text;
  // The wait comes after the output is read to its end; a child blocked on a full pipe would never
  // exit.
  return WaitPid(pid, 60s);
}

ServeProcess::ServeProcess(const Workspace& ws, const std::string& script_text,
                           const std::vector<std::string>& args) {
  static int serial = 0;
  const std::string script = ws.Write("screen" + std::to_string(++serial) + ".kiv", script_text);
  std::vector<std::string> all{"serve", script};
  all.insert(all.end(), args.begin(), args.end());
  pid_ = Spawn(ws.dir() + "/registry", all, &out_fd_);
  if (pid_ < 0) return;
  reader_ = std::thread([this] { ReadOutput(); });
  std::unique_lock lock(mutex_);
  // Wakes on the serving line or on the end of the output, so a server that fails at startup does
  // not cost the full 30 seconds.
  changed_.wait_for(lock, 30s, [&] { return ended_ || port_ > 0; });
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0 && status_ < 0) Stop(SIGKILL, 10s);
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
}

void ServeProcess::ReadOutput() {
  std::string pending;
  char buf[4096];
  while (true) {
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, std::size_t(n));
    std::size_t nl;
    // One read may hold several lines or part of one; the unfinished rest stays in pending for the
    // next read.
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      if (port_ < 0 && (line.starts_with("serving http://") || line.starts_with("serving https://"))) {
        std::istringstream words(line);
        std::string serving, url, word;
        words >> serving >> url >> word >> token_;
        port_ = std::atoi(url.substr(url.rfind(':') + 1).c_str());
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

httplib::Client ServeProcess::Client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(10, 0);
  c.set_write_timeout(10, 0);
  // Headers and body go out as two writes; as browsers do, send each at once.
  c.set_tcp_nodelay(true);
  return c;
}

std::vector<std::string> ServeProcess::Lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool ServeProcess::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  });
}

int ServeProcess::Stop(int sig, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  return WaitExit(timeout);
}

int ServeProcess::WaitExit(std::chrono::milliseconds timeout) {
  // The status is kept because a reaped pid cannot be waited for again.
  if (status_ >= 0) return status_;
  status_ = WaitPid(pid_, timeout);
  if (status_ < 0) {
    kill(pid_, SIGKILL);
    WaitPid(pid_, 10s);
  }
  // The join comes after the process is gone, when its end of the pipe is closed and the reader
  // can finish. Lines() is then complete.
  if (reader_.joinable()) reader_.join();
  return status_;
}

EventReader::EventReader(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: text/event-stream\r\n\r\n";
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    close(fd_);
    fd_ = -1;
    return;
  }
  reader_ = std::thread([this] { Read(); });
}

EventReader::~EventReader() { Close(); }

void EventReader::Close() {
  // Shutdown wakes a reader blocked in poll or recv. Closing waits for the join, so the thread
  // never uses a descriptor number that has been given to something else.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void EventReader::Read() {
  std::string text;
  bool body = false;
  char buf[4096];
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    // Thirty seconds of silence ends the loop just as a closed connection does.
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, std::size_t(n));
    if (!body) {
      const std::size_t end = text.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      text.erase(0, end + 4);
      body = true;
    }
    // Chunked transfer: the chunk size lines are dropped, what is left is
    // the stream; events end with a blank line.
    std::size_t end;
    while ((end = text.find("\n\n")) != std::string::npos) {
      std::istringstream block(text.substr(0, end));
      text.erase(0, end + 2);
      Event e;
      std::string line;
      while (std::getline(block, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("event: ")) e.type = line.substr(7);
        if (line.starts_with("data: ")) e.data += (e.data.empty() ? "" : "\n") + line.substr(6);
      }
      // A block without an event type, such as a comment, is not recorded.
      if (e.type.empty()) continue;
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::optional<EventReader::Event> EventReader::WaitFor(const std::function<bool(const Event&)>& match,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Event> found;
  // Each event is examined once: those passed over are gone for later calls, so calls must follow
  // the order of the stream. Events already queued are tried before ended_ gives up with an empty
  // result.
  changed_.wait_for(lock, timeout, [&] {
    for (; seen_ < events_.size(); ++seen_)
      if (match(events_[seen_])) {
        found = events_[seen_++];
        return true;
      }
    return ended_;
  });
  return found;
}

bool EventReader::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

Picture DecodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return p;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
  p.width = int(image.width);
  p.height = int(image.height);
  // Three bytes make one number: 255, 128, 0 becomes 0xFF8000.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    p.pixels.push_back(std::uint32_t(rgb[i]) << 16 | std::uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  return p;
}

}  // namespace serve_test

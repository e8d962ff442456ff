// The guard between libmosquitto and the broker: the connection to the
// broker, the loopback port libmosquitto connects to, and the passing of
// bytes with the broker's packet headers read on the way.
#include "host/broker/guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivhost::mqtt {
namespace {

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// One non-blocking connect to addr, waited for until deadline.
int ConnectOne(const addrinfo* a, std::chrono::steady_clock::time_point deadline, int* error) {
  const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    *error = errno;
    close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (poll(&p, 1, int(std::max<std::int64_t>(0, left.count()))) != 1) {
    *error = ETIMEDOUT;
    close(fd);
    return -1;
  }
  int so_error = 0;
  socklen_t len = sizeof so_error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
  if (so_error != 0) {
    *error = so_error;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool PacketHeaders::Feed(const std::uint8_t* bytes, std::size_t n, std::string* why) {
  std::size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::Type:
        ++i;
        length_ = 0, multiplier_ = 1, header_ = 1;
        state_ = State::Length;
        break;
      case State::Length: {
        const std::uint8_t b = bytes[i++];
        ++header_;
        length_ += std::size_t(b & 0x7F) * multiplier_;
        multiplier_ *= 128;
        if (b & 0x80) {
          if (header_ == 5) {
            *why = "the broker sent a malformed packet length";
            return false;
          }
          break;
        }
        if (header_ + length_ > max_packet_) {
          *why = "a packet of " + std::to_string(header_ + length_) + " bytes refused (more than " +
                 std::to_string(max_packet_) + ")";
          return false;
        }
        body_left_ = length_;
        state_ = body_left_ ? State::Body : State::Type;
        break;
      }
      case State::Body: {
        const std::size_t take = std::min(body_left_, n - i);
        body_left_ -= take;
        i += take;
        if (!body_left_) state_ = State::Type;
        break;
      }
    }
  }
  return true;
}

Guard::~Guard() { Close(); }

bool Guard::Open(const std::string& host, int port, std::chrono::milliseconds timeout, std::string* why) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
    *why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int error = ECONNREFUSED;
  for (const addrinfo* a = found; a && broker_ < 0; a = a->ai_next) broker_ = ConnectOne(a, deadline, &error);
  freeaddrinfo(found);
  if (broker_ < 0) {
    *why = error == ETIMEDOUT ? "no answer within " + std::to_string(timeout.count() / 1000) + " s"
                              : std::strerror(error);
    return false;
  }
  const int one = 1;
  setsockopt(broker_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
    *why = std::string("cannot listen on a loopback port: ") + std::strerror(errno);
    Close();
    return false;
  }
  port_ = ntohs(a.sin_port);
  {
    std::lock_guard lock(mutex_);
    reason_.clear();
  }
  return true;
}

void Guard::Start(const sockaddr_in& peer) {
  thread_ = std::thread([this, peer] { Run(peer); });
}

std::string Guard::Reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

void Guard::Drop(std::string why) {
  std::lock_guard lock(mutex_);
  if (reason_.empty()) reason_ = std::move(why);
}

void Guard::Close() {
  if (stop_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t w = write(stop_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  CloseFd(broker_);
  CloseFd(listener_);
  CloseFd(stop_[0]);
  CloseFd(stop_[1]);
  port_ = 0;
}

void Guard::Run(sockaddr_in peer) {
  // The one connection: libmosquitto's, from the address its socket has.
  int client = -1;
  {
    pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client < 0 && std::chrono::steady_clock::now() < deadline) {
      if (poll(p, 2, 100) <= 0 || !(p[0].revents & POLLIN)) {
        if (p[1].revents) break;
        continue;
      }
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (from.sin_addr.s_addr == peer.sin_addr.s_addr && from.sin_port == peer.sin_port) {
        client = fd;
      } else {
        close(fd);  // not ours
      }
    }
    CloseFd(listener_);
  }
  if (client < 0) {
    Drop("the client did not reach its guard");
    shutdown(broker_, SHUT_RDWR);
    return;
  }
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetNonBlocking(client);
  SetNonBlocking(broker_);

  // One buffer each way: what was read and is not yet written on.
  struct Leg {
    int from, to;
    std::uint8_t bytes[16384] = {};
    std::size_t at = 0, end = 0;
    bool open = true;
  };
  Leg down{broker_, client}, up{client, broker_};
  PacketHeaders headers(max_packet_);
  bool going = true;
  while (going && (down.open || up.open)) {
    pollfd p[3] = {{broker_, 0, 0}, {client, 0, 0}, {stop_[0], POLLIN, 0}};
    if (down.open && down.at == down.end) p[0].events |= POLLIN;
    if (up.at < up.end) p[0].events |= POLLOUT;
    if (up.open && up.at == up.end) p[1].events |= POLLIN;
    if (down.at < down.end) p[1].events |= POLLOUT;
    if (poll(p, 3, 1000) < 0 && errno != EINTR) break;
    if (p[2].revents) break;
    for (Leg* leg : {&down, &up}) {
      if (leg->open && leg->at == leg->end) {
        const ssize_t n = read(leg->from, leg->bytes, sizeof leg->bytes);
        if (n > 0) {
          leg->at = 0, leg->end = std::size_t(n);
          std::string why;
          if (leg == &down && !headers.Feed(leg->bytes, leg->end, &why)) {
            // Nothing of that packet reaches the client.
            Drop(std::move(why));
            going = false;
            break;
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          leg->open = false;
        }
      }
      while (leg->at < leg->end) {
        // A side that closed is an error here, not a SIGPIPE.
        const ssize_t n = send(leg->to, leg->bytes + leg->at, leg->end - leg->at, MSG_NOSIGNAL);
        if (n > 0) {
          leg->at += std::size_t(n);
        } else {
          if (n < 0 && errno != EAGAIN && errno != EINTR) going = false;
          break;
        }
      }
      // A side that ended, once its last bytes are on: the other side too.
      if (!leg->open && leg->at == leg->end) going = false;
    }
  }
  shutdown(broker_, SHUT_RDWR);
  close(client);
}

}  // namespace kivhost::mqtt

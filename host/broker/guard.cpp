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

// Relays bytes between the broker's socket and one local client, and ends both connections when a
// broker packet is too long. Open connects outward and starts the loopback listener, Accept takes
// the client and resets the two legs, and then the caller repeats Events, its poll and Pump until
// Pump returns false. Each leg has one buffer that must empty before it is read into again. The
// broker's bytes go through PacketHeaders before they are sent on; the client's are not inspected.
// going_ is true only from a successful Accept until End or Close.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Leaves -1 behind, so closing twice cannot hit a descriptor number that was reused meanwhile.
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
  // The deadline is shared by all the addresses Open tries: with 5 s in all and 3 s spent on the
  // first, the second gets 2 s. Clamped at 0, since a negative timeout makes poll wait without
  // end.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (poll(&p, 1, int(std::max<std::int64_t>(0, left.count()))) != 1) {
    *error = ETIMEDOUT;
    close(fd);
    return -1;
  }
  // A failed connect also wakes the poll, so only SO_ERROR tells success from failure.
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

// Keeps its place in the members between calls, so a header or body may be split anywhere over
// reads.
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
        // Seven bits a byte, lowest first: 0x80 0x01 gives 0 + 1 * 128 = 128, and with header_ at
        // 3 the packet is 131 bytes.
        length_ += std::size_t(b & 0x7F) * multiplier_;
        multiplier_ *= 128;
        if (b & 0x80) {
          // header_ counts the type byte too, so 5 means a fourth length byte that still asks for
          // another.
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
  reason_.clear();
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
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The port is left 0, so the system picks a free one, which getsockname then reads back for
  // port().
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    *why = std::string("cannot listen on a loopback port: ") + std::strerror(errno);
    Close();
    return false;
  }
  port_ = ntohs(a.sin_port);
  return true;
}

bool Guard::Accept(const sockaddr_in& peer) {
  // libmosquitto's connect has completed, so its connection waits in the
  // backlog; anything else there is not ours.
  pollfd p{listener_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (client_ < 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // Address and port together identify the caller's own socket; another connection is closed and
    // the wait goes on, two seconds in all.
    if (from.sin_addr.s_addr == peer.sin_addr.s_addr && from.sin_port == peer.sin_port)
      client_ = fd;
    else
      close(fd);
  }
  CloseFd(listener_);
  if (client_ < 0) {
    reason_ = "the client did not reach its guard";
    return false;
  }
  const int one = 1;
  setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetNonBlocking(broker_);
  down_.from = broker_, down_.to = client_;
  up_.from = client_, up_.to = broker_;
  down_.at = down_.end = up_.at = up_.end = 0;
  down_.open = up_.open = true;
  // A new connection starts at a packet boundary, so the header reader must start afresh as well.
  headers_ = std::make_unique<PacketHeaders>(max_packet_);
  going_ = true;
  return true;
}

// poll skips an entry whose descriptor is -1, so before Accept and after End the caller waits on
// neither socket.
void Guard::Events(pollfd* client, pollfd* broker) const {
  *client = {going_ ? client_ : -1, 0, 0};
  *broker = {going_ ? broker_ : -1, 0, 0};
  if (!going_) return;
  if (down_.open && down_.at == down_.end) broker->events |= POLLIN;
  if (up_.at < up_.end) broker->events |= POLLOUT;
  if (up_.open && up_.at == up_.end) client->events |= POLLIN;
  if (down_.at < down_.end) client->events |= POLLOUT;
}

// Only shuts the sockets down; the descriptors stay open until Close.
void Guard::End() {
  going_ = false;
  if (broker_ >= 0) shutdown(broker_, SHUT_RDWR);
  // libmosquitto reads the end of its connection next.
  if (client_ >= 0) shutdown(client_, SHUT_RDWR);
}

bool Guard::Pump(short broker_events, short client_events) {
  if (!going_) return false;
  // poll reports POLLHUP and POLLERR unasked; reading then fetches any last bytes, and after them
  // the end or the error.
  constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
  for (Leg* leg : {&down_, &up_}) {
    const short events = leg == &down_ ? broker_events : client_events;
    if (leg->open && leg->at == leg->end && (events & kReadable)) {
      const ssize_t n = read(leg->from, leg->bytes, sizeof leg->bytes);
      if (n > 0) {
        leg->at = 0, leg->end = std::size_t(n);
        if (leg == &down_ && !headers_->Feed(leg->bytes, leg->end, &reason_)) {
          // Nothing of that packet reaches the client.
          leg->at = leg->end = 0;
          End();
          return false;
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        leg->open = false;
      }
    }
    // Sent at once, without waiting for POLLOUT. If 10000 of 16384 bytes go out, at stays at
    // 10000, and Events asks for POLLOUT until later calls have sent the other 6384.
    while (leg->at < leg->end) {
      // A side that closed is an error here, not a SIGPIPE.
      const ssize_t n = send(leg->to, leg->bytes + leg->at, leg->end - leg->at, MSG_NOSIGNAL);
      if (n > 0) {
        leg->at += std::size_t(n);
      } else {
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          End();
          return false;
        }
        break;
      }
    }
    // A side that ended, once its last bytes are on: the other side too.
    if (!leg->open && leg->at == leg->end) {
      End();
      return false;
    }
  }
  return true;
}

// reason_ is kept, so Reason still answers after Close; the next Open clears it.
void Guard::Close() {
  going_ = false;
  CloseFd(broker_);
  CloseFd(listener_);
  CloseFd(client_);
  headers_.reset();
  port_ = 0;
}

}  // namespace kivhost::mqtt

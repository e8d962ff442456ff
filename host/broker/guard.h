// The MQTT client's guard on what it reads. libmosquitto allocates a whole
// packet as soon as it has read the packet's length, whatever the length
// (up to 256 MiB), so a broker that announces a huge packet makes us hold
// it. The guard stands between the two: it makes the TCP connection to the
// broker itself, and libmosquitto connects to the guard on a loopback port
// that takes that one connection only. The guard passes the bytes through
// both ways, reading the broker's packets' fixed headers as they go by,
// and drops the connection as soon as a header announces more than the
// bound, before anything of that packet is buffered; libmosquitto then
// sees the connection closed. It holds at most one read's worth of bytes
// each way, and reads from the broker only once libmosquitto has taken
// the last, so the back-pressure of a slow screen reaches the broker.
// The network thread drives it in the same poll as libmosquitto's socket,
// so a message costs no thread wake of its own.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kivhost::mqtt {

// Reads the fixed headers of a byte stream of MQTT packets.
class PacketHeaders {
 public:
  explicit PacketHeaders(std::size_t max_packet) : max_packet_(max_packet) {}
  // Takes the next bytes; false (and *why) at a packet longer than the
  // bound or a length that is not one.
  bool Feed(const std::uint8_t* bytes, std::size_t n, std::string* why);

 private:
  const std::size_t max_packet_;
  enum class State { Type, Length, Body } state_ = State::Type;
  std::size_t length_ = 0, multiplier_ = 1, header_ = 0, body_left_ = 0;
};

class Guard {
 public:
  Guard(std::size_t max_packet) : max_packet_(max_packet) {}
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Connects to the broker (within timeout) and listens on a loopback
  // port; false (and *why) when the broker cannot be reached.
  bool Open(const std::string& host, int port, std::chrono::milliseconds timeout, std::string* why);
  int port() const { return port_; }
  // Takes the connection from peer (libmosquitto's socket, already
  // connected), refusing any other; false (and Reason) when it does not come.
  bool Accept(const sockaddr_in& peer);
  // The two sockets and what to wait for on each, for the caller's poll.
  void Events(pollfd* client, pollfd* broker) const;
  // After the poll, with what it said of each socket: passes what can be
  // passed. False once the connection ended or was dropped (Reason says
  // why when it was dropped); the client side is then shut, which
  // libmosquitto sees at its next read.
  bool Pump(short broker_events, short client_events);
  // Why the guard dropped the connection, or the empty string.
  const std::string& Reason() const { return reason_; }
  void Close();

 private:
  struct Leg {
    int from = -1, to = -1;
    std::uint8_t bytes[16384] = {};
    std::size_t at = 0, end = 0;
    bool open = true;
  };
  void End();

  const std::size_t max_packet_;
  int broker_ = -1, listener_ = -1, client_ = -1, port_ = 0;
  Leg down_, up_;  // broker to client, client to broker
  std::unique_ptr<PacketHeaders> headers_;
  bool going_ = false;
  std::string reason_;
};

}  // namespace kivhost::mqtt

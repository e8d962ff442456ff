// How a data source's thread paces its connection attempts and what it
// tells the operator about them. The delay between attempts doubles from
// a minimum to a maximum, jittered by up to a quarter so that many screens
// that lost one server do not come back at the same instant, and starts
// again from the minimum only once a connection has stayed up for a while:
// a server that accepts and then fails at once is retried ever more
// slowly, not hammered. The lines of such a storm are summarised: the
// first two "connected" and "lost" are printed, the repeats that say the
// same are counted and printed as one line a minute, and the "connected"
// of the connection that holds says how many went before it.
// All on the source's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace kivhost {

class Reconnection {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    std::chrono::milliseconds retry_min{250};
    std::chrono::milliseconds retry_max{8000};
    // A connection up for this long holds: the back-off starts again.
    std::chrono::milliseconds stable{10000};
    // Repeats held back are summarised at most this often.
    std::chrono::milliseconds summary{60000};
  };

  // prefix names the source in its lines ("mqtt", "modbus plc"); where is
  // the server's address as printed.
  Reconnection(std::string prefix, std::string where, Settings settings);

  // How long to wait before the next attempt; the delay then doubles.
  std::chrono::milliseconds NextWait();
  // An attempt that made no connection: the line to print, or the empty
  // string when it says what the last one said.
  std::string Failed(const std::string& why);
  // The server accepted a connection: its line, or the empty string while
  // connections keep failing at once the same way.
  std::string Connected(Clock::time_point now = Clock::now());
  // While connected, now and then: the held-back "connected" line once the
  // connection has held, else the empty string.
  std::string Tick(Clock::time_point now = Clock::now());
  // The connection ended for why: its line, or the empty string when it
  // repeats the last short-lived connection's end.
  std::string Lost(const std::string& why, Clock::time_point now = Clock::now());

  bool up() const { return up_; }

 private:
  void Held(Clock::time_point now);

  const std::string prefix_, where_;
  const Settings settings_;
  std::minstd_rand jitter_;
  std::chrono::milliseconds delay_;
  bool up_ = false;
  Clock::time_point up_since_{};
  bool connected_line_held_ = false;
  std::string last_failure_;
  // The short-lived connections: the end they had, how many repeated it
  // since the last line about them, and when that line was printed.
  bool flapping_ = false;
  bool repeating_ = false;  // the last two short-lived connections ended alike
  std::string flap_why_;
  std::uint64_t flaps_held_ = 0;
  Clock::time_point flap_line_at_{};
};

// A library's message as the middle of one of our lines: without the full
// stop some libraries end theirs with ("Lookup error." reads "Lookup
// error"), so that "…: Lookup error; retrying" is punctuated once.
std::string Reason(std::string message);

}  // namespace kivhost

// The runtime's MQTT client: one MQTT connection (5, or 3.1.1 to a broker
// that speaks only that) on libmosquitto, kept by a network thread of its
// own. The thread connects through the packet guard (guard.h), re-connects
// after a loss with a growing, jittered delay, renews every subscription
// on each new connection and hands each message it receives to a
// consumer; the thread that publishes never waits on the network.
// Also the checks of topics, payloads and broker addresses.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "host/broker/guard.h"
#include "host/broker/reconnect.h"

struct mosquitto;
struct mosquitto_message;

namespace kivhost::mqtt {

// A topic longer than this is refused: no plant's topic is anywhere near
// it, and it bounds what one message can make us print.
inline constexpr std::size_t kMaxTopicBytes = 1024;
// A payload longer than this is refused: no value a control holds is.
inline constexpr std::size_t kMaxPayloadBytes = 64 * 1024;
// A packet from the broker longer than this (a publish of the longest
// payload and topic, with room for its header) drops the connection as
// soon as its header announces it, before any of it is held (guard.h).
inline constexpr std::size_t kMaxPacketBytes = kMaxPayloadBytes + kMaxTopicBytes + 1024;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view bytes);

// Why `topic` cannot be used, or nullopt when it can: empty (unless it is
// a prefix), longer than kMaxTopicBytes, holding a NUL or a wildcard (+ #),
// or not UTF-8. A prefix is checked as the start of a topic.
std::optional<std::string> TopicProblem(std::string_view topic, bool prefix = false);

struct Address {
  std::string host;
  int port = 0;
};
// HOST:PORT, [IPv6]:PORT; PORT 1 ... 65535. nullopt (and *error) otherwise.
std::optional<Address> ParseAddress(std::string_view text, std::string* error);
std::string FormatAddress(const Address& a);

struct Options {
  Address broker;
  int keepalive_seconds = 10;
  // The delay before the next attempt doubles from retry_min to retry_max
  // while attempts fail; each wait is jittered by up to a quarter, so many
  // screens that lost one broker do not come back at the same instant.
  std::chrono::milliseconds retry_min{250};
  std::chrono::milliseconds retry_max{8000};
  // The delay starts again from retry_min only after a connection stayed
  // up this long; repeated lines are summarised this often (reconnect.h).
  std::chrono::milliseconds stable_after{10000};
  std::chrono::milliseconds summary_every{60000};
  // Optional credentials (the runtime reads them from its environment);
  // never printed.
  std::string username;
  std::string password;
};

// What the network thread hands on. Both calls come on the network thread
// and must return soon; OnMessage may wait for room in the consumer's queue
// (the broker then holds the messages), which is the only wait allowed.
class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual void OnMessage(std::string topic, std::string payload) = 0;
  // One line for the operator: connected, lost, a message refused.
  virtual void OnNotice(std::string line) = 0;
};

struct Counters {
  std::uint64_t received = 0;   // messages handed to the consumer
  std::uint64_t refused = 0;    // messages refused (too large, not UTF-8)
  std::uint64_t connects = 0;   // connections accepted by the broker
  std::uint64_t subscribed = 0;  // subscriptions the broker confirmed, renewals included
  std::uint64_t published = 0;  // publishes queued
  std::uint64_t acknowledged = 0;  // of those, sent (QoS 0) or acknowledged (QoS 1)
};

class Client {
 public:
  // consumer outlives the client.
  Client(Options options, Consumer* consumer);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the network thread; it keeps trying to connect until Stop.
  // False (and *error) when libmosquitto cannot make a client.
  bool Start(std::string* error);
  // Disconnects (a moment to send the goodbye) and ends the thread.
  void Stop();

  // Subscribes now when connected, and again on every later connection.
  // The topic must pass TopicProblem.
  void Subscribe(const std::string& topic, int qos = 1);

  // Queues one publish, not retained; the empty string when queued, else
  // why not. Refused while not connected: a command must not surprise an
  // operator by arriving whenever the broker comes back.
  std::string Publish(const std::string& topic, std::string_view payload, int qos = 1);

  bool connected() const { return connected_.load(); }
  Counters counters() const;
  const Options& options() const { return options_; }

 private:
  void Run();
  // One pass of the network loop: waits up to timeout_ms for either
  // connection (or a wake), passes bytes through the guard and lets
  // libmosquitto read, write and keep its time. libmosquitto's result.
  int Step(int timeout_ms);
  // Wakes Step from another thread (a publish queued).
  void Wake();
  // Why the connection ended (or never began) as one of our lines says it.
  std::string Why(int rc) const;
  void WaitBeforeRetry(std::chrono::milliseconds delay);
  static void OnConnect(mosquitto* m, void* self, int rc);
  static void OnMessageArrived(mosquitto* m, void* self, const mosquitto_message* message);
  static void OnPublished(mosquitto* m, void* self, int mid);

  Options options_;
  Consumer* consumer_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  Guard guard_{kMaxPacketBytes};  // the network thread's
  int wake_ = -1;                 // an eventfd: Step's wake-up
  bool v5_ = true;                // the network thread's: the protocol spoken
  bool v311_only_ = false;        // the broker refused MQTT 5

  mutable std::mutex mutex_;  // guards subscriptions_, the two reasons, the stop wait
  std::condition_variable stop_wait_;
  std::set<std::pair<std::string, int>> subscriptions_;
  std::string refusal_;       // why the broker refused the last connect
  // The network thread's: its attempts' pacing and lines.
  ::kivhost::Reconnection* reconnection_ = nullptr;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> accepted_since_retry_{false};
  std::atomic<std::uint64_t> received_{0}, refused_{0}, connects_{0}, subscribed_{0}, published_{0}, acknowledged_{0};
};

}  // namespace kivhost::mqtt

// The MQTT client: topic and payload checks, the network thread's connect,
// loop and retry, subscriptions renewed on each connection, publishing.
#include "host/broker/mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "container/text.h"
#include "container/values.h"

namespace kivhost::mqtt {

using namespace kivcontainer;
namespace {

// How long one pass of the network loop may wait for the socket; it bounds
// how long Stop waits for the thread to notice.
constexpr int kLoopWaitMs = 100;
constexpr auto kGoodbyeTime = std::chrono::seconds(1);

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library's reason for rc; the codes it has no text for are said here.
std::string LibraryWhy(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return errno ? std::strerror(errno) : "the broker closed the connection";
  if (rc == MOSQ_ERR_MALFORMED_PACKET) return "the broker sent a malformed packet";
  return Reason(mosquitto_strerror(rc));
}

std::string Quoted(std::string_view topic) { return QuoteString(ToUtf16(topic)); }

std::string NewClientId() {
  std::random_device random;
  char id[32];
  std::snprintf(id, sizeof id, "kivhost-%08x%08x", unsigned(random()), unsigned(random()));
  return id;
}

}  // namespace

bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i < std::size_t(len)) return false;
    for (int k = 1; k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> TopicProblem(std::string_view topic, bool prefix) {
  if (topic.empty() && !prefix) return "is empty";
  if (topic.size() > kMaxTopicBytes)
    return "is longer than " + std::to_string(kMaxTopicBytes) + " bytes";
  if (topic.find('\0') != std::string_view::npos) return "holds a NUL";
  if (topic.find_first_of("+#") != std::string_view::npos)
    return "holds an MQTT wildcard (+ or #)";
  if (!IsUtf8(topic)) return "is not UTF-8";
  return std::nullopt;
}

std::optional<Address> ParseAddress(std::string_view text, std::string* error) {
  Address a;
  std::string_view port;
  if (text.starts_with("[")) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "an IPv6 broker address is [ADDRESS]:PORT";
      return std::nullopt;
    }
    a.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) {
      *error = "the broker address is HOST:PORT";
      return std::nullopt;
    }
    a.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (a.host.empty() || a.host.find_first_of(" \t\r\n") != std::string::npos ||
      a.host.find('\0') != std::string::npos) {
    *error = "the broker address has no host";
    return std::nullopt;
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
    *error = "the broker's PORT is a number from 1 to 65535";
    return std::nullopt;
  }
  a.port = std::stoi(std::string(port));
  return a;
}

std::string FormatAddress(const Address& a) {
  const bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

// ---- the client ------------------------------------------------------------------------------
Client::Client(Options options, Consumer* consumer)
    : options_(std::move(options)), consumer_(consumer) {}

Client::~Client() {
  Stop();
  if (mosq_) mosquitto_destroy(mosq_);
  if (wake_ >= 0) close(wake_);
}

bool Client::Start(std::string* error) {
  if (thread_.joinable()) return true;
  InitLibraryOnce();
  // A clean session: the broker keeps nothing of ours between
  // connections, and the subscriptions are renewed by us instead.
  if (!mosq_) mosq_ = mosquitto_new(NewClientId().c_str(), true, this);
  if (!mosq_) {
    *error = std::string("cannot make an MQTT client: ") + std::strerror(errno);
    return false;
  }
  // Publishing threads only queue; this thread alone writes to the socket.
  mosquitto_threaded_set(mosq_, true);
  if (!options_.username.empty()) {
    const int rc = mosquitto_username_pw_set(
        mosq_, options_.username.c_str(), options_.password.empty() ? nullptr : options_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = "the MQTT user name cannot be used: " + LibraryWhy(rc);
      return false;
    }
  }
  mosquitto_connect_callback_set(mosq_, &Client::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int) {
    static_cast<Client*>(self)->connected_ = false;
  });
  mosquitto_message_callback_set(mosq_, &Client::OnMessageArrived);
  mosquitto_publish_callback_set(mosq_, &Client::OnPublished);
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
    ++static_cast<Client*>(self)->subscribed_;
  });
  if (wake_ < 0) wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    *error = std::string("cannot make the network thread's wake-up: ") + std::strerror(errno);
    return false;
  }
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Client::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_wait_.notify_all();
  Wake();
  thread_.join();
}

void Client::Subscribe(const std::string& topic, int qos) {
  std::lock_guard lock(mutex_);
  if (!subscriptions_.insert({topic, qos}).second) return;
  if (connected_ && mosq_) {
    mosquitto_subscribe(mosq_, nullptr, topic.c_str(), qos);
    Wake();
  }
}

void Client::Wake() {
  if (wake_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
}

std::string Client::Publish(const std::string& topic, std::string_view payload, int qos) {
  if (auto problem = TopicProblem(topic)) return "the topic " + Quoted(topic) + " " + *problem;
  if (payload.size() > kMaxPayloadBytes)
    return "the payload is longer than " + std::to_string(kMaxPayloadBytes) + " bytes";
  if (!mosq_ || !connected_) return "not connected to the broker";
  const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()),
                                   payload.data(), qos, false);
  if (rc != MOSQ_ERR_SUCCESS) return LibraryWhy(rc);
  ++published_;
  Wake();
  return {};
}

Counters Client::counters() const {
  return Counters{received_.load(),  refused_.load(),   connects_.load(),
                  subscribed_.load(), published_.load(), acknowledged_.load()};
}

void Client::OnConnect(mosquitto* m, void* raw, int rc) {
  auto* self = static_cast<Client*>(raw);
  if (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || (rc == CONNACK_REFUSED_PROTOCOL_VERSION && self->v5_)) {
    self->v311_only_ = true;
    return;
  }
  if (rc != 0) {
    // The loop returns next and the retry prints why.
    std::lock_guard lock(self->mutex_);
    self->refusal_ = std::string("the broker refused: ") + mosquitto_connack_string(rc);
    return;
  }
  {
    std::lock_guard lock(self->mutex_);
    self->connected_ = true;
    for (const auto& [topic, qos] : self->subscriptions_)
      mosquitto_subscribe(m, nullptr, topic.c_str(), qos);
  }
  self->accepted_since_retry_ = true;
  ++self->connects_;
  // Called from within the network thread's loop, where Run keeps it.
  if (self->reconnection_)
    if (std::string line = self->reconnection_->Connected(); !line.empty()) self->consumer_->OnNotice(line);
}

void Client::OnMessageArrived(mosquitto*, void* raw, const mosquitto_message* message) {
  auto* self = static_cast<Client*>(raw);
  const std::string_view topic = message->topic ? message->topic : "";
  const std::size_t size = message->payloadlen > 0 ? std::size_t(message->payloadlen) : 0;
  std::string why;
  if (size > kMaxPayloadBytes)
    why = "the payload of " + std::to_string(size) + " bytes is longer than " +
          std::to_string(kMaxPayloadBytes);
  else if (!IsUtf8(std::string_view(static_cast<const char*>(message->payload), size)))
    why = "the payload is not UTF-8";
  if (!why.empty()) {
    const std::uint64_t n = ++self->refused_;
    self->consumer_->OnNotice("mqtt refused " + Quoted(topic.substr(0, kMaxTopicBytes)) + ": " +
                              why + " (" + std::to_string(n) + " refused)");
    return;
  }
  ++self->received_;
  self->consumer_->OnMessage(std::string(topic),
                             std::string(static_cast<const char*>(message->payload), size));
}

void Client::OnPublished(mosquitto*, void* raw, int) { ++static_cast<Client*>(raw)->acknowledged_; }

void Client::WaitBeforeRetry(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  stop_wait_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

std::string Client::Why(int rc) const {
  // libmosquitto ends a connection that stays silent for a keep-alive
  // period, an unanswered connect included.
  if (rc == MOSQ_ERR_KEEPALIVE)
    return accepted_since_retry_ ? "no answer from the broker within " + std::to_string(options_.keepalive_seconds) + " s"
                                 : "no CONNACK within " + std::to_string(options_.keepalive_seconds) + " s";
  if (rc == MOSQ_ERR_SUCCESS) return "closed";
  return LibraryWhy(rc);
}

int Client::Step(int timeout_ms) {
  pollfd p[4];
  const int sock = mosquitto_socket(mosq_);
  p[0] = {sock, short(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
  guard_.Events(&p[1], &p[2]);
  p[3] = {wake_, POLLIN, 0};
  if (poll(p, 4, timeout_ms) < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
  if (p[3].revents & POLLIN) {
    std::uint64_t n;
    [[maybe_unused]] const ssize_t r = read(wake_, &n, sizeof n);
  }
  // The broker's bytes go on to libmosquitto's socket, which it then reads
  // in the same pass (loopback delivers them at once), and what it writes
  // goes on to the broker in the same pass too.
  constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
  const bool open = guard_.Pump(p[2].revents, p[1].revents);
  int rc = MOSQ_ERR_SUCCESS;
  bool wrote = false;
  if (sock >= 0) {
    // What the guard passed on, or the end it made, is there to be read.
    if ((p[0].revents & kReadable) || (p[2].revents & kReadable) || !open) rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) {
      rc = mosquitto_loop_write(mosq_, 1);
      wrote = true;
    }
  }
  if (open && wrote) guard_.Pump(0, POLLIN);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
  return rc;
}

void Client::Run() {
  Reconnection reconnection("mqtt", FormatAddress(options_.broker),
                            {options_.retry_min, options_.retry_max, options_.stable_after, options_.summary_every});
  reconnection_ = &reconnection;
  auto notice = [this](const std::string& line) {
    if (!line.empty()) consumer_->OnNotice(line);
  };
  // A broker that takes the connection and never answers it is left after
  // the keep-alive period (and a little, so that libmosquitto's own check,
  // which says the same, comes first).
  const auto connack_time = std::chrono::seconds(options_.keepalive_seconds) + std::chrono::milliseconds(500);
  while (!stopping_) {
    accepted_since_retry_ = false;
    const auto started = std::chrono::steady_clock::now();
    // libmosquitto reaches the broker through the guard on a loopback port.
    std::string unreachable;
    if (!guard_.Open(options_.broker.host, options_.broker.port, std::chrono::seconds(options_.keepalive_seconds),
                     &unreachable)) {
      notice(reconnection.Failed(unreachable));
      WaitBeforeRetry(reconnection.NextWait());
      continue;
    }
    // MQTT 5 first, for its maximum packet size: a broker that speaks it
    // sends nothing longer. One that speaks only 3.1.1 says so, and is
    // spoken to in 3.1.1 from then on, the guard bounding what it sends.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, v5_ ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_property* properties = nullptr;
    if (v5_) mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, std::uint32_t(kMaxPacketBytes));
    // Blocking, but only to the guard's loopback port; the properties of an
    // earlier attempt are replaced (none for 3.1.1).
    int rc = mosquitto_connect_bind_v5(mosq_, "127.0.0.1", guard_.port(), options_.keepalive_seconds, nullptr,
                                       properties);
    mosquitto_property_free_all(&properties);
    if (rc == MOSQ_ERR_SUCCESS) {
      sockaddr_in local{};
      socklen_t len = sizeof local;
      getsockname(mosquitto_socket(mosq_), reinterpret_cast<sockaddr*>(&local), &len);
      if (!guard_.Accept(local)) rc = MOSQ_ERR_CONN_LOST;
    }
    bool unanswered = false;
    if (rc == MOSQ_ERR_SUCCESS)
      while (!stopping_ && (rc = Step(kLoopWaitMs)) == MOSQ_ERR_SUCCESS) {
        const auto now = std::chrono::steady_clock::now();
        if (accepted_since_retry_) {
          notice(reconnection.Tick(now));
        } else if (now - started >= connack_time) {
          unanswered = true;
          mosquitto_disconnect(mosq_);
          break;
        }
      }
    if (stopping_) break;
    connected_ = false;
    guard_.Close();
    // A 3.1.1 broker's refusal of MQTT 5 reaches us either way, as the
    // CONNACK's code or as libmosquitto's "not supported" for that CONNACK.
    if (v5_ && (v311_only_ || (rc == MOSQ_ERR_NOT_SUPPORTED && !accepted_since_retry_))) {
      v5_ = false;
      continue;
    }
    std::string why = unanswered ? Why(MOSQ_ERR_KEEPALIVE) : Why(rc);
    if (std::string dropped = guard_.Reason(); !dropped.empty()) why = dropped;
    {
      std::lock_guard lock(mutex_);
      if (!refusal_.empty()) why = std::exchange(refusal_, {});
    }
    notice(accepted_since_retry_ ? reconnection.Lost(why) : reconnection.Failed(why));
    WaitBeforeRetry(reconnection.NextWait());
  }
  if (connected_.exchange(false)) {
    mosquitto_disconnect(mosq_);
    const auto until = std::chrono::steady_clock::now() + kGoodbyeTime;
    while (std::chrono::steady_clock::now() < until && Step(50) == MOSQ_ERR_SUCCESS) {
    }
  }
  guard_.Close();
  reconnection_ = nullptr;
}

}  // namespace kivhost::mqtt

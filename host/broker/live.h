// The runtime's live data: the MQTT client, the queue that carries its
// messages and notices to the user-interface thread in arrival order, and
// the step that applies them there. The network thread only queues; the
// controls are written on the user-interface thread alone, every message
// in full (a burst is never thinned out; frames coalesce instead).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "host/broker/mqtt.h"
#include "host/broker/quality.h"

namespace kivhost {

class Runtime;

class BrokerLink : private mqtt::Consumer {
 public:
  // Messages waiting for the user-interface thread beyond this make the
  // network thread wait (the broker holds the rest), so a stalled screen
  // cannot grow the queue without end.
  static constexpr std::size_t kMaxQueued = 1 << 16;

  // wake runs on the network thread each time the queue turns non-empty;
  // it posts one Drain to the user-interface thread and returns.
  BrokerLink(mqtt::Options options, std::function<void()> wake, std::size_t max_queued = kMaxQueued);
  ~BrokerLink() override;

  // Subscribes every topic the host's script bound.
  void Follow(const Runtime& host);
  bool Start(std::string* error);
  // Ends the network thread; what is still queued is dropped.
  void Stop();

  // On the user-interface thread: everything that arrived, in order; each
  // message written to the properties bound to its topic, each notice
  // printed. Returns the messages applied.
  std::size_t Drain(Runtime& host);

  // The command flow's publish step: the empty string when queued, else why not.
  std::string Publish(const std::string& topic, std::string_view payload, int qos = 1);

  struct Counters {
    mqtt::Counters client;
    std::uint64_t applied = 0;  // messages written into the controls
    std::uint64_t failed = 0;   // writes a control refused
    std::size_t queued = 0;     // waiting for the user-interface thread
  };
  Counters counters() const;
  bool connected() const { return client_.connected(); }
  // Each message applied is reported to quality (as source "mqtt").
  void SetQuality(QualityBook* quality) { quality_ = quality; }

 private:
  void OnMessage(std::string topic, std::string payload) override;
  void OnNotice(std::string line) override;
  void Push(bool notice, std::string topic, std::string text);

  struct Item {
    bool notice;
    std::string topic;
    std::string text;  // the payload, or the notice's line
  };
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  const std::size_t max_queued_;
  std::function<void()> wake_;
  mqtt::Client client_;
  std::atomic<std::uint64_t> applied_{0}, failed_{0};
  QualityBook* quality_ = nullptr;
};

}  // namespace kivhost

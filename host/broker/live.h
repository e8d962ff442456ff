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
#include "host/broker/source.h"

namespace kivhost {

class Runtime;

class BrokerLink final : public DataSource, private mqtt::Consumer {
 public:
  // Messages waiting for the user-interface thread beyond this (or beyond
  // kMaxQueuedBytes of payload) make the network thread wait (the broker
  // holds the rest), so a stalled screen cannot grow the queue without end.
  static constexpr std::size_t kMaxQueued = 1 << 16;
  static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

  // wake runs on the network thread each time the queue turns non-empty;
  // it posts one Drain to the user-interface thread and returns at once,
  // so the network thread keeps receiving while the screen applies.
  BrokerLink(mqtt::Options options, std::function<void()> wake, std::size_t max_queued = kMaxQueued);
  ~BrokerLink() override;

  const std::string& name() const override { return name_; }
  // Subscribes every topic the host's script bound (not the names its
  // `tag` lines declare: those belong to their own source).
  void Follow(const Runtime& host);
  bool Start(std::string* error) override;
  // Ends the network thread; what is still queued is dropped.
  void Stop() override;

  // On the user-interface thread: everything that arrived, in order; each
  // message written to the properties bound to its topic, each notice
  // printed. Returns the messages applied.
  std::size_t Drain(Runtime& host) override;

  // The command flow's publish step: the empty string when queued, else why not.
  std::string Publish(const std::string& topic, std::string_view payload, int qos = 1);
  std::string Write(const std::string& topic, std::string_view payload) override {
    return Publish(topic, payload, 1);
  }

  struct Counters {
    mqtt::Counters client;
    std::uint64_t applied = 0;  // messages written into the controls
    std::uint64_t failed = 0;   // writes a control refused
    std::size_t queued = 0;     // waiting for the user-interface thread
  };
  Counters counters() const;
  bool connected() const override { return client_.connected(); }
  // Each message applied is reported to quality (as source "mqtt").
  void SetQuality(QualityBook* quality) { quality_ = quality; }

 private:
  void OnMessage(std::string topic, std::string payload) override;
  void OnNotice(std::string line) override;

  struct Item {
    bool notice;
    std::string topic;
    std::string text;  // the payload, or the notice's line
  };
  const std::string name_ = "mqtt";
  Handoff<Item> queue_;
  bool was_connected_ = false;  // user-interface thread: the state last reported
  mqtt::Client client_;
  std::atomic<std::uint64_t> applied_{0}, failed_{0};
  QualityBook* quality_ = nullptr;
};

}  // namespace kivhost

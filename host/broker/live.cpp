// The runtime's live data: queueing on the network thread, applying on the
// user-interface thread.
#include "host/broker/live.h"

#include <algorithm>
#include <utility>

#include "host/script/runtime.h"
#include "container/text.h"

namespace kivhost {

BrokerLink::BrokerLink(mqtt::Options options, std::function<void()> wake, std::size_t max_queued)
    : max_queued_(std::max<std::size_t>(max_queued, 1)), wake_(std::move(wake)), client_(std::move(options), this) {}

BrokerLink::~BrokerLink() { Stop(); }

void BrokerLink::Follow(const Runtime& host) {
  for (const Binding& b : host.bindings()) client_.Subscribe(b.topic);
}

bool BrokerLink::Start(std::string* error) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  return client_.Start(error);
}

void BrokerLink::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  client_.Stop();
}

void BrokerLink::Push(bool notice, std::string topic, std::string text) {
  bool was_empty = false;
  {
    std::unique_lock lock(mutex_);
    // Notices never wait: they are few, and one may say why we wait.
    if (!notice) room_.wait(lock, [this] { return stopping_ || queue_.size() < max_queued_; });
    if (stopping_) return;
    was_empty = queue_.empty();
    queue_.push_back(Item{notice, std::move(topic), std::move(text)});
  }
  if (was_empty && wake_) wake_();
}

void BrokerLink::OnMessage(std::string topic, std::string payload) {
  Push(false, std::move(topic), std::move(payload));
}

void BrokerLink::OnNotice(std::string line) { Push(true, {}, std::move(line)); }

std::size_t BrokerLink::Drain(Runtime& host) {
  std::deque<Item> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(queue_);
  }
  room_.notify_all();
  std::size_t applied = 0;
  for (Item& item : items) {
    if (item.notice) {
      host.Notice(item.text);
      continue;
    }
    // The client let only UTF-8 through.
    failed_ += std::uint64_t(host.ApplyMessage(item.topic, ToUtf16(item.text)));
    if (quality_) quality_->Received("mqtt", item.topic);
    ++applied;
  }
  applied_ += applied;
  return applied;
}

std::string BrokerLink::Publish(const std::string& topic, std::string_view payload, int qos) {
  return client_.Publish(topic, payload, qos);
}

BrokerLink::Counters BrokerLink::counters() const {
  Counters c;
  c.client = client_.counters();
  c.applied = applied_.load();
  c.failed = failed_.load();
  std::lock_guard lock(mutex_);
  c.queued = queue_.size();
  return c;
}

}  // namespace kivhost

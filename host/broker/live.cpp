// The runtime's live data: queueing on the network thread, applying on the
// user-interface thread.
#include "host/broker/live.h"

#include <algorithm>
#include <utility>

#include "host/script/runtime.h"
#include "container/text.h"

namespace kivhost {

// Hands broker messages from the network thread to the thread that owns the screen, through one
// bounded queue. client_ calls OnMessage and OnNotice, which push items; wake prompts the owner to
// call Drain, which applies them in turn to the host. Follow comes before Start, so the
// subscriptions are known when the client starts.
BrokerLink::BrokerLink(mqtt::Options options, std::function<void()> wake, std::size_t max_queued)
    : queue_(max_queued, kMaxQueuedBytes, std::move(wake)), client_(std::move(options), this) {}

BrokerLink::~BrokerLink() { Stop(); }

void BrokerLink::Follow(const Runtime& host) {
  for (const Binding& b : host.bindings())
    if (!host.FindTag(b.topic)) client_.Subscribe(b.topic);
}

bool BrokerLink::Start(std::string* error) {
  queue_.SetStopping(false);
  return client_.Start(error);
}

void BrokerLink::Stop() {
  // The queue first: a network thread held up in Push by a full queue must be let go before the
  // client can stop.
  queue_.SetStopping(true);
  client_.Stop();
}

void BrokerLink::OnMessage(std::string topic, std::string payload) {
  // Summed before the moves below take both strings.
  const std::size_t bytes = topic.size() + payload.size();
  queue_.Push(Item{false, std::move(topic), std::move(payload)}, bytes);
}

// Notices never wait: they are few, and one may say why we wait.
void BrokerLink::OnNotice(std::string line) { queue_.Push(Item{true, {}, std::move(line)}, 0, false); }

std::size_t BrokerLink::Drain(Runtime& host) {
  std::deque<Item> items = queue_.Take();
  std::size_t applied = 0;
  for (Item& item : items) {
    if (item.notice) {
      host.Notice(item.text);
      continue;
    }
    // The client let only UTF-8 through.
    failed_ += std::uint64_t(host.ApplyMessage(item.topic, ToUtf16(item.text)));
    if (quality_) quality_->Received("mqtt", item.topic);
    // Counts messages, not writes: one bound to three properties with one write failing adds 1
    // here and 1 to failed_.
    ++applied;
  }
  applied_ += applied;
  const bool now = client_.connected();
  // Compared once a batch, so a link that drops and returns between two calls is not reported.
  if (now != was_connected_ && listener_.state) listener_.state(name_, now);
  was_connected_ = now;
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
  c.queued = queue_.size();
  return c;
}

}  // namespace kivhost

// Event streams: per-client bounded queues.
#include "host/serve/event_hub.h"

#include <malloc.h>

#include <algorithm>

namespace kivhost::serve {

// Fans published events out to per-client queues, which Next empties. Publish, PublishFrame and
// Close take the hub's mutex_ first and a client's second, while Next and End take the client's
// alone; taking them the other way round could deadlock. A client enters clients_ in Join and goes
// out by Leave, by Close or by falling behind in Publish.
EventHub::EventHub(std::size_t max_clients, std::size_t queue_limit, std::size_t queue_bytes)
    : max_clients_(max_clients), queue_limit_(queue_limit), queue_bytes_(queue_bytes) {}

// Touches the client alone: it keeps its place in clients_, and counts against max_clients_, until
// the hub takes it out.
void EventHub::Client::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  std::deque<std::string>().swap(queue_);
  queued_bytes_ = 0;
  ready_.notify_one();
}

bool EventHub::Client::Next(std::string* chunk, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so an event queued between two calls is not missed.
  ready_.wait_for(lock, timeout, [&] { return ended_ || frame_ || !queue_.empty(); });
  if (ended_) return false;
  chunk->clear();
  // The frame number goes out ahead of the queued events, whatever order they were published in.
  if (frame_) {
    *chunk += Format("frame", std::to_string(*frame_));
    frame_.reset();
  }
  while (!queue_.empty()) {
    *chunk += queue_.front();
    queue_.pop_front();
  }
  queued_bytes_ = 0;
  return true;
}

std::string EventHub::Format(const std::string& event, const std::string& data) {
  std::string out = "event: " + event + "\n";
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = data.find_first_of("\r\n", pos);
    out += "data: " + data.substr(pos, end == std::string::npos ? std::string::npos : end - pos) + "\n";
    if (end == std::string::npos) break;
    pos = end + 1;
    // "\r\n" is one line end: "a\r\nb" finds '\r' at 1, moves pos to 2, then past '\n' to 3,
    // giving "data: a" and "data: b".
    if (data[end] == '\r' && pos < data.size() && data[pos] == '\n') ++pos;
  }
  return out + "\n";
}

std::shared_ptr<EventHub::Client> EventHub::Join() {
  std::lock_guard lock(mutex_);
  if (closed_ || clients_.size() >= max_clients_) return nullptr;
  auto client = std::make_shared<Client>();
  // Replay and entry into clients_ share one lock, so an event comes by the replay or by the
  // queue, not both.
  client->queue_.assign(replay_.begin(), replay_.end());
  client->queued_bytes_ = replay_bytes_;
  if (greeting_)
    if (std::string g = greeting_(); !g.empty()) {
      client->queued_bytes_ += g.size();
      client->queue_.push_back(std::move(g));
    }
  clients_.push_back(client);
  return client;
}

void EventHub::SetGreeting(std::function<std::string()> greeting) {
  std::lock_guard lock(mutex_);
  greeting_ = std::move(greeting);
}

void EventHub::Leave(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(mutex_);
  std::erase(clients_, client);
}

void EventHub::PublishFrame(std::uint64_t frame) {
  std::lock_guard lock(mutex_);
  for (auto& c : clients_) {
    std::lock_guard cl(c->mutex_);
    c->frame_ = frame;
    c->ready_.notify_one();
  }
}

void EventHub::Publish(const std::string& event, const std::string& data) {
  const std::string text = Format(event, data);
  bool freed = false;
  {
    std::lock_guard lock(mutex_);
    // A larger line is left out, since the loop below would evict the whole replay and then the
    // line itself.
    if (event == "line" && text.size() <= kReplayBytes) {
      replay_.push_back(text);
      replay_bytes_ += text.size();
      while (replay_.size() > kReplayLines || replay_bytes_ > kReplayBytes) {
        replay_bytes_ -= replay_.front().size();
        replay_.pop_front();
      }
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
      Client& c = **it;
      std::lock_guard cl(c.mutex_);
      // The min keeps the subtraction from wrapping when a replay has already passed the limit.
      // With a limit of 100 and 90 queued, 10 more bytes fit and 11 drop the client.
      if (c.queue_.size() >= queue_limit_ || text.size() > queue_bytes_ - std::min(queue_bytes_, c.queued_bytes_)) {
        // Too slow to read its stream: it ends, the others go on, and what
        // it held is given back now rather than when its thread lets go.
        c.ended_ = true;
        std::deque<std::string>().swap(c.queue_);
        c.queued_bytes_ = 0;
        c.ready_.notify_one();
        ++dropped_;
        freed = true;
        it = clients_.erase(it);
        continue;
      }
      c.queue_.push_back(text);
      c.queued_bytes_ += text.size();
      c.ready_.notify_one();
      ++it;
    }
  }
  // Freed queues are many small blocks: the allocator keeps them unless
  // asked to return its free pages.
  if (freed) malloc_trim(0);
}

void EventHub::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& c : clients_) {
    std::lock_guard cl(c->mutex_);
    c->ended_ = true;
    c->ready_.notify_one();
  }
  clients_.clear();
}

std::size_t EventHub::clients() {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

std::uint64_t EventHub::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace kivhost::serve

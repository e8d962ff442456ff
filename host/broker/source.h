// The seam every live data source of the runtime stands behind (the MQTT
// broker, Modbus TCP): a source has a name, keeps its own connection on a
// thread of its own, hands what arrives to the user-interface thread in
// order through a bounded hand-off, takes the writes of commands and
// reports its state and each of its values' good/not-good.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kivhost {

class Runtime;

// What a source reports on the user-interface thread, for the quality the
// screen shows: the source connected or not, and a value (a binding's topic
// or tag) turning good or not good.
struct SourceListener {
  std::function<void(const std::string& source, bool connected)> state;
  std::function<void(const std::string& source, const std::string& key, bool good)> quality;
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual const std::string& name() const = 0;
  // Starts the source's thread; it connects and re-connects by itself
  // until Stop. False (and *error) when it cannot start at all.
  virtual bool Start(std::string* error) = 0;
  virtual void Stop() = 0;
  // On the user-interface thread: applies everything handed off since the
  // last call, in order. Returns the values applied.
  virtual std::size_t Drain(Runtime& host) = 0;
  // A command's write of value to key (a topic, a tag): the empty string
  // when queued, else why it was refused. Never queued while disconnected.
  virtual std::string Write(const std::string& key, std::string_view value) = 0;
  virtual bool connected() const = 0;
  // Set before Start; called from Drain, on the user-interface thread.
  void SetListener(SourceListener listener) { listener_ = std::move(listener); }

 protected:
  SourceListener listener_;
};

// The bounded hand-off between a source's thread and the user-interface
// thread. The source's thread pushes and keeps going; the user-interface
// thread takes everything queued in one wake-up. Past max_items or
// max_bytes a push that may wait does (the peer then holds the rest, which
// is the back-pressure), so a stalled screen cannot grow it without end.
template <typename Item>
class Handoff {
 public:
  Handoff(std::size_t max_items, std::size_t max_bytes, std::function<void()> wake)
      : max_items_(max_items ? max_items : 1), max_bytes_(max_bytes), wake_(std::move(wake)) {}

  // On the source's thread. An item that may not wait (a notice, a state
  // change: few, and one may say why we wait) is queued past the bound.
  // False once stopped: the item is dropped with the source.
  bool Push(Item item, std::size_t bytes, bool may_wait = true) {
    bool was_empty = false;
    {
      std::unique_lock lock(mutex_);
      if (may_wait)
        room_.wait(lock, [&] {
          return stopping_ || queue_.empty() ||
                 (queue_.size() < max_items_ && bytes_ + bytes <= max_bytes_);
        });
      if (stopping_) return false;
      was_empty = queue_.empty();
      queue_.push_back(Entry{std::move(item), bytes});
      bytes_ += bytes;
    }
    if (was_empty && wake_) wake_();
    return true;
  }

  // On the user-interface thread: everything queued, oldest first.
  std::deque<Item> Take() {
    std::deque<Entry> entries;
    {
      std::lock_guard lock(mutex_);
      entries.swap(queue_);
      bytes_ = 0;
    }
    room_.notify_all();
    std::deque<Item> items;
    for (Entry& e : entries) items.push_back(std::move(e.item));
    return items;
  }

  void SetStopping(bool stopping) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = stopping;
    }
    room_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  struct Entry {
    Item item;
    std::size_t bytes;
  };
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Entry> queue_;
  std::size_t bytes_ = 0;
  bool stopping_ = false;
  const std::size_t max_items_;
  const std::size_t max_bytes_;
  std::function<void()> wake_;
};

}  // namespace kivhost

// The Modbus source's thread: connect, poll, write, re-connect; and the
// hand-off of its values to the user-interface thread.
#include "host/modbus/client.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "container/text.h"
#include "host/script/runtime.h"

namespace kivhost::modbus {
namespace {

// libmodbus's reason for e, punctuated as the middle of one of our lines.
std::string Why(int e) { return Reason(modbus_strerror(e)); }

// A colon in the host is taken to mean an IPv6 literal, which needs brackets to keep its own
// colons apart from the port's: "::1" with port 502 gives "[::1]:502".
std::string Where(const SourceSpec& s) {
  const bool v6 = s.host.find(':') != std::string::npos;
  return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

// libmodbus numbers the server's exceptions from just above MODBUS_ENOBASE up to EMBXGTAR. Its own
// errors, such as EMBBADDATA, come after that, so the upper bound keeps them out.
bool IsException(int e) { return e > MODBUS_ENOBASE && e <= EMBXGTAR; }

// A failure after which the connection is no use: anything but a time-out,
// an exception the server answered, or too much data asked for. An answer
// that does not match its request (another request's, come
// late after a time-out, or of the wrong size) means the connection is out
// of step: every later answer could be the wrong one, so it is made again.
bool LostLink(int e) { return e != ETIMEDOUT && !IsException(e) && e != EMBMDATA; }

}  // namespace

// Members are initialised in the order the class declares them, so tags_ must stay declared before
// blocks_, which is planned from it. Queue items, blocks and pending writes refer to a tag by its
// index in tags_, which is const and so keeps those indexes valid.
Source::Source(SourceSpec spec, std::vector<Tag> tags, std::function<void()> wake,
               Reconnection::Settings settings)
    : spec_(std::move(spec)),
      tags_(std::move(tags)),
      blocks_(PlanReads(tags_)),
      settings_(settings),
      queue_(kMaxQueued, 16u << 20, std::move(wake)),
      sent_value_(tags_.size()),
      sent_good_(tags_.size(), false),
      shown_good_(tags_.size(), false) {}

// The thread must have ended before the context is freed, since its requests use ctx_.
Source::~Source() {
  Stop();
  if (ctx_) modbus_free(ctx_);
}

// Makes only the context and the thread. The connection itself is made in Run, so a server that is
// down does not make Start fail. Returns true at once if the thread is already running.
bool Source::Start(std::string* error) {
  if (thread_.joinable()) return true;
  ctx_ = modbus_new_tcp_pi(spec_.host.c_str(), std::to_string(spec_.port).c_str());
  if (!ctx_) {
    *error = "cannot make a Modbus client for " + Where(spec_) + ": " + Why(errno);
    return false;
  }
  modbus_set_slave(ctx_, spec_.unit);
  // libmodbus takes seconds and microseconds apart, the latter below one million: 2500 ms becomes
  // 2 s and 500000 us. The floor of 1 is there because it rejects a time-out of zero.
  const int ms = std::max(1, spec_.timeout_ms);
  modbus_set_response_timeout(ctx_, std::uint32_t(ms / 1000), std::uint32_t(ms % 1000) * 1000);
  // Cleared before the thread exists, because Run tests it first and would return at once.
  stopping_ = false;
  queue_.SetStopping(false);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Source::Stop() {
  if (!thread_.joinable()) return;
  {
    // Set under the mutex so that the change cannot fall between a waiter's test of the flag and
    // its going to sleep, where the notify would be missed.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queue_.SetStopping(true);
  wake_thread_.notify_all();
  thread_.join();
}

// An empty result means only that the write was queued. What the server made of it shows later, in
// the counters and, on failure, in a notice. If two tags share a name, the last one is used.
std::string Source::Write(const std::string& tag_name, std::string_view value) {
  std::size_t index = tags_.size();
  for (std::size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i].name == tag_name) index = i;
  if (index == tags_.size()) return "the source \"" + spec_.name + "\" has no tag \"" + tag_name + "\"";
  std::vector<std::uint16_t> words;
  if (std::string why = Encode(tags_[index], value, &words); !why.empty()) {
    ++refused_;
    return why;
  }
  {
    // The test and the push share one lock with Disconnect, so a write is either refused here or
    // found in the queue and reported there.
    std::lock_guard lock(mutex_);
    // A command must not surprise an operator by arriving whenever the
    // server comes back.
    if (!connected_) {
      ++refused_;
      return "not connected to the Modbus server " + Where(spec_);
    }
    writes_.push_back(PendingWrite{index, std::move(words), std::string(value)});
  }
  wake_thread_.notify_all();
  return {};
}

// Each counter is read on its own, so the set need not belong to one instant while the thread
// runs.
Counters Source::counters() const {
  return Counters{polls_.load(), requests_.load(), failures_.load(), connects_.load(),
                  writes_done_.load(), refused_.load(), changes_.load()};
}

void Source::Notice(std::string line) { queue_.Push(Item{Item::Notice, 0, false, std::move(line)}, 0, false); }

// Hands on changes only, so callers may repeat the same state on every poll.
void Source::SetGood(std::size_t tag, bool good) {
  if (sent_good_[tag] == good) return;
  sent_good_[tag] = good;
  // A tag that comes back hands on its value again, even if unchanged.
  if (!good) sent_value_[tag].reset();
  queue_.Push(Item{Item::Quality, tag, good, {}}, 0, false);
}

bool Source::Connect(std::string* why) {
  if (modbus_connect(ctx_) == -1) {
    *why = Why(errno);
    return false;
  }
  return true;
}

void Source::Disconnect() {
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
    // Nothing queued goes out on a later connection.
    for (const PendingWrite& w : writes_) {
      ++refused_;
      Notice("modbus " + spec_.name + " write of " + w.text + " to \"" + tags_[w.tag].name +
             "\" not sent: the connection was lost");
    }
    writes_.clear();
  }
  // Closes the socket but keeps the context, which the next modbus_connect uses again.
  modbus_close(ctx_);
  for (std::size_t i = 0; i < tags_.size(); ++i) SetGood(i, false);
  queue_.Push(Item{Item::State, 0, false, {}}, 0, false);
}

std::string Source::Problem(int e) const {
  if (e == ETIMEDOUT) return "no answer within " + std::to_string(spec_.timeout_ms) + " ms";
  if (e == EMBBADDATA) return "an answer that does not match its request";
  return Why(e);
}

// True means the connection is still usable, not that the read succeeded; PollOnce tells a failed
// read by the change in failures_.
bool Source::ReadBlock(const Block& block, std::string* lost) {
  std::vector<std::uint16_t> words;
  std::vector<std::uint8_t> bits;
  int rc = -1;
  switch (block.kind) {
    case Kind::Coil:
      bits.resize(std::size_t(block.count));
      rc = modbus_read_bits(ctx_, block.address, block.count, bits.data());
      break;
    case Kind::Discrete:
      bits.resize(std::size_t(block.count));
      rc = modbus_read_input_bits(ctx_, block.address, block.count, bits.data());
      break;
    case Kind::Input:
      words.resize(std::size_t(block.count));
      rc = modbus_read_input_registers(ctx_, block.address, block.count, words.data());
      break;
    case Kind::Holding:
      words.resize(std::size_t(block.count));
      rc = modbus_read_registers(ctx_, block.address, block.count, words.data());
      break;
  }
  if (rc != block.count) {
    // errno is saved before later calls can change it. A count other than the one asked for is
    // treated as a mismatched answer, which LostLink counts as a lost connection.
    const int e = rc == -1 ? errno : EMBBADDATA;
    ++failures_;
    for (std::size_t t : block.tags) SetGood(t, false);
    const std::string what = std::string(KindName(block.kind)) + " " + std::to_string(block.address) +
                             " ... " + std::to_string(block.address + block.count - 1);
    const std::string problem = what + ": " + Problem(e);
    if (problem != last_problem_) {
      last_problem_ = problem;
      Notice("modbus " + spec_.name + " read of " + problem);
    }
    // Throws away bytes already received, so that they are not taken for the answer to the next
    // request.
    if (e == ETIMEDOUT) modbus_flush(ctx_);
    if (!LostLink(e)) return true;
    *lost = Problem(e);
    return false;
  }
  ++requests_;
  for (std::size_t t : block.tags) {
    const Tag& tag = tags_[t];
    // A tag at address 105 in a block that starts at 100 is element 5 of the answer.
    const int at = tag.address - block.address;
    const std::optional<double> v =
        tag.bits() ? DecodeBit(tag, bits[std::size_t(at)] != 0) : Decode(tag, words.data() + at);
    // A value that cannot be decoded marks only its own tag; the rest of the block is still handed
    // on.
    if (!v) {
      SetGood(t, false);
      continue;
    }
    std::string text = FormatValue(tag, *v);
    SetGood(t, true);
    // Compares the formatted text, so a change too small to show in it is not sent. After a spell
    // of not good, SetGood has emptied the stored value and the test fails.
    if (sent_value_[t] == text) continue;
    sent_value_[t] = text;
    ++changes_;
    // Taken first, because the text is moved away in the next statement.
    const std::size_t bytes = text.size();
    queue_.Push(Item{Item::Value, t, false, std::move(text)}, bytes);
  }
  return true;
}

bool Source::PollOnce(std::string* lost) {
  for (;;) {
    PendingWrite w;
    {
      // Held only to take one write off the queue, so Write does not wait for the network.
      std::lock_guard lock(mutex_);
      if (writes_.empty()) break;
      w = std::move(writes_.front());
      writes_.pop_front();
    }
    const Tag& tag = tags_[w.tag];
    int rc = 0;
    if (tag.kind == Kind::Coil)
      rc = modbus_write_bit(ctx_, tag.address, w.words[0] ? 1 : 0);
    else if (w.words.size() == 1)
      rc = modbus_write_register(ctx_, tag.address, w.words[0]);
    else
      rc = modbus_write_registers(ctx_, tag.address, int(w.words.size()), w.words.data());
    if (rc == -1) {
      const int e = errno;
      // A failed write is not tried again. After an exception or a time-out the loop goes on with
      // the next one.
      ++refused_;
      Notice("modbus " + spec_.name + " write of " + w.text + " to \"" + tag.name + "\" failed: " + Problem(e));
      if (e == ETIMEDOUT) modbus_flush(ctx_);
      if (LostLink(e)) {
        *lost = Problem(e);
        return false;
      }
    } else {
      ++writes_done_;
    }
  }
  bool all_answered = true;
  for (const Block& b : blocks_) {
    if (stopping_) return true;
    // Only ReadBlock, on this same thread, raises failures_, so a difference means that this block
    // failed.
    const std::uint64_t before = failures_.load();
    if (!ReadBlock(b, lost)) return false;
    if (failures_.load() != before) all_answered = false;
  }
  // After a round without failures, the same problem is news again and gets a new notice.
  if (all_answered) last_problem_.clear();
  ++polls_;
  return true;
}

// Returns early for a stop or a queued write, and at once if until has passed. The mutex is
// released while waiting, so Write can get in.
void Source::Wait(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  wake_thread_.wait_until(lock, until, [&] { return stopping_.load() || !writes_.empty(); });
}

void Source::Run() {
  Reconnection reconnection("modbus " + spec_.name, Where(spec_), settings_);
  auto notice = [this](const std::string& line) {
    if (!line.empty()) Notice(line);
  };
  const auto poll = std::chrono::milliseconds(std::max(1, spec_.poll_ms));
  while (!stopping_) {
    std::string why;
    if (!Connect(&why)) {
      notice(reconnection.Failed(why));
    } else {
      {
        std::lock_guard lock(mutex_);
        connected_ = true;
      }
      ++connects_;
      queue_.Push(Item{Item::State, 0, true, {}}, 0, false);
      notice(reconnection.Connected());
      // Rounds are timed from a schedule, not from the end of the last one: at 1000 ms, a round
      // that took 300 ms is followed by a wait of 700.
      auto next = std::chrono::steady_clock::now();
      std::string lost;
      while (!stopping_) {
        if (!PollOnce(&lost)) break;
        notice(reconnection.Tick());
        next += poll;
        const auto now = std::chrono::steady_clock::now();
        // A server slower than the interval is polled back to back, not
        // caught up in a burst.
        if (next < now) next = now;
        Wait(next);
      }
      // Reached after a loss and after a stop alike, so the tags are marked not good in both
      // cases; only a loss is reported as one.
      Disconnect();
      if (stopping_) break;
      notice(reconnection.Lost(lost));
    }
    std::unique_lock lock(mutex_);
    // Only a stop needs to cut this delay short: no write can be queued while connected_ is false.
    wake_thread_.wait_for(lock, reconnection.NextWait(), [this] { return stopping_.load(); });
  }
}

// Applies the items in the order Take returns them, on the user-interface thread. The result
// counts values only, not notices, states or quality changes.
std::size_t Source::Drain(Runtime& host) {
  std::deque<Item> items = queue_.Take();
  std::size_t applied = 0;
  for (Item& item : items) {
    switch (item.kind) {
      case Item::Notice:
        host.Notice(item.text);
        break;
      case Item::State:
        if (listener_.state) listener_.state(spec_.name, item.flag);
        break;
      case Item::Quality:
        shown_good_[item.tag] = item.flag;
        if (listener_.quality) listener_.quality(spec_.name, tags_[item.tag].name, item.flag);
        break;
      case Item::Value:
        host.ApplyMessage(tags_[item.tag].name, ToUtf16(item.text));
        ++applied;
        break;
    }
  }
  return applied;
}

}  // namespace kivhost::modbus

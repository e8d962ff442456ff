// The Modbus source's thread: connect, poll, write, re-connect; and the
// hand-off of its values to the user-interface thread.
#include "host/modbus/client.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "container/text.h"
#include "host/script/runtime.h"

namespace kivhost::modbus {
namespace {

std::string Where(const SourceSpec& s) {
  const bool v6 = s.host.find(':') != std::string::npos;
  return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

bool IsException(int e) { return e > MODBUS_ENOBASE && e <= EMBXGTAR; }

// A failure after which the connection is no use: anything but a time-out,
// an exception the server answered, or a reply that did not parse.
bool LostLink(int e) { return e != ETIMEDOUT && !IsException(e) && e != EMBBADDATA && e != EMBBADCRC && e != EMBMDATA; }

}  // namespace

Source::Source(SourceSpec spec, std::vector<Tag> tags, std::function<void()> wake,
               std::chrono::milliseconds retry_min, std::chrono::milliseconds retry_max)
    : spec_(std::move(spec)),
      tags_(std::move(tags)),
      blocks_(PlanReads(tags_)),
      retry_min_(retry_min),
      retry_max_(retry_max),
      queue_(kMaxQueued, 16u << 20, std::move(wake)),
      sent_value_(tags_.size()),
      sent_good_(tags_.size(), false),
      shown_good_(tags_.size(), false) {}

Source::~Source() {
  Stop();
  if (ctx_) modbus_free(ctx_);
}

bool Source::Start(std::string* error) {
  if (thread_.joinable()) return true;
  ctx_ = modbus_new_tcp_pi(spec_.host.c_str(), std::to_string(spec_.port).c_str());
  if (!ctx_) {
    *error = "cannot make a Modbus client for " + Where(spec_) + ": " + modbus_strerror(errno);
    return false;
  }
  modbus_set_slave(ctx_, spec_.unit);
  const int ms = std::max(1, spec_.timeout_ms);
  modbus_set_response_timeout(ctx_, std::uint32_t(ms / 1000), std::uint32_t(ms % 1000) * 1000);
  stopping_ = false;
  queue_.SetStopping(false);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Source::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queue_.SetStopping(true);
  wake_thread_.notify_all();
  thread_.join();
}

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

Counters Source::counters() const {
  return Counters{polls_.load(), requests_.load(), failures_.load(), connects_.load(),
                  writes_done_.load(), refused_.load(), changes_.load()};
}

void Source::Notice(std::string line) { queue_.Push(Item{Item::Notice, 0, false, std::move(line)}, 0, false); }

void Source::SetGood(std::size_t tag, bool good) {
  if (sent_good_[tag] == good) return;
  sent_good_[tag] = good;
  // A tag that comes back hands on its value again, even if unchanged.
  if (!good) sent_value_[tag].reset();
  queue_.Push(Item{Item::Quality, tag, good, {}}, 0, false);
}

bool Source::Connect(std::string* why) {
  if (modbus_connect(ctx_) == -1) {
    *why = modbus_strerror(errno);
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
  modbus_close(ctx_);
  for (std::size_t i = 0; i < tags_.size(); ++i) SetGood(i, false);
  queue_.Push(Item{Item::State, 0, false, {}}, 0, false);
}

bool Source::ReadBlock(const Block& block) {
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
    const int e = rc == -1 ? errno : EMBBADDATA;
    ++failures_;
    for (std::size_t t : block.tags) SetGood(t, false);
    const std::string what = std::string(KindName(block.kind)) + " " + std::to_string(block.address) +
                             " ... " + std::to_string(block.address + block.count - 1);
    const std::string problem = what + ": " + (e == ETIMEDOUT ? std::string("no answer within ") +
                                                                    std::to_string(spec_.timeout_ms) + " ms"
                                                              : std::string(modbus_strerror(e)));
    if (problem != last_problem_) {
      last_problem_ = problem;
      Notice("modbus " + spec_.name + " read of " + problem);
    }
    if (e == ETIMEDOUT || e == EMBBADDATA) modbus_flush(ctx_);
    return !LostLink(e);
  }
  ++requests_;
  for (std::size_t t : block.tags) {
    const Tag& tag = tags_[t];
    const int at = tag.address - block.address;
    const std::optional<double> v =
        tag.bits() ? DecodeBit(tag, bits[std::size_t(at)] != 0) : Decode(tag, words.data() + at);
    if (!v) {
      SetGood(t, false);
      continue;
    }
    std::string text = FormatValue(tag, *v);
    SetGood(t, true);
    if (sent_value_[t] == text) continue;
    sent_value_[t] = text;
    ++changes_;
    const std::size_t bytes = text.size();
    queue_.Push(Item{Item::Value, t, false, std::move(text)}, bytes);
  }
  return true;
}

bool Source::PollOnce() {
  for (;;) {
    PendingWrite w;
    {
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
      ++refused_;
      Notice("modbus " + spec_.name + " write of " + w.text + " to \"" + tag.name + "\" failed: " +
             (e == ETIMEDOUT ? "no answer within " + std::to_string(spec_.timeout_ms) + " ms"
                             : std::string(modbus_strerror(e))));
      if (e == ETIMEDOUT || e == EMBBADDATA) modbus_flush(ctx_);
      if (LostLink(e)) return false;
    } else {
      ++writes_done_;
    }
  }
  bool all_answered = true;
  for (const Block& b : blocks_) {
    if (stopping_) return true;
    const std::uint64_t before = failures_.load();
    if (!ReadBlock(b)) return false;
    if (failures_.load() != before) all_answered = false;
  }
  if (all_answered) last_problem_.clear();
  ++polls_;
  return true;
}

void Source::Wait(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  wake_thread_.wait_until(lock, until, [&] { return stopping_.load() || !writes_.empty(); });
}

void Source::Run() {
  const std::string where = Where(spec_);
  std::minstd_rand jitter(std::random_device{}());
  auto delay = retry_min_;
  const auto poll = std::chrono::milliseconds(std::max(1, spec_.poll_ms));
  std::string last_refusal;
  while (!stopping_) {
    std::string why;
    if (!Connect(&why)) {
      if (why != last_refusal) Notice("modbus " + spec_.name + " cannot connect to " + where + ": " + why + "; retrying");
      last_refusal = why;
    } else {
      last_refusal.clear();
      {
        std::lock_guard lock(mutex_);
        connected_ = true;
      }
      ++connects_;
      queue_.Push(Item{Item::State, 0, true, {}}, 0, false);
      Notice("modbus " + spec_.name + " connected " + where);
      const auto up_since = std::chrono::steady_clock::now();
      auto next = up_since;
      bool lost = false;
      while (!stopping_) {
        if (!PollOnce()) {
          lost = true;
          break;
        }
        next += poll;
        const auto now = std::chrono::steady_clock::now();
        // A server slower than the interval is polled back to back, not
        // caught up in a burst.
        if (next < now) next = now;
        Wait(next);
      }
      // Only a connection that stayed up a while starts the back-off again,
      // so a server that accepts and then fails at once is not hammered.
      if (std::chrono::steady_clock::now() - up_since >= std::chrono::seconds(5)) delay = retry_min_;
      Disconnect();
      if (stopping_) break;
      if (lost) Notice("modbus " + spec_.name + " lost " + where + "; reconnecting");
    }
    const auto spread = delay.count() / 4;
    const auto wait = delay + std::chrono::milliseconds(
                                  spread > 0 ? std::int64_t(jitter() % std::uint64_t(2 * spread + 1)) - spread : 0);
    {
      std::unique_lock lock(mutex_);
      wake_thread_.wait_for(lock, wait, [this] { return stopping_.load(); });
    }
    delay = std::min(delay * 2, retry_max_);
  }
}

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

// A Modbus TCP data source on libmodbus: one connection to one server
// (unit), kept by a thread of its own that polls the source's tags at the
// set interval (contiguous addresses of one kind in one request), hands
// the values that changed to the user-interface thread, marks the tags of
// a request that failed (time-out, exception) not good, re-connects after
// a loss with a growing, jittered delay, and carries out the commands'
// writes in order between polls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/broker/reconnect.h"
#include "host/broker/source.h"
#include "host/modbus/tags.h"

typedef struct _modbus modbus_t;

namespace kivhost::modbus {

struct Counters {
  std::uint64_t polls = 0;      // poll rounds finished
  std::uint64_t requests = 0;   // read requests answered
  std::uint64_t failures = 0;   // read requests that failed (time-out, exception, loss)
  std::uint64_t connects = 0;   // connections made
  std::uint64_t writes = 0;     // writes the server confirmed
  std::uint64_t refused = 0;    // writes refused (before or by the server)
  std::uint64_t changes = 0;    // values handed to the screen
};

class Source final : public DataSource {
 public:
  static constexpr std::size_t kMaxQueued = 1 << 16;

  // tags: this source's tags only. wake as for the broker: posts one Drain.
  Source(SourceSpec spec, std::vector<Tag> tags, std::function<void()> wake,
         Reconnection::Settings settings = {});
  ~Source() override;

  const std::string& name() const override { return spec_.name; }
  bool Start(std::string* error) override;
  void Stop() override;
  std::size_t Drain(Runtime& host) override;
  // Converts and range-checks now; queued for the source's thread, which
  // writes it before its next poll. Refused while not connected.
  std::string Write(const std::string& tag, std::string_view value) override;
  bool connected() const override { return connected_.load(); }

  const SourceSpec& spec() const { return spec_; }
  Counters counters() const;
  // Each tag's good/not-good as last handed to the screen (user-interface thread).
  const std::vector<bool>& good() const { return shown_good_; }
  const std::vector<Tag>& tags() const { return tags_; }

 private:
  struct Item {
    enum Kind { Value, Quality, Notice, State } kind;
    std::size_t tag = 0;
    bool flag = false;
    std::string text;
  };
  struct PendingWrite {
    std::size_t tag;
    std::vector<std::uint16_t> words;
    std::string text;
  };
  void Run();
  bool Connect(std::string* why);
  void Disconnect();
  // One round: pending writes, then every block. False (and *lost, why)
  // when the connection was lost.
  bool PollOnce(std::string* lost);
  bool ReadBlock(const Block& block, std::string* lost);
  void SetGood(std::size_t tag, bool good);
  // A failed request's errno as the operator reads it.
  std::string Problem(int e) const;
  void Notice(std::string line);
  void Wait(std::chrono::steady_clock::time_point until);

  const SourceSpec spec_;
  const std::vector<Tag> tags_;
  const std::vector<Block> blocks_;
  const Reconnection::Settings settings_;
  Handoff<Item> queue_;
  modbus_t* ctx_ = nullptr;  // the source's thread only
  std::thread thread_;

  std::mutex mutex_;  // guards writes_ and the wait
  std::condition_variable wake_thread_;
  std::deque<PendingWrite> writes_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};

  // The source's thread: what was last handed on per tag.
  std::vector<std::optional<std::string>> sent_value_;
  std::vector<bool> sent_good_;
  std::string last_problem_;

  // The user-interface thread.
  std::vector<bool> shown_good_;

  std::atomic<std::uint64_t> polls_{0}, requests_{0}, failures_{0}, connects_{0}, writes_done_{0},
      refused_{0}, changes_{0};
};

}  // namespace kivhost::modbus

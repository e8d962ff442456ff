// The quality of every bound value: good while its source is connected and
// messages keep coming, stale after the source's stale age without one (or
// before the first), offline while its source is not connected. Each data
// source reports here (its connection and each arrival); the runtime reads
// the states for GET /api/controls and the page's events. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivhost {

class QualityBook {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { Good, Stale, Offline };
  static constexpr std::chrono::milliseconds kDefaultStaleAfter{10000};

  explicit QualityBook(std::chrono::milliseconds stale_after = kDefaultStaleAfter)
      : stale_after_(stale_after) {}

  // control.prop is fed by key (a topic, a tag) of source ("mqtt", a
  // source's name). A source starts not connected.
  void Track(const std::string& source, const std::string& key, const std::string& control,
             const std::string& prop);
  // A source's own stale age, where it differs from the book's.
  void SetStaleAfter(const std::string& source, std::chrono::milliseconds age);
  void SetConnected(const std::string& source, bool connected, Clock::time_point now = Clock::now());
  void Received(const std::string& source, const std::string& key, Clock::time_point now = Clock::now());
  // A source that tells each value's good or not good itself (a polled
  // one, whose unchanged values bring no message): its values do not age,
  // they are good from a good report to a bad one.
  void SetReporting(const std::string& source);
  void Reported(const std::string& source, const std::string& key, bool good,
                Clock::time_point now = Clock::now());

  struct Value {
    std::string control, prop;
    State state = State::Offline;
    std::optional<std::int64_t> age_ms;  // since its last message, when there was one
  };
  struct Source {
    std::string name;
    bool connected = false;
    std::optional<std::int64_t> last_message_ms;  // age of the source's last message
  };
  // Every tracked value and source at now.
  std::vector<Value> Values(Clock::time_point now = Clock::now()) const;
  std::vector<Source> Sources(Clock::time_point now = Clock::now()) const;
  // Whether any state (a value's quality, a source's connection) changed
  // since the last call; the first call answers true.
  bool Changed(Clock::time_point now = Clock::now());

 private:
  struct Entry {
    std::string source, key, control, prop;
    std::optional<Clock::time_point> last;
    bool good = false;  // a reporting source's word on it
  };
  struct SourceEntry {
    bool connected = false;
    bool reporting = false;
    std::optional<std::chrono::milliseconds> stale_after;
    std::optional<Clock::time_point> last;
  };
  State StateOf(const Entry& e, Clock::time_point now) const;

  const std::chrono::milliseconds stale_after_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::map<std::string, SourceEntry> sources_;
  std::optional<std::string> reported_;  // the states last reported by Changed
};

const char* QualityName(QualityBook::State state);

}  // namespace kivhost

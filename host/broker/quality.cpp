// The bound values' quality book.
#include "host/broker/quality.h"

namespace kivhost {

const char* QualityName(QualityBook::State state) {
  switch (state) {
    case QualityBook::State::Good: return "good";
    case QualityBook::State::Stale: return "stale";
    case QualityBook::State::Offline: return "offline";
  }
  // With no default case above, a compiler can warn when a new State has no name; only a value
  // cast from outside the enum gets here.
  return "offline";
}

namespace {

std::int64_t AgeMs(QualityBook::Clock::time_point then, QualityBook::Clock::time_point now) {
  // Callers take now before they wait for the lock, so an arrival stamped meanwhile can be later
  // than now; its age is then 0, not negative.
  if (now <= then) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

}  // namespace

void QualityBook::Track(const std::string& source, const std::string& key, const std::string& control,
                        const std::string& prop) {
  std::lock_guard lock(mutex_);
  // One key may feed several properties, each with an entry of its own; only an exact repeat of
  // all four strings is dropped.
  for (const Entry& e : entries_)
    if (e.source == source && e.key == key && e.control == control && e.prop == prop) return;
  entries_.push_back({source, key, control, prop, std::nullopt});
  // Leaves a source that is already known as it is, so tracking another value does not reset its
  // connection or stale age.
  sources_.try_emplace(source);
}

void QualityBook::SetStaleAfter(const std::string& source, std::chrono::milliseconds age) {
  std::lock_guard lock(mutex_);
  sources_[source].stale_after = age;
}

void QualityBook::SetConnected(const std::string& source, bool connected, Clock::time_point) {
  std::lock_guard lock(mutex_);
  sources_[source].connected = connected;
}

void QualityBook::Received(const std::string& source, const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  sources_[source].last = now;
  for (Entry& e : entries_)
    if (e.source == source && e.key == key) e.last = now;
}

void QualityBook::SetReporting(const std::string& source) {
  std::lock_guard lock(mutex_);
  sources_[source].reporting = true;
}

void QualityBook::Reported(const std::string& source, const std::string& key, bool good, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A bad report leaves both times alone, so they keep telling of the last good one.
  if (good) sources_[source].last = now;
  for (Entry& e : entries_)
    if (e.source == source && e.key == key) {
      e.good = good;
      if (good) e.last = now;
    }
}

// Call with mutex_ held; it is not recursive, so locking here would deadlock. The connection is
// checked first: a lost source makes even fresh or well-reported values Offline.
QualityBook::State QualityBook::StateOf(const Entry& e, Clock::time_point now) const {
  const auto s = sources_.find(e.source);
  if (s == sources_.end() || !s->second.connected) return State::Offline;
  if (s->second.reporting) return e.good ? State::Good : State::Stale;
  // A value that never arrived is the script's own, not the source's.
  if (!e.last) return State::Stale;
  const std::chrono::milliseconds limit = s->second.stale_after.value_or(stale_after_);
  // The limit itself still counts as good: with 10000 ms, an age of 10000 is Good and 10001 is
  // Stale.
  return AgeMs(*e.last, now) > limit.count() ? State::Stale : State::Good;
}

std::vector<QualityBook::Value> QualityBook::Values(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  std::vector<Value> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) {
    Value v{e.control, e.prop, StateOf(e, now), std::nullopt};
    // A reporting source's values are read again and again; the age of its
    // last good word says nothing of them.
    const auto s = sources_.find(e.source);
    const bool reporting = s != sources_.end() && s->second.reporting;
    if (e.last && !reporting) v.age_ms = AgeMs(*e.last, now);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<QualityBook::Source> QualityBook::Sources(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  std::vector<Source> out;
  for (const auto& [name, s] : sources_) {
    Source o{name, s.connected, std::nullopt};
    if (s.last) o.last_message_ms = AgeMs(*s.last, now);
    out.push_back(std::move(o));
  }
  return out;
}

bool QualityBook::Changed(Clock::time_point now) {
  std::string states;
  {
    std::lock_guard lock(mutex_);
    // One digit for each value, then one for each source: a good and a stale value of one
    // connected source give "01|1". Ageing shows up only when this is called, as no arrival marks
    // it.
    for (const Entry& e : entries_) states.push_back(char('0' + int(StateOf(e, now))));
    states.push_back('|');
    for (const auto& [name, s] : sources_) states.push_back(s.connected ? '1' : '0');
  }
  std::lock_guard lock(mutex_);
  if (reported_ && *reported_ == states) return false;
  // Storing the new states uses the change up: a second caller asking right after gets false.
  reported_ = std::move(states);
  return true;
}

}  // namespace kivhost

// Sessions and failed-login delays.
#include "host/access/sessions.h"

#include <sodium.h>

#include <algorithm>

namespace kivhost::access {
namespace {

constexpr std::size_t kMaxSessions = 4096;
constexpr std::size_t kMaxFailureKeys = 4096;

}  // namespace

std::optional<std::string> RandomHex128() {
  if (sodium_init() < 0) return std::nullopt;
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high half goes first: 0xa7 gives a7, and the 16 bytes give 32 digits.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::optional<Session> Sessions::Start(const std::string& user, Role role, const std::string& hash) {
  auto id = RandomHex128();
  auto token = RandomHex128();
  if (!id || !token) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // Forget the expired ones; past the bound, the one idle longest goes.
  std::erase_if(live_, [&](const auto& kv) { return now - kv.second.last > idle_; });
  // Room is made before the insert, so live_ holds at most kMaxSessions entries.
  if (live_.size() >= kMaxSessions) {
    auto oldest = std::min_element(live_.begin(), live_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    live_.erase(oldest);
  }
  Session s{*id, user, role, *token, hash};
  live_[*id] = Live{s, now};
  return s;
}

std::optional<Session> Sessions::Find(const std::string& id, bool renew) {
  std::lock_guard lock(mutex_);
  auto it = live_.find(id);
  if (it == live_.end()) return std::nullopt;
  const auto now = Clock::now();
  // Checked before renew is looked at, so a late request cannot bring an expired session back.
  if (now - it->second.last > idle_) {
    live_.erase(it);
    return std::nullopt;
  }
  if (renew) it->second.last = now;
  return it->second.session;
}

void Sessions::End(const std::string& id) {
  std::lock_guard lock(mutex_);
  live_.erase(id);
}

std::chrono::milliseconds Sessions::Wait(const std::string& user, const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Clock::time_point until = now;
  if (auto it = by_user_.find(user); it != by_user_.end()) until = std::max(until, it->second.until);
  if (auto it = by_address_.find(address); it != by_address_.end()) until = std::max(until, it->second.until);
  // Rounded up: 0.2 ms left gives 1 ms, where cutting off would give 0 and let the caller go on
  // too early.
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

// The caller holds mutex_. Failures 1 and 2 set no delay. The 3rd gives shift 0 and 1 s, the 4th 2
// s, the 7th 16 s; from the 8th on shift is 5 and the 32 s are cut to kMaxDelay, 30 s. The bounds
// on count and shift keep both from overflowing.
void Sessions::Note(std::map<std::string, Failures>& table, const std::string& key) {
  Failures& f = table[key];
  f.count = std::min(f.count + 1, 1000);
  if (f.count < kFreeFailures) return;
  const int shift = std::min(f.count - kFreeFailures, 5);
  f.until = Clock::now() + std::min<std::chrono::seconds>(std::chrono::seconds(1 << shift), kMaxDelay);
}

void Sessions::Failed(const std::string& user, const std::string& address) {
  std::lock_guard lock(mutex_);
  // Trimming comes before the two notes, so the entries made now are not dropped at once and a
  // table ends with at most kMaxFailureKeys keys.
  Trim();
  Note(by_user_, user);
  Note(by_address_, address);
}

void Sessions::Succeeded(const std::string& user, const std::string& address) {
  std::lock_guard lock(mutex_);
  by_user_.erase(user);
  by_address_.erase(address);
}

void Sessions::Trim() {
  const auto now = Clock::now();
  for (auto* table : {&by_user_, &by_address_}) {
    // Keys with fewer than kFreeFailures failures still have until at the clock's epoch, so they
    // count as passed.
    if (table->size() < kMaxFailureKeys) continue;
    // Keys whose delay has passed go first; a table still full is cleared
    // rather than grown without bound.
    std::erase_if(*table, [&](const auto& kv) { return kv.second.until <= now; });
    if (table->size() >= kMaxFailureKeys) table->clear();
  }
}

}  // namespace kivhost::access

// Logged-in sessions and the slowing of failed logins. Thread-safe: the
// server's threads share one.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/access/users.h"

namespace kivhost::access {

struct Session {
  std::string id;     // 128 random bits in hex: the cookie's value
  std::string user;
  Role role = Role::Viewer;
  std::string token;  // the session's X-Kiv-Token
  std::string hash;   // the user's password hash at login: a new password ends the session
};

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Sessions(std::chrono::seconds idle) : idle_(idle) {}

  // A new session for user; nothing when no random bits can be had.
  std::optional<Session> Start(const std::string& user, Role role, const std::string& hash);
  // The session of id when it has not been idle too long; an expired one
  // is forgotten. renew: the request is its person's doing (a tap, a key,
  // a command, loading the page), which starts the idle time again; what a
  // page fetches by itself while it is watched does not.
  std::optional<Session> Find(const std::string& id, bool renew);
  void End(const std::string& id);

  // Failed logins slow the next ones, per user and per address: after
  // kFreeFailures the next attempt must wait 1 s, then 2, 4 ... up to
  // kMaxDelay. How long the caller must still wait (zero: go on).
  std::chrono::milliseconds Wait(const std::string& user, const std::string& address);
  void Failed(const std::string& user, const std::string& address);
  void Succeeded(const std::string& user, const std::string& address);

  static constexpr int kFreeFailures = 3;
  static constexpr std::chrono::seconds kMaxDelay{30};

 private:
  struct Failures {
    int count = 0;
    Clock::time_point until{};
  };
  void Note(std::map<std::string, Failures>& table, const std::string& key);
  // Bounds the tables against a flood of names and addresses.
  void Trim();

  std::mutex mutex_;
  const std::chrono::seconds idle_;
  struct Live {
    Session session;
    Clock::time_point last;
  };
  std::map<std::string, Live> live_;
  std::map<std::string, Failures> by_user_, by_address_;
};

// 128 random bits as 32 hex digits.
std::optional<std::string> RandomHex128();

}  // namespace kivhost::access

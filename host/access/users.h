// Who may use a served screen: the users file (one user a line: name, role,
// Argon2id hash), the roles in their order, and the password hashing,
// which is libsodium's and nothing of our own.
#pragma once

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivhost::access {

// Each role may do what the roles before it may.
enum class Role { Viewer = 1, Operator = 2, Engineer = 3 };

const char* RoleName(Role role);
std::optional<Role> ParseRole(const std::string& word);

struct User {
  Role role = Role::Viewer;
  std::string hash;  // crypto_pwhash_str's text: "$argon2id$v=19$m=...,t=...,p=1$..."
};

// A name is 1..64 of letters, digits, '.', '_', '-' (it stands in the
// journal and in logs as it is).
bool ValidUserName(const std::string& name);

class UsersFile {
 public:
  // Reads path; a missing file is an empty set of users when missing_ok.
  // False with *error for a file that cannot be read or a damaged line.
  bool Load(const std::string& path, bool missing_ok, std::string* error);
  // Writes the users atomically with mode 0600 (a new file is made 0600
  // before anything is written into it).
  bool Save(const std::string& path, std::string* error) const;

  const User* Find(const std::string& name) const;
  std::map<std::string, User>& users() { return users_; }
  const std::map<std::string, User>& users() const { return users_; }

 private:
  std::map<std::string, User> users_;
};

// The users file of a running server, read again when it changes, so that
// `kivhost user remove` or a new role counts from the next request, not
// from the next start. A file that turns unreadable or damaged keeps the
// users as they were (said once on standard error). Thread-safe.
class UserStore {
 public:
  bool Load(const std::string& path, std::string* error);
  // The user as the file has them now; nothing for a name not there.
  std::optional<User> Find(const std::string& name);
  bool empty();

 private:
  void Refresh();
  static bool Same(const struct stat& a, const struct stat& b);

  std::mutex mutex_;
  std::string path_;
  UsersFile file_;
  struct stat seen_ {};
  std::string warned_;
};

// libsodium's crypto_pwhash_str with its interactive limits.
std::optional<std::string> HashPassword(const std::string& password);
// crypto_pwhash_str_verify; false for a hash that is not one.
bool VerifyPassword(const std::string& hash, const std::string& password);
// Checks a password against a fixed hash of nothing, so that a login of an
// unknown user takes as long as one of a known user.
void VerifyNobody(const std::string& password);

constexpr std::size_t kMaxPassword = 1024;

// `kivhost user add|passwd|remove|list [NAME] [--role ROLE] --users FILE`.
int RunUser(const std::vector<std::string>& args);

}  // namespace kivhost::access

// The users file and the password hashes.
#include "host/access/users.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/com/fileio.h"

namespace kivhost::access {
namespace {

// The users file holds hashes only, but it is still no one else's business.
constexpr mode_t kUsersMode = 0600;
constexpr std::size_t kMaxUsersFile = 16u << 20;

bool SodiumReady() {
  // Run once, on the first call, with other threads waiting. A failure is remembered too, so
  // hashing stays refused until the process ends.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

const char* RoleName(Role role) {
  switch (role) {
    case Role::Viewer: return "viewer";
    case Role::Operator: return "operator";
    case Role::Engineer: return "engineer";
  }
  return "viewer";
}

std::optional<Role> ParseRole(const std::string& word) {
  if (word == "viewer") return Role::Viewer;
  if (word == "operator") return Role::Operator;
  if (word == "engineer") return Role::Engineer;
  return std::nullopt;
}

// Names go into a file of space-separated fields, where a line starting with # is a comment. The
// characters allowed here keep a name one field and its line a user's line.
bool ValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// On failure users_ holds the users from the lines before the bad one, so the object is to be used
// only after true. UserStore::Refresh loads into a separate object, so a bad file does not disturb
// the users in use.
bool UsersFile::Load(const std::string& path, bool missing_ok, std::string* error) {
  users_.clear();
  std::string bytes, why;
  const FileStatus status = ReadFileBounded(path, kMaxUsersFile, &bytes, &why);
  if (status == FileStatus::Missing && missing_ok) return true;
  if (status != FileStatus::Ok) {
    *error = path + ": " + why;
    return false;
  }
  std::istringstream in(bytes);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, role, hash, extra;
    words >> name >> role >> hash;
    const std::optional<Role> r = ParseRole(role);
    // A missing field leaves its string empty, which fails its own test: "NAME operator" has an
    // empty hash. The last read must fail, since a fourth word makes the line wrong.
    if (!ValidUserName(name) || !r || !hash.starts_with("$argon2id$") || (words >> extra)) {
      *error = path + ": line " + std::to_string(number) + " is not \"NAME ROLE ARGON2ID-HASH\"";
      return false;
    }
    if (users_.count(name)) {
      *error = path + ": line " + std::to_string(number) + ": \"" + name + "\" is there twice";
      return false;
    }
    users_[name] = User{*r, hash};
  }
  return true;
}

bool UsersFile::Save(const std::string& path, std::string* error) const {
  std::string text = "# kivhost users: NAME ROLE ARGON2ID-HASH (kivhost user add|passwd|remove)\n";
  for (const auto& [name, user] : users_) text += name + " " + RoleName(user.role) + " " + user.hash + "\n";
  std::string why;
  const std::string target = WriteTargetOf(path, &why);
  if (target.empty()) {
    *error = path + ": " + why;
    return false;
  }
  // A new file is made 0600 first: the atomic write keeps an existing
  // file's mode, so the hashes are never readable by others, not even for
  // the moment between writing and a chmod.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUsersMode);
  // A failed open is not reported here. With O_EXCL it is the normal outcome for a file already
  // there, and a real obstacle such as a missing folder stops the write below.
  if (fd >= 0) ::close(fd);
  if (WriteFileAtomically(path, text, &why) != FileStatus::Ok) {
    *error = path + ": " + why;
    return false;
  }
  // This is for a file that existed with a wider mode, which the write kept.
  if (::chmod(target.c_str(), kUsersMode) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The pointer leads into users_ and ends with the entry or with the next Load. UserStore::Find
// copies the user while it still holds its lock.
const User* UsersFile::Find(const std::string& name) const {
  auto it = users_.find(name);
  return it == users_.end() ? nullptr : &it->second;
}

bool UserStore::Load(const std::string& path, std::string* error) {
  std::lock_guard lock(mutex_);
  path_ = path;
  // The stat comes before the read. A change between the two then leaves seen_ older than the
  // file, and the next Refresh reads again; the other way round the change would be missed.
  if (::stat(path.c_str(), &seen_) != 0) seen_ = {};
  return file_.Load(path, false, error);
}

bool UserStore::Same(const struct stat& a, const struct stat& b) {
  // The atomic write gives a changed file a new inode; an edit in place
  // changes its time or size.
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Called with mutex_ held. seen_ moves on only after a good load, so a broken file is tried again
// at each Find until it reads, while warned_ keeps the same message from being printed each time.
void UserStore::Refresh() {
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0) now = {};
  if (Same(now, seen_)) return;
  UsersFile fresh;
  std::string error;
  if (!fresh.Load(path_, false, &error)) {
    if (error != warned_)
      std::fprintf(stderr, "kivhost: %s; the users as they were go on\n", error.c_str());
    warned_ = error;
    return;
  }
  seen_ = now;
  warned_.clear();
  file_ = std::move(fresh);
}

std::optional<User> UserStore::Find(const std::string& name) {
  std::lock_guard lock(mutex_);
  Refresh();
  const User* u = file_.Find(name);
  return u ? std::optional<User>(*u) : std::nullopt;
}

bool UserStore::empty() {
  std::lock_guard lock(mutex_);
  // There is no Refresh here: the answer is as of the last load.
  return file_.users().empty();
}

std::optional<std::string> HashPassword(const std::string& password) {
  if (!SodiumReady()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  // Each call draws a new salt, so hashing one password twice gives two different strings; compare
  // with VerifyPassword, not with ==. The string carries its salt and cost settings and starts
  // with $argon2id$, as UsersFile::Load requires.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::nullopt;
  return std::string(out);
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
  // With its closing zero a hash must fit in crypto_pwhash_STRBYTES, the size of HashPassword's
  // buffer; a longer one did not come from there.
  if (!SodiumReady() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Does the work of one password check against a hash made on the first call, and drops the answer.
// A login for an unknown name can so take about as long as one for a real user.
void VerifyNobody(const std::string& password) {
  static std::once_flag once;
  static std::string nobody;
  std::call_once(once, [] { nobody = HashPassword("").value_or(""); });
  (void)VerifyPassword(nobody, password + "\n");
}

// ---- kivhost user --------------------------------------------------------------

namespace {

// An exclusive lock on FILE.lock beside the users file (beside its target
// when it is a link, so every link shares one lock), held while it lives.
class FileLock {
 public:
  FileLock(const std::string& path, std::string* error) {
    std::string why;
    const std::string target = WriteTargetOf(path, &why);
    if (target.empty()) {
      *error = path + ": " + why;
      return;
    }
    // A separate file is locked because the atomic write in Save puts a new inode in place of the
    // users file. A lock on that file itself would stay with the old inode, and another run could
    // lock the new one at the same time. The lock file must stay in place for the same reason:
    // removing it would let two runs lock two different files.
    const std::string lock = target + ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kUsersMode);
    if (fd_ < 0) {
      *error = lock + ": " + std::strerror(errno);
      return;
    }
    // Waits as long as another run holds the lock; a signal only interrupts the wait.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      *error = lock + ": " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

int UserUsage(const std::string& what) {
  std::fprintf(stderr,
               "kivhost: %s\nusage: kivhost user add|passwd|remove|list [NAME] [--role viewer|operator|engineer] "
               "--users FILE\n",
               what.c_str());
  return 2;
}

// One line of standard input, without echo when it is a terminal.
std::optional<std::string> ReadPassword(const char* prompt) {
  const bool tty = ::isatty(0);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    if (tcgetattr(0, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      // TCSAFLUSH also throws away what was typed before the echo went off.
      tcsetattr(0, TCSAFLUSH, &quiet);
    }
  }
  std::string line;
  bool got = false;
  for (int c; (c = std::getchar()) != EOF;) {
    got = true;
    if (c == '\n') break;
    // One byte past kMaxPassword is stored and the rest of the line read away. RunUser then sees a
    // size over the limit and refuses, where a line cut to the limit would pass as a password the
    // person did not type.
    if (line.size() > kMaxPassword) continue;
    line.push_back(char(c));
  }
  if (tty) {
    tcsetattr(0, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Tells end of input from an empty line; RunUser refuses both.
  if (!got) return std::nullopt;
  return line;
}

}  // namespace

int RunUser(const std::vector<std::string>& args) {
  std::string verb, name, users_path, role_word;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--users" || a == "--role") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return UserUsage(a + " needs a value");
      (a == "--users" ? users_path : role_word) = args[++i];
    } else if (a.starts_with("--users=")) {
      users_path = a.substr(8);
    } else if (a.starts_with("--role=")) {
      role_word = a.substr(7);
    } else if (a.starts_with("-")) {
      return UserUsage("unknown user option " + a);
    } else if (verb.empty()) {
      verb = a;
    } else if (name.empty()) {
      name = a;
    } else {
      return UserUsage("user takes one NAME");
    }
  }
  if (verb != "add" && verb != "passwd" && verb != "remove" && verb != "list")
    return UserUsage(verb.empty() ? "user needs add, passwd, remove or list" : "unknown user verb " + verb);
  if (users_path.empty()) return UserUsage("user needs --users FILE");
  if (verb != "list" && name.empty()) return UserUsage("user " + verb + " needs a NAME");
  if (!name.empty() && !ValidUserName(name))
    return UserUsage("\"" + name + "\" is no user name (1 to 64 letters, digits, '.', '_' or '-')");
  std::optional<Role> role;
  if (!role_word.empty()) {
    role = ParseRole(role_word);
    if (!role) return UserUsage("--role takes viewer, operator or engineer, not \"" + role_word + "\"");
    if (verb != "add" && verb != "passwd") return UserUsage("--role is for add and passwd");
  }
  UsersFile file;
  std::string error;
  // Only add may start without a file, since Save then makes it.
  if (!file.Load(users_path, verb == "add", &error)) {
    std::fprintf(stderr, "kivhost: %s\n", error.c_str());
    return 1;
  }
  // Read without the lock: Save replaces the file in one step, so a reader gets the old users or
  // the new ones whole.
  if (verb == "list") {
    for (const auto& [n, u] : file.users())
      if (name.empty() || n == name) std::printf("%s %s\n", n.c_str(), RoleName(u.role));
    if (!name.empty() && !file.Find(name)) {
      std::fprintf(stderr, "kivhost: no user \"%s\" in %s\n", name.c_str(), users_path.c_str());
      return 1;
    }
    return 0;
  }
  // Whether the verb can be done to the file as it is: 0, or the exit status.
  auto check = [&] {
    const bool exists = file.Find(name) != nullptr;
    if (verb == "add" && exists) {
      std::fprintf(stderr, "kivhost: \"%s\" is already a user (kivhost user passwd changes the password)\n",
                   name.c_str());
      return 1;
    }
    if (verb != "add" && !exists) {
      std::fprintf(stderr, "kivhost: no user \"%s\" in %s\n", name.c_str(), users_path.c_str());
      return 1;
    }
    return 0;
  };
  if (const int status = check()) return status;
  // The password is asked for and hashed before the file is locked, so a
  // person slow to type holds no one else up.
  std::string hash;
  if (verb != "remove") {
    const std::optional<std::string> password = ReadPassword("password: ");
    if (!password || password->empty()) {
      std::fprintf(stderr, "kivhost: no password on standard input (one line)\n");
      return 1;
    }
    if (password->size() > kMaxPassword) {
      std::fprintf(stderr, "kivhost: the password is longer than %zu bytes\n", kMaxPassword);
      return 1;
    }
    const std::optional<std::string> hashed = HashPassword(*password);
    if (!hashed) {
      std::fprintf(stderr, "kivhost: the password cannot be hashed (out of memory?)\n");
      return 1;
    }
    hash = *hashed;
  }
  // Read, changed and written under the lock, and read again there: two
  // people changing users at once lose neither change.
  const FileLock lock(users_path, &error);
  if (!lock.held()) {
    std::fprintf(stderr, "kivhost: %s\n", error.c_str());
    return 1;
  }
  // Load clears users_ first, so nothing read before the lock lingers.
  if (!file.Load(users_path, verb == "add", &error)) {
    std::fprintf(stderr, "kivhost: %s\n", error.c_str());
    return 1;
  }
  // The name may have been added or removed while the password was typed.
  if (const int status = check()) return status;
  auto& users = file.users();
  if (verb == "remove") {
    users.erase(name);
  } else {
    // For add this makes the entry. For passwd check() has shown that it exists, and without
    // --role it keeps the role it had.
    User& u = users[name];
    u.hash = hash;
    if (role) u.role = *role;
    else if (verb == "add") u.role = Role::Viewer;
  }
  if (!file.Save(users_path, &error)) {
    std::fprintf(stderr, "kivhost: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kivhost::access

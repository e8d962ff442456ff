// The registry's store: the tree of keys and values, kept in its file (read
// when the file changed, written whole and renamed over it under the file's
// lock), this thread's last error, and the batches of RegistryTransaction.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/com/com.h"
#include "platform/com/fileio.h"
#include "platform/com/registry_p.h"

namespace kiv::registry_detail {

// ---- the tree -----------------------------------------------------------------
std::u16string Fold(std::u16string_view s) {
  // Only A to Z change, so the length stays the same and letters outside ASCII keep their case: Ä
  // and ä name two different keys. The maps are keyed with this result, so a lookup must fold its
  // name the same way before it searches.
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Folding never changes the length, so names of different length are told apart before two copies
// are made for the comparison.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && Fold(a) == Fold(b); }

using Path = std::vector<std::u16string>;

Path SplitPath(std::u16string_view s) {
  Path out;
  std::size_t start = 0;
  // The loop runs one step past the last character, so that the end of the string closes the last
  // level as a backslash would. For \A\\B the empty stretches at i = 0 and i = 3 are dropped and
  // the levels are A and B; an empty string gives an empty path, which stands for the base key
  // itself.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == u'\\') {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// An empty path returns base itself. The result points into the tree, so it is good only while
// that key stays there: a pointer found in the copy that WithWrite hands out must not be kept
// after the call.
Key* FindKey(Key& base, const Path& path) {
  Key* k = &base;
  for (const auto& part : path) {
    auto it = k->subkeys.find(Fold(part));
    if (it == k->subkeys.end()) return nullptr;
    k = &it->second;
  }
  return k;
}

// Walks as FindKey does, but collects the names as they were first given. With a key stored as
// Foo, asking for FOO appends Foo. Names are added behind whatever *out already holds.
bool AppendStoredNames(const Key& base, const Path& path, Path* out) {
  const Key* k = &base;
  for (const auto& part : path) {
    auto it = k->subkeys.find(Fold(part));
    if (it == k->subkeys.end()) return false;
    k = &it->second;
    out->push_back(k->name);
  }
  return true;
}

// An existing level is entered and keeps its first spelling; a new one takes the spelling in path.
// *created is only ever set to true here, so the caller must start it at false, and it must not be
// null; stored may be null.
Key* CreateKey(Key& base, const Path& path, bool* created, Path* stored) {
  Key* k = &base;
  for (const auto& part : path) {
    // One lookup both finds and inserts: fresh says whether an empty key was just made for this
    // level, which then still lacks its name.
    auto [it, fresh] = k->subkeys.try_emplace(Fold(part));
    if (fresh) {
      it->second.name = part;
      *created = true;
    }
    k = &it->second;
    if (stored) stored->push_back(k->name);
  }
  return k;
}

namespace {

// ---- state --------------------------------------------------------------------
struct FileId {
  // What tells one state of the file from another. A file renamed into place shows as another
  // inode, an edit in place as another size or time. A missing file is the all-default value, so
  // two looks at a missing file compare equal.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The last tree read or written, with the path and file state it belongs to. The tree may be used
// only while loaded is true and both still match; RefreshCacheLocked checks this at each use.
struct Cache {
  bool loaded = false;
  std::string path;
  FileId id;
  Tree tree;
};

// This mutex is not recursive: code that holds it must not call ProcessTree or ResolvePath, nor
// start another registry call, since each of them locks it again. Where the file lock is needed
// too, that one is taken first.
std::mutex g_mu;  // guards g_override, g_cache, g_process
std::string g_override;
Cache g_cache;
// The process's own registry (UseProcessRegistry): when set, every call
// reads and changes this tree, and no file is read or written.
std::unique_ptr<Tree> g_process;

// True once the process keeps its registry in memory (never turned back).
bool ProcessTree() {
  // The lock is released before the caller acts on the answer. That is sound for true, because
  // g_process is never reset once set.
  std::lock_guard<std::mutex> lock(g_mu);
  return g_process != nullptr;
}

thread_local std::string t_last_error;

void UnlockFile(int fd);

// What a running transaction works on: a private copy of the tree, with the file lock held until
// the batch is deleted. In a process registry lock_fd stays -1, and the destructor then has
// nothing to unlock.
struct Batch {
  int lock_fd = -1;
  std::string path;
  Tree tree;
  bool dirty = false;
  ~Batch() { UnlockFile(lock_fd); }
};
// The batch of the outermost transaction on this thread, which also deletes it. While it is set,
// WithRead and WithWrite work on its tree and touch neither the file nor g_cache.
thread_local Batch* t_batch = nullptr;

}  // namespace

LONG Fail(LONG code, std::string msg) {
  t_last_error = std::move(msg);
  return code;
}

void ForgetLastError() noexcept { t_last_error.clear(); }  // its buffer is kept: no allocation

namespace {

// The first source that gives a path wins: SetRegistryFilePath, then KIV_REGISTRY, then
// XDG_DATA_HOME if it is absolute, then the home directory from HOME or the password database, and
// last the current directory. The path is worked out anew at each call, so a changed environment
// takes effect at once.
std::string ResolvePath() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_override.empty()) return g_override;
  }
  if (const char* e = std::getenv("KIV_REGISTRY"); e && *e) return e;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::string(x) + "/kivcontrol/registry";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = ".";
  }
  return home + "/.local/share/kivcontrol/registry";
}

// A missing file is a success with exists false, because it stands for an empty registry; ENOTDIR
// counts as missing too. Other failures are errors, so that an unreadable file is not mistaken for
// an empty one and then overwritten.
LONG StatFile(const std::string& path, FileId* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      *id = FileId{};
      return ERROR_SUCCESS;
    }
    return Fail(ERROR_READ_FAULT, "registry file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_READ_FAULT, "registry file " + path + ": not a regular file");
  id->exists = true;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->size = st.st_size;
  id->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return ERROR_SUCCESS;
}

LONG ReadWholeFile(const std::string& path, std::string* out) {
  std::string why;
  switch (ReadFileBounded(path, kMaxFileSize, out, &why)) {
    case FileStatus::Ok: return ERROR_SUCCESS;
    case FileStatus::Missing: return ERROR_FILE_NOT_FOUND;
    case FileStatus::TooLarge:
      return Fail(ERROR_INVALID_DATA, "registry file " + path + " is damaged: " + why);
    default: return Fail(ERROR_READ_FAULT, "registry file " + path + ": " + why);
  }
}

// Brings g_cache up to date with the file at path. Caller holds g_mu.
LONG RefreshCacheLocked(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    FileId id;
    if (const LONG r = StatFile(path, &id); r != ERROR_SUCCESS) return r;
    // The usual way out: the file is as it was when last read, so one stat call replaces reading
    // and parsing it.
    if (g_cache.loaded && g_cache.path == path && g_cache.id == id) return ERROR_SUCCESS;
    if (!id.exists) {
      g_cache.loaded = true;
      g_cache.path = path;
      g_cache.id = id;
      g_cache.tree = Tree();
      return ERROR_SUCCESS;
    }
    std::string text;
    const LONG r = ReadWholeFile(path, &text);
    if (r == ERROR_FILE_NOT_FOUND) continue;  // renamed away meanwhile: look again
    if (r != ERROR_SUCCESS) return r;
    FileId after;
    // The state is taken before and after the read, and the text counts only if both agree.
    // Otherwise the cache could hold old text under the new state and would go on serving it.
    if (StatFile(path, &after) != ERROR_SUCCESS || !(after == id)) continue;  // changed while reading
    Tree tree;
    std::string why;
    if (!ParseTree(text, &tree, &why)) {
      // g_cache.tree still holds earlier contents here; clearing loaded keeps them from being
      // served in place of the damaged file.
      g_cache.loaded = false;
      return Fail(ERROR_INVALID_DATA, "registry file " + path + " is damaged: " + why);
    }
    g_cache.loaded = true;
    g_cache.path = path;
    g_cache.id = id;
    g_cache.tree = std::move(tree);
    return ERROR_SUCCESS;
  }
  return Fail(ERROR_READ_FAULT, "registry file " + path + " keeps changing while being read");
}

bool MakeParentDirs(const std::string& path, std::string* why) {
  // The search starts at 1 to skip the leading slash of an absolute path. For /a/b/f it makes /a,
  // then /a/b, and leaves the last part alone. A directory that exists already is no failure.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      *why = dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

LONG LockFile(const std::string& path, int* fd_out) {
  std::string why;
  if (!MakeParentDirs(path, &why)) return Fail(ERROR_WRITE_FAULT, "registry file " + path + ": cannot create " + why);
  // Beside the file itself, so every link to one registry shares its lock.
  const std::string target = WriteTargetOf(path, &why);
  if (target.empty()) return Fail(ERROR_ACCESS_DENIED, "registry file " + path + ": " + why);
  const std::string lock_path = target + ".lock";
  // The lock sits on a file of its own because the registry file is replaced by a rename: a lock
  // on the old inode would not hold back a process that opens the new one. UnlockFile leaves the
  // lock file in place for the same reason.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(ERROR_ACCESS_DENIED, "registry lock " + lock_path + ": " + std::strerror(errno));
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved before close, which may change errno.
    const int err = errno;
    close(fd);
    return Fail(ERROR_LOCK_VIOLATION, "registry lock " + lock_path + ": " + std::strerror(err));
  }
  *fd_out = fd;
  return ERROR_SUCCESS;
}

void UnlockFile(int fd) {
  if (fd >= 0) {
    flock(fd, LOCK_UN);
    close(fd);
  }
}

LONG WriteTreeFile(const std::string& path, const Tree& tree) {
  std::string text;
  try {
    text = SerializeTree(tree);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, "registry file " + path + ": out of memory");
  }
  // ReadWholeFile refuses a file above this size, so a larger one must not be written: it could
  // not be read back.
  if (text.size() > kMaxFileSize)
    return Fail(ERROR_WRITE_FAULT, "registry file " + path + ": the registry would be larger than " +
                                       std::to_string(kMaxFileSize >> 20) + " MiB");
  std::string why;
  if (WriteFileAtomically(path, text, &why) != FileStatus::Ok)
    return Fail(ERROR_WRITE_FAULT, "registry file " + path + ": " + why);
  return ERROR_SUCCESS;
}

}  // namespace

LONG WithRead(FunctionRef<LONG(const Tree&)> f) {
  t_last_error.clear();
  // Within a transaction a read sees the changes made so far, though they are not in the file yet.
  if (t_batch) return f(static_cast<const Tree&>(t_batch->tree));
  if (ProcessTree()) {
    std::lock_guard<std::mutex> lock(g_mu);
    return f(static_cast<const Tree&>(*g_process));
  }
  const std::string path = ResolvePath();
  std::lock_guard<std::mutex> lock(g_mu);
  const LONG r = RefreshCacheLocked(path);
  if (r != ERROR_SUCCESS) return r;
  // f runs with g_mu held, so the tree cannot change under it. It must not make a registry call
  // itself, nor keep a pointer into the tree.
  return f(static_cast<const Tree&>(g_cache.tree));
}

LONG WithWrite(FunctionRef<LONG(Tree&, bool*)> f) {
  t_last_error.clear();
  // This must come before LockFile. A flock belongs to the open file it was taken on, so opening
  // the lock file again while this thread's batch holds it would wait for ever.
  if (t_batch) {
    bool changed = false;
    const LONG r = f(t_batch->tree, &changed);
    // f works on the batch's tree directly, without a copy, so what it changed stays there even if
    // it then fails; dirty is therefore set whatever r is.
    if (changed) t_batch->dirty = true;
    return r;
  }
  if (ProcessTree()) {
    std::lock_guard<std::mutex> lock(g_mu);
    Tree tree = *g_process;  // a failure half-way changes nothing
    bool changed = false;
    const LONG r = f(tree, &changed);
    if (r == ERROR_SUCCESS && changed) *g_process = std::move(tree);
    return r;
  }
  const std::string path = ResolvePath();
  int fd = -1;
  if (const LONG lr = LockFile(path, &fd); lr != ERROR_SUCCESS) return lr;
  // Unlocked however this ends (memory running out included).
  struct Unlock {
    int fd;
    ~Unlock() { UnlockFile(fd); }
  } unlock{fd};
  LONG r;
  {
    // Taken after the file lock, as in Commit. The other way round, a thread waiting for the file
    // lock with g_mu held would block the transaction that holds the file lock and needs g_mu to
    // commit.
    std::lock_guard<std::mutex> lock(g_mu);
    r = RefreshCacheLocked(path);
    if (r == ERROR_SUCCESS) {
      // f gets a copy, so a failure or an exception half-way leaves the cached tree equal to the
      // file.
      Tree tree = g_cache.tree;
      bool changed = false;
      r = f(tree, &changed);
      if (r == ERROR_SUCCESS && changed) {
        r = WriteTreeFile(path, tree);
        if (r == ERROR_SUCCESS) {
          g_cache.tree = std::move(tree);
          FileId id;
          // Taking over the state of the file just written spares the next call from reading it
          // back. If the state can't be had, the cache is dropped and the next call reads the
          // file.
          if (StatFile(path, &id) == ERROR_SUCCESS) g_cache.id = id; else g_cache.loaded = false;
        } else {
          g_cache.loaded = false;
        }
      }
    }
  }
  return r;
}

LONG CheckNewKey(std::size_t depth, const Path& sub) {
  // depth counts the levels above sub without the root, as ParseKeyPath does. At depth 510 a path
  // of two levels still fits and one of three is refused.
  if (depth + sub.size() > kMaxKeyDepth)
    return Fail(ERROR_INVALID_PARAMETER, "a key deeper than " + std::to_string(kMaxKeyDepth) + " levels");
  for (const auto& part : sub)
    if (part.size() > kMaxKeyName)
      return Fail(ERROR_INVALID_PARAMETER,
                  "a key name longer than " + std::to_string(kMaxKeyName) + " characters");
  return ERROR_SUCCESS;
}

LONG CheckNewValue(std::u16string_view name, std::size_t bytes) {
  if (name.size() > kMaxValueName)
    return Fail(ERROR_INVALID_PARAMETER,
                "a value name longer than " + std::to_string(kMaxValueName) + " characters");
  if (bytes > kMaxValueData)
    return Fail(ERROR_INVALID_PARAMETER, "a value larger than " + std::to_string(kMaxValueData >> 20) + " MiB");
  return ERROR_SUCCESS;
}

}  // namespace kiv::registry_detail

using namespace kiv::registry_detail;

// ---- file, errors, batches ---------------------------------------------------------------
void SetRegistryFilePath(const std::string& path) {
  // The cache needs no reset, since it remembers its own path and is reloaded when that differs.
  // An empty path brings back the search through the environment. A running batch keeps the path
  // it began with.
  std::lock_guard<std::mutex> lock(g_mu);
  g_override = path;
}

std::string GetRegistryFilePath() { return ProcessTree() ? std::string() : ResolvePath(); }

void UseProcessRegistry() {
  std::lock_guard<std::mutex> lock(g_mu);
  // The tree starts empty and takes nothing from the file. A second call keeps the tree that is
  // there.
  if (!g_process) g_process = std::make_unique<Tree>();
}

bool UsesProcessRegistry() { return ProcessTree(); }

std::string RegistryLastError() { return t_last_error; }

LONG RegistryCheckFile() {
  return NoThrow([&]() -> LONG {
    // The callback does nothing; the result comes from WithRead bringing the cache up to date. In
    // a transaction or a process registry no file is looked at.
    return WithRead([](const Tree&) -> LONG { return ERROR_SUCCESS; });
  });
}

RegistryTransaction::RegistryTransaction() {
  if (t_batch) return;  // joins the transaction already running on this thread
  t_last_error.clear();
  // Owned here until it is running, so that running out of memory while
  // it begins frees it and its lock.
  std::unique_ptr<Batch> batch(new (std::nothrow) Batch);
  if (!batch) {
    status_ = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  status_ = NoThrow([&]() -> LONG {
    if (ProcessTree()) {
      std::lock_guard<std::mutex> lock(g_mu);
      batch->tree = *g_process;
      return ERROR_SUCCESS;
    }
    batch->path = ResolvePath();
    LONG r = LockFile(batch->path, &batch->lock_fd);
    if (r != ERROR_SUCCESS) return r;
    std::lock_guard<std::mutex> lock(g_mu);
    r = RefreshCacheLocked(batch->path);
    if (r == ERROR_SUCCESS) batch->tree = g_cache.tree;
    return r;
  });
  if (status_ != ERROR_SUCCESS) return;
  batch_ = batch.get();
  // Set last, after the lock and the copy have succeeded, so a transaction that failed to begin
  // leaves later calls on this thread working without a batch.
  t_batch = batch.release();
}

RegistryTransaction::~RegistryTransaction() { End(); }

// Without a Commit before it, this drops the changes. It clears this thread's t_batch, so a
// transaction must end on the thread that began it; the pointer goes before the batch, so no call
// can find a deleted one.
void RegistryTransaction::End() {
  if (!batch_) return;
  Batch* batch = static_cast<Batch*>(batch_);
  t_batch = nullptr;
  batch_ = nullptr;
  delete batch;  // and its lock
}

LONG RegistryTransaction::Commit() {
  if (status_ != ERROR_SUCCESS) return status_;
  if (!batch_) return ERROR_SUCCESS;  // joined: the outer transaction writes
  Batch* batch = static_cast<Batch*>(batch_);
  const LONG result = NoThrow([&]() -> LONG {
    if (!batch->dirty) return ERROR_SUCCESS;
    // The write may succeed and the StatFile after it fail, which would record an error for a
    // commit that worked. The text from before is put back in that case.
    const std::string saved_error = t_last_error;
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_process) {
      *g_process = std::move(batch->tree);
      return ERROR_SUCCESS;
    }
    const LONG r = WriteTreeFile(batch->path, batch->tree);
    if (r == ERROR_SUCCESS) {
      g_cache.path = batch->path;
      g_cache.tree = std::move(batch->tree);
      FileId id;
      g_cache.loaded = StatFile(batch->path, &id) == ERROR_SUCCESS;
      g_cache.id = id;
      t_last_error = saved_error;
    } else {
      g_cache.loaded = false;
    }
    return r;
  });
  // The batch ends and its lock is freed whether or not the write worked, so a failed commit can't
  // be tried again: a second Commit returns the stored status.
  End();
  status_ = result;
  return result;
}

LONG RegistryBatch(const std::function<LONG()>& body) {
  RegistryTransaction transaction;
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  const LONG result = body();  // an exception ends the transaction unwritten
  const LONG written = transaction.Commit();
  // A failed commit outranks the result of body, since then nothing that body did was kept.
  return written != ERROR_SUCCESS ? written : result;
}

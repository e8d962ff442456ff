// Whole-file reading with a bound, and atomic whole-file writes (see fileio.h).
#include "platform/com/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

std::string Errno(int err) { return std::strerror(err); }

// Shows MiB only when the bound is an exact multiple, so the message never rounds: 67108864 gives
// "64 MiB", while 1048577 gives "1048577 bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Keeps the trailing slash so that a relative link text can be appended directly: "a/b" gives
// "a/", and a bare "b" gives an empty string.
std::string DirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

// write may take fewer bytes than asked, so the loop resumes at done. After a failure some bytes
// may already be in the file, which does no harm to the target because WriteFileAtomically passes
// the descriptor of a temporary file.
bool WriteAll(int fd, std::string_view bytes, int* err) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

}  // namespace

FileStatus ReadFileBounded(const std::string& path, std::size_t max_bytes, std::string* bytes,
                           std::string* why) {
  bytes->clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Copied at once, because building the message may change errno before the ENOENT test.
    const int err = errno;
    *why = Errno(err);
    return err == ENOENT ? FileStatus::Missing : FileStatus::Failed;
  }
  struct stat st {};
  // Examines the opened descriptor rather than the path, so the checks hold for the very file that
  // is read below.
  if (::fstat(fd, &st) != 0) {
    *why = Errno(errno);
    ::close(fd);
    return FileStatus::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "not a regular file";
    return FileStatus::NotRegular;
  }
  if (std::uint64_t(st.st_size) > max_bytes) {
    ::close(fd);
    *why = "larger than " + SizeText(max_bytes);
    return FileStatus::TooLarge;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Read what the size promises plus one byte, to notice a file that grew;
  // never more than the bound allows.
  try {
    bytes->reserve(std::size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    *why = "out of memory";
    return FileStatus::Failed;
  }
  char buf[65536];
  for (;;) {
    // room is what the bound still allows. Near the bound one byte more is requested to expose an
    // oversized file: with max_bytes 10 and 10 bytes read, room is 0 and want is 1, so another
    // byte means TooLarge and end of file means Ok.
    const std::size_t room = max_bytes - bytes->size();
    const std::size_t want = room < sizeof buf ? room + 1 : sizeof buf;
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = Errno(errno);
      ::close(fd);
      bytes->clear();
      return FileStatus::Failed;
    }
    if (n == 0) break;
    if (std::size_t(n) > room) {
      ::close(fd);
      bytes->clear();
      *why = "larger than " + SizeText(max_bytes);
      return FileStatus::TooLarge;
    }
    try {
      bytes->append(buf, std::size_t(n));
    } catch (const std::bad_alloc&) {
      ::close(fd);
      bytes->clear();
      *why = "out of memory";
      return FileStatus::Failed;
    }
  }
  ::close(fd);
  return FileStatus::Ok;
}

std::string WriteTargetOf(const std::string& path, std::string* why) {
  std::string target = path;
  // Each pass follows one link. Up to kMaxLinks are followed, and the extra pass checks that the
  // last one led to something other than a link.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::vector<char> buf(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0) return target;  // gone meanwhile: the write will say what is wrong
    const std::string link(buf.data(), std::size_t(n));
    // A relative link counts from the directory of the link itself: "cfg/a" pointing at "b" gives
    // "cfg/b".
    target = !link.empty() && link[0] == '/' ? link : DirName(target) + link;
  }
  *why = "too many levels of symbolic links";
  return std::string();
}

namespace {

// "NAME.tmp.PID.N": the name a write gives its file before it replaces
// NAME. A process killed while it held one leaves it behind.
bool IsLeftoverOf(const std::string& entry, const std::string& base, pid_t* pid) {
  const std::string prefix = base + ".tmp.";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = entry.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size() || dot > 9) return false;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (i != dot && (rest[i] < '0' || rest[i] > '9')) return false;
  *pid = pid_t(std::stol(rest.substr(0, dot)));
  return true;
}

// Removes what writes of target by processes no longer running left
// behind, by that exact pattern (another process's write in progress, and
// every other file, stay).
void RemoveLeftovers(const std::string& target) {
  const std::string dir = DirName(target);
  const std::string base = target.substr(dir.size());
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    pid_t pid = 0;
    if (!IsLeftoverOf(e->d_name, base, &pid)) continue;
    if (pid <= 0 || (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH))
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// The bytes in a file of no name in target's folder (O_TMPFILE), given
// target's name by a link and a rename only once they are all on disk: a
// write killed before that leaves nothing. -1 with errno EOPNOTSUPP (or
// EISDIR, EINVAL) where the file system has no such files.
int OpenUnnamed(const std::string& target, mode_t mode) {
  const std::string dir = DirName(target);
  return ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

}  // namespace

FileStatus WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* why) {
  static std::atomic<unsigned> counter{0};
  const std::string target = WriteTargetOf(path, why);
  if (target.empty()) return FileStatus::Failed;
  struct stat st {};
  bool existed = false;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *why = "not a regular file";
      return FileStatus::NotRegular;
    }
    existed = true;
  }
  RemoveLeftovers(target);
  const std::string tmp =
      target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const mode_t mode = existed ? 0600 : 0644;
  int fd = OpenUnnamed(target, mode);
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      *why = Errno(errno);
      return FileStatus::Failed;
    }
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }
  if (fd < 0) {
    *why = Errno(errno);
    return FileStatus::Failed;
  }
  int err = 0;
  bool ok = WriteAll(fd, bytes, &err);
  if (ok && existed && ::fchmod(fd, st.st_mode & 07777) != 0) ok = false, err = errno;
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  bool named = !unnamed;
  if (ok && unnamed) {
    // The name exists only from here to the rename just after.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        (errno != ENOENT || ::linkat(fd, "", AT_FDCWD, tmp.c_str(), AT_EMPTY_PATH) != 0))
      ok = false, err = errno;
    else
      named = true;
  }
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && std::rename(tmp.c_str(), target.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    if (named) ::unlink(tmp.c_str());
    *why = Errno(err);
    return FileStatus::Failed;
  }
  return FileStatus::Ok;
}

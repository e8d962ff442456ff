// Whole-file reading and writing for everything the platform and its hosts
// keep in files (the registry, saved configurations, pictures, logs).
//
// A write never leaves half a file: the bytes go to a temporary file beside
// the target, which is renamed over it, so a failure (a full disk, a file
// size limit) leaves the previous file byte-identical. A target that is a
// symbolic link is written through: the file it points at is replaced and
// the link stays. A target that exists and is not a regular file (a device,
// a FIFO, a socket, a directory) is refused and left as it is, since
// renaming over it would replace, say, a device node with a regular file.
//
// A read refuses what is not a regular file (a FIFO would block it forever)
// and a file larger than the caller's bound, which it never reads past.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kivcontrol/platform/com/types.h>

enum class FileStatus {
  Ok,
  Missing,     // no such file (reading only)
  NotRegular,  // a device, FIFO, socket or directory
  TooLarge,    // beyond the caller's bound (reading only)
  Failed,      // any other error of the system
};

// Reads the whole file into *bytes. On failure *why says why, in words fit
// to follow "PATH: " ("No such file or directory", "not a regular file",
// "larger than 64 MiB").
KIV_PLATFORM_API FileStatus ReadFileBounded(const std::string& path, std::size_t max_bytes,
                                            std::string* bytes, std::string* why);

// Replaces the file at path (or at the end of the symbolic links path
// names) with bytes, atomically. A new file gets mode 0644 less the umask; an
// existing one keeps its permission bits. On failure *why says why, as
// above, and the target is as it was.
KIV_PLATFORM_API FileStatus WriteFileAtomically(const std::string& path, std::string_view bytes,
                                                std::string* why);

// The file that a write of path replaces: path itself, or where its chain of
// symbolic links ends (which need not exist yet). Empty with *why when the
// chain is too long.
KIV_PLATFORM_API std::string WriteTargetOf(const std::string& path, std::string* why);

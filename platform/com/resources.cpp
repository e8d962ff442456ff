// Module resources: the ".kivrsrc" container (writer and reader), the ELF
// section reader, and the module-level lookups FindModuleResource /
// LoadStringW with a per-file cache.
#include "platform/com/resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/com/com.h"

namespace {

// Packs resources into one byte string and gets them back out of a module's ELF file. A lookup by
// module handle becomes a lookup by path, which answers from a per-file map and reloads that map
// through the ELF section reader and the container parser when the file's stat data has changed.
// One ELF walker serves both memory and disk through a small read callback. Writer, parser and
// lookup share one canonical form of the type name, so they agree on which keys are equal. The map
// is shared between threads, and a mutex guards it.
constexpr std::uint32_t kMaxEntries = 1000000;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// "#2" -> "BITMAP" etc., names upper-cased: the form types compare in.
std::string CanonicalType(std::string_view type) {
  std::string t = Upper(type);
  // Folding the numeric spelling into the word makes "#5" and "dialog" one key, so they count as
  // duplicates of each other and either finds the other's entry.
  if (t == "#2") return "BITMAP";
  if (t == "#5") return "DIALOG";
  if (t == "#6") return "STRING";
  return t;
}

void PutU16(std::string* out, std::uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string* out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// A bounds-checked little-endian reader over a byte range.
class Reader {
 public:
  // Borrows the range without copying it, so the bytes must outlive the reader. A successful read
  // advances pos_ and a failed one leaves it alone, which keeps pos_ at or below n_ and
  // remaining() from wrapping.
  Reader(const void* data, std::size_t size) : p_(static_cast<const unsigned char*>(data)), n_(size) {}
  bool u16(std::uint16_t* v) {
    if (n_ - pos_ < 2 || pos_ > n_) return false;
    *v = static_cast<std::uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t* v) {
    if (pos_ > n_ || n_ - pos_ < 4) return false;
    *v = 0;
    for (int k = 3; k >= 0; --k) *v = (*v << 8) | p_[pos_ + k];
    pos_ += 4;
    return true;
  }
  bool bytes(std::size_t count, std::string* out) {
    // The check comes before the copy, so a huge length field in a short section fails without
    // allocating that much.
    if (pos_ > n_ || n_ - pos_ < count) return false;
    out->assign(reinterpret_cast<const char*>(p_ + pos_), count);
    pos_ += count;
    return true;
  }
  std::size_t remaining() const { return n_ - pos_; }

 private:
  const unsigned char* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

bool SetError(std::string* error, std::string msg) {
  if (error) *error = std::move(msg);
  return false;
}

}  // namespace

std::string ResourceTypeName(WORD numericType) {
  switch (numericType) {
    case RT_BITMAP_ID: return "BITMAP";
    case RT_DIALOG_ID: return "DIALOG";
    case RT_STRING_ID: return "STRING";
    default: return "#" + std::to_string(numericType);
  }
}

ResourceEntry MakeStringResource(int id, std::u16string_view text) {
  return ResourceEntry{"STRING", id, Utf16ToUtf8(text.data(), text.size())};
}

// Appends the signature, the count and then each entry in order. Even with no entries the result
// holds 12 bytes (8 of signature, 4 of count), so an empty string means failure and nothing else.
std::string BuildResourceSection(const std::vector<ResourceEntry>& entries, std::string* error) {
  if (entries.size() > kMaxEntries) {
    SetError(error, "too many resources");
    return {};
  }
  std::set<std::pair<std::string, int>> seen;
  std::string out(kResourceSignature);
  PutU32(&out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    if (e.type.empty() || e.type.size() > 255) {
      SetError(error, "resource type name must be 1 to 255 bytes: \"" + e.type + "\"");
      return {};
    }
    if (e.bytes.size() >= 0xFFFFFFFFull) {
      SetError(error, "resource " + e.type + " " + std::to_string(e.id) + " is too large");
      return {};
    }
    // insert reports false when the key is already there. The key uses the canonical type, while
    // the bytes written below keep the caller's spelling.
    if (!seen.insert({CanonicalType(e.type), e.id}).second) {
      SetError(error, "duplicate resource " + e.type + " " + std::to_string(e.id));
      return {};
    }
    PutU16(&out, static_cast<std::uint16_t>(e.type.size()));
    out += e.type;
    // A negative id is stored as its two's complement bits, and the parser's cast back to int
    // restores it: -1 travels as 0xFFFFFFFF.
    PutU32(&out, static_cast<std::uint32_t>(e.id));
    PutU32(&out, static_cast<std::uint32_t>(e.bytes.size()));
    out += e.bytes;
  }
  return out;
}

// Builds the list in a local vector and moves it out after the last check, so a failure leaves
// *entries as it was. A null entries makes this a pure validity check.
bool ParseResourceSection(const void* data, std::size_t size, std::vector<ResourceEntry>* entries,
                          std::string* error) {
  if (!data && size) return SetError(error, "no data");
  Reader r(data, size);
  std::string sig;
  if (!r.bytes(kResourceSignature.size(), &sig) || sig != kResourceSignature)
    return SetError(error, "not a resource section (bad signature)");
  std::uint32_t count;
  if (!r.u32(&count)) return SetError(error, "truncated resource section (count)");
  if (count > kMaxEntries) return SetError(error, "resource count too large");
  // Each entry takes at least 11 bytes: a count beyond that is a lie.
  if (count > r.remaining() / 11) return SetError(error, "resource count exceeds the section");
  std::vector<ResourceEntry> out;
  out.reserve(count);
  std::set<std::pair<std::string, int>> seen;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint16_t tlen;
    std::uint32_t id, blen;
    ResourceEntry e;
    if (!r.u16(&tlen) || tlen == 0 || tlen > 255 || !r.bytes(tlen, &e.type) || !r.u32(&id) || !r.u32(&blen) ||
        !r.bytes(blen, &e.bytes))
      return SetError(error, "truncated or invalid resource entry " + std::to_string(k));
    e.id = static_cast<int>(id);
    if (!seen.insert({CanonicalType(e.type), e.id}).second)
      return SetError(error, "duplicate resource " + e.type + " " + std::to_string(e.id));
    out.push_back(std::move(e));
  }
  if (r.remaining() != 0) return SetError(error, "bytes after the last resource entry");
  if (entries) *entries = std::move(out);
  return true;
}

// ---- ELF -------------------------------------------------------------------------------
namespace {

// Reads [offset, offset+size) of the underlying file; false outside it.
using ReadAt = bool (*)(void* ctx, std::uint64_t offset, std::size_t size, void* out);

std::uint64_t Le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

constexpr std::uint64_t kMaxSectionSize = 1ull << 30;

// Finds a section by walking the section header table: file header, name table, then each header
// until a name matches. All access goes through read, and offsets taken from the file are checked
// against file_size first. The first section with the name decides the outcome, even when its
// bytes turn out to be unreadable.
bool ElfSection(ReadAt read, void* ctx, std::uint64_t file_size, std::string_view name, std::string* bytes,
                std::string* error) {
  unsigned char eh[64];
  if (file_size < sizeof eh || !read(ctx, 0, sizeof eh, eh)) return SetError(error, "too short for an ELF header");
  if (std::memcmp(eh, "\x7f" "ELF", 4) != 0) return SetError(error, "not an ELF file");
  if (eh[4] != 2 || eh[5] != 1) return SetError(error, "not a 64-bit little-endian ELF file");
  const std::uint64_t shoff = Le(eh + 0x28, 8);
  const std::uint64_t shentsize = Le(eh + 0x3A, 2);
  std::uint64_t shnum = Le(eh + 0x3C, 2);
  std::uint64_t shstrndx = Le(eh + 0x3E, 2);
  if (shoff == 0) return SetError(error, "no section headers");
  if (shentsize < 64) return SetError(error, "bad section header size");
  auto header = [&](std::uint64_t index, unsigned char* sh) {
    // Bounding index first keeps index * shentsize within the file size, so the product cannot
    // overflow; the at < shoff test then catches a wrap in the addition. The division relies on
    // shentsize having passed the minimum above.
    if (index > (file_size / shentsize)) return false;
    const std::uint64_t at = shoff + index * shentsize;
    if (at < shoff || at > file_size || file_size - at < 64) return false;
    return read(ctx, at, 64, sh);
  };
  unsigned char sh[64];
  if (shnum == 0 || shstrndx == 0xFFFF) {  // extended numbering: the real values sit in section 0
    if (!header(0, sh)) return SetError(error, "truncated section header table");
    if (shnum == 0) shnum = Le(sh + 32, 8);
    if (shstrndx == 0xFFFF) shstrndx = Le(sh + 40, 4);
  }
  // Each header takes at least 64 bytes, so a larger count cannot be real; this also bounds the
  // loop below.
  if (shnum == 0 || shnum > file_size / 64) return SetError(error, "bad section count");
  if (shstrndx >= shnum) return SetError(error, "bad section name table index");
  if (!header(shstrndx, sh)) return SetError(error, "truncated section header table");
  const std::uint64_t stroff = Le(sh + 24, 8), strsize = Le(sh + 32, 8);
  if (stroff > file_size || strsize > file_size - stroff || strsize > kMaxSectionSize)
    return SetError(error, "section name table outside the file");
  std::string strtab(static_cast<std::size_t>(strsize), '\0');
  if (strsize && !read(ctx, stroff, strtab.size(), strtab.data())) return SetError(error, "cannot read section names");
  for (std::uint64_t i = 0; i < shnum; ++i) {
    if (!header(i, sh)) return SetError(error, "truncated section header table");
    const std::uint64_t name_off = Le(sh, 4);
    // A header with an unusable name is passed over, so one bad name does not hide the other
    // sections.
    if (name_off >= strtab.size()) continue;
    const std::size_t end = strtab.find('\0', name_off);
    if (end == std::string::npos) continue;
    if (std::string_view(strtab).substr(name_off, end - name_off) != name) continue;
    const std::uint32_t type = static_cast<std::uint32_t>(Le(sh + 4, 4));
    if (type == 8 /* SHT_NOBITS */) return SetError(error, "section has no bytes in the file");
    const std::uint64_t off = Le(sh + 24, 8), size = Le(sh + 32, 8);
    if (off > file_size || size > file_size - off || size > kMaxSectionSize)
      return SetError(error, "section outside the file");
    std::string out(static_cast<std::size_t>(size), '\0');
    if (size && !read(ctx, off, out.size(), out.data())) return SetError(error, "cannot read the section");
    if (bytes) *bytes = std::move(out);
    return true;
  }
  return SetError(error, "no section " + std::string(name));
}

struct Memory {
  const unsigned char* p;
  std::size_t n;
};

bool ReadMemory(void* ctx, std::uint64_t offset, std::size_t size, void* out) {
  const auto* m = static_cast<Memory*>(ctx);
  if (offset > m->n || size > m->n - offset) return false;
  std::memcpy(out, m->p + offset, size);
  return true;
}

bool ReadFd(void* ctx, std::uint64_t offset, std::size_t size, void* out) {
  const int fd = *static_cast<int*>(ctx);
  auto* p = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    // pread takes an explicit offset and may return less than asked, so the loop continues from
    // done until the whole range is in.
    const ssize_t r = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    // Zero means end of file, for instance when the file shrank after its size was taken; a
    // partial range counts as failure.
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

bool ReadElfSection(const void* file, std::size_t size, std::string_view name, std::string* bytes,
                    std::string* error) {
  if (!file) return SetError(error, "no data");
  Memory m{static_cast<const unsigned char*>(file), size};
  return ElfSection(ReadMemory, &m, size, name, bytes, error);
}

bool ReadElfSectionFromFile(const std::string& path, std::string_view name, std::string* bytes, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SetError(error, path + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return SetError(error, path + ": not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > (1ull << 30)) {
    close(fd);
    return SetError(error, path + ": file too large");
  }
  std::string why;
  const bool ok = ElfSection(ReadFd, &fd, static_cast<std::uint64_t>(st.st_size), name, bytes, &why);
  close(fd);
  if (!ok) return SetError(error, path + ": " + why);
  return true;
}

bool ReadModuleResources(const std::string& path, std::vector<ResourceEntry>* entries, std::string* error) {
  std::string section, why;
  if (!ReadElfSectionFromFile(path, kResourceSectionName, &section, error)) return false;
  if (!ParseResourceSection(section.data(), section.size(), entries, &why))
    return SetError(error, path + ": " + why);
  return true;
}

namespace {
struct CachedFile {
  // No real file has size -1, so a freshly made cache entry fails the comparison and gets loaded
  // on first use.
  off_t size = -1;
  std::int64_t mtime_ns = 0;
  ino_t ino = 0;
  bool ok = false;
  std::map<std::pair<std::string, int>, std::string> entries;
};
std::mutex g_res_mu;
std::map<std::string, CachedFile> g_res_cache;
}  // namespace

bool FindResourceInFile(const std::string& path, std::string_view type, int id, std::string* bytes) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Held through a reload as well, so threads asking for the same changed file do not parse it
  // side by side or see a half-filled map.
  std::lock_guard<std::mutex> lock(g_res_mu);
  CachedFile& c = g_res_cache[path];
  // Any difference in size, modification time or inode reloads; the inode catches a file replaced
  // by another of equal size and time. A failed load is remembered too: the map stays empty and
  // lookups miss until the file changes.
  if (c.size != st.st_size || c.mtime_ns != mtime || c.ino != st.st_ino) {
    c = CachedFile{};
    c.size = st.st_size;
    c.mtime_ns = mtime;
    c.ino = st.st_ino;
    std::vector<ResourceEntry> list;
    c.ok = ReadModuleResources(path, &list, nullptr);
    for (auto& e : list) c.entries[{CanonicalType(e.type), e.id}] = std::move(e.bytes);
  }
  auto it = c.entries.find({CanonicalType(type), id});
  if (it == c.entries.end()) return false;
  if (bytes) *bytes = it->second;
  return true;
}

bool FindModuleResource(HINSTANCE h, const std::string& type, int id, std::string* bytes) {
  return FindResourceInFile(GetModuleFilePath(h), type, id, bytes);
}

std::u16string LoadStringU16(HINSTANCE h, UINT id) {
  std::string utf8;
  // Ids above the int range would turn negative in the cast and could match some other entry.
  if (id > 0x7FFFFFFFu || !FindModuleResource(h, "STRING", static_cast<int>(id), &utf8)) return {};
  return Utf8ToUtf16(utf8);
}

int LoadStringW(HINSTANCE h, UINT id, LPWSTR buffer, int cchMax) {
  if (!buffer || cchMax <= 0) return 0;
  const std::u16string s = LoadStringU16(h, id);
  // Leaves one unit for the terminator: a 5-unit string with cchMax 4 gives 3 units, a zero and
  // the result 3. A missing string gives an empty buffer and 0.
  const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(cchMax - 1));
  std::memcpy(buffer, s.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return static_cast<int>(n);
}

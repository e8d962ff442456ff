// Module resources: the container held in the ELF section ".kivrsrc" of a
// module's file (added after linking with
//   objcopy --add-section .kivrsrc=FILE --set-section-flags .kivrsrc=noload,readonly
// ), its writer for the build-time resource tool, and its readers.
// FindModuleResource / LoadStringW (com.h) are built on these.
//
// Container format, little-endian, every field bounds-checked on reading:
//   8 bytes  signature "KIVRSRC1"
//   u32      entry count (at most 1,000,000)
//   entries, each:
//     u16    length of the type name (1..255), then its bytes (ASCII, e.g. "TYPELIB")
//     i32    id
//     u32    length of the data, then the data
// Nothing may follow the last entry. (type, id) pairs are unique; type names
// compare case-insensitively.
//
// Type names: "TYPELIB", "STRING", "BITMAP", "DIALOG", or any other name; a
// numeric type is the name "#N" (ResourceTypeName maps the platform's
// RT_BITMAP_ID / RT_DIALOG_ID / RT_STRING_ID to "BITMAP" / "DIALOG" / "STRING").
//
// String table: one entry per string, type "STRING", id = the string id,
// data = the string in UTF-8 (no terminator). LoadStringW converts to UTF-16.
// Bitmaps, dialogs and type libraries are opaque blobs here; their formats
// belong to the layers that read them (gdi, ui, typelib.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <kivcontrol/platform/com/types.h>

inline constexpr const char* kResourceSectionName = ".kivrsrc";
inline constexpr std::string_view kResourceSignature{"KIVRSRC1", 8};

struct ResourceEntry {
  std::string type;  // "TYPELIB", "STRING", "BITMAP", "DIALOG", "#N", ...
  int id = 0;
  std::string bytes;
  friend bool operator==(const ResourceEntry&, const ResourceEntry&) = default;
};

// The canonical name of a resource type: the platform's numeric ids 2, 5, 6
// become "BITMAP", "DIALOG", "STRING"; other numbers "#N".
KIV_PLATFORM_API std::string ResourceTypeName(WORD numericType);
// A string-table entry (type "STRING", UTF-8 data).
KIV_PLATFORM_API ResourceEntry MakeStringResource(int id, std::u16string_view text);

// The section's content. Empty when an entry cannot be written (type name
// empty or longer than 255 bytes, data of 4 GiB or more, duplicate
// (type, id)); *error says which.
KIV_PLATFORM_API std::string BuildResourceSection(const std::vector<ResourceEntry>& entries,
                                                  std::string* error = nullptr);
// Parses a section's content; false (and *error) for a foreign, truncated or
// inconsistent container. Never reads outside [data, data+size).
KIV_PLATFORM_API bool ParseResourceSection(const void* data, std::size_t size,
                                           std::vector<ResourceEntry>* entries,
                                           std::string* error = nullptr);

// The bytes of the named section of an ELF file held in memory (64-bit
// little-endian ELF; section headers and the section-name table
// bounds-checked). False for anything else, a missing section, or a
// SHT_NOBITS section.
KIV_PLATFORM_API bool ReadElfSection(const void* file, std::size_t size, std::string_view name,
                                     std::string* bytes, std::string* error = nullptr);
// The same from a file on disk (files over 1 GiB are refused).
KIV_PLATFORM_API bool ReadElfSectionFromFile(const std::string& path, std::string_view name,
                                             std::string* bytes, std::string* error = nullptr);
// All resources of a module file; false when it has no valid .kivrsrc section.
KIV_PLATFORM_API bool ReadModuleResources(const std::string& path, std::vector<ResourceEntry>* entries,
                                          std::string* error = nullptr);
// One resource of a module file, with the per-file cache that
// FindModuleResource uses (refreshed when the file's size or mtime changes).
KIV_PLATFORM_API bool FindResourceInFile(const std::string& path, std::string_view type, int id,
                                         std::string* bytes);

// Module resources (stub; implementation follows).
#include "platform/com/resources.h"

std::string ResourceTypeName(WORD n) { return "#" + std::to_string(n); }
ResourceEntry MakeStringResource(int id, std::u16string_view) { return ResourceEntry{"STRING", id, {}}; }
std::string BuildResourceSection(const std::vector<ResourceEntry>&, std::string*) { return {}; }
bool ParseResourceSection(const void*, std::size_t, std::vector<ResourceEntry>*, std::string*) { return false; }
bool ReadElfSection(const void*, std::size_t, std::string_view, std::string*, std::string*) { return false; }
bool ReadElfSectionFromFile(const std::string&, std::string_view, std::string*, std::string*) { return false; }
bool ReadModuleResources(const std::string&, std::vector<ResourceEntry>*, std::string*) { return false; }
bool FindResourceInFile(const std::string&, std::string_view, int, std::string*) { return false; }

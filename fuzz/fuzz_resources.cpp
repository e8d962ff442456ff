// libFuzzer: the resource container and the ELF section reader.
#include <cstddef>
#include <cstdint>

#include "platform/com/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<ResourceEntry> entries;
  ParseResourceSection(data, size, &entries, nullptr);
  std::string section;
  if (ReadElfSection(data, size, ".kivrsrc", &section, nullptr))
    ParseResourceSection(section.data(), section.size(), &entries, nullptr);
  return 0;
}

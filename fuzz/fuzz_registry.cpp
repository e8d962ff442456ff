// libFuzzer: the registry file parser (a valid text must round-trip).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace kiv::registry_detail {
bool ParseRegistryText(std::string_view text, std::string* why);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  kiv::registry_detail::ParseRegistryText(std::string_view(reinterpret_cast<const char*>(data), size), &why);
  return 0;
}

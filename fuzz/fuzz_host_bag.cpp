// libFuzzer: kivhost's property bag file reader. A bag it accepts must
// read back to the same entries after it has been written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "container/persist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ComPtr<kivcontainer::PropertyBagFile> bag = kivcontainer::PropertyBagFile::Create();
  std::string error;
  if (!bag->Parse(bytes, &error)) {
    if (error.empty() || !bag->entries().empty()) std::abort();
    return 0;
  }
  ComPtr<kivcontainer::PropertyBagFile> again = kivcontainer::PropertyBagFile::Create();
  if (!again->Parse(bag->Serialize(), &error) || again->entries() != bag->entries()) std::abort();
  return 0;
}

// libFuzzer: the type library binary parser, and the ITypeLib built from
// whatever it accepts (printed, so every member is visited).
#include <cstddef>
#include <cstdint>

#include "platform/com/typelib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ITypeLib* lib = nullptr;
  if (SUCCEEDED(LoadTypeLibFromBytes(data, size, &lib)) && lib) {
    (void)FormatTypeLibAsIdl(lib);
    lib->Release();
  }
  return 0;
}

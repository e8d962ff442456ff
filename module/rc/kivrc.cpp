// kivrc: builds the module's resource section (string table, toolbox
// bitmaps, dialogs, the type library generated from the controls' tables)
// into one file, which the build adds to KivControl.so as ".kivrsrc".
// Usage: kivrc OUTPUT
#include <cstdio>
#include <string>

#include "resources/resource_set.h"
#include "platform/com/fileio.h"
#include "module/typelib_desc.h"

namespace kiv::rc {
std::vector<ResourceProvider>& ResourceProviders() {
  static std::vector<ResourceProvider> providers;
  return providers;
}
}  // namespace kiv::rc

KIV_RESOURCES(TypeLibrary) {
  const TypeLibDesc desc = kiv::BuildKivTypeLib();
  std::string why;
  if (FAILED(ValidateTypeLibDesc(desc, &why))) {
    std::fprintf(stderr, "kivrc: the type library does not validate: %s\n", why.c_str());
    return;  // missing entry: main reports it
  }
  out.push_back(ResourceEntry{"TYPELIB", 1, SerializeTypeLib(desc)});
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivrc OUTPUT\n");
    return 2;
  }
  std::vector<ResourceEntry> entries;
  for (kiv::rc::ResourceProvider p : kiv::rc::ResourceProviders()) p(entries);
  bool haveTypeLib = false;
  for (const ResourceEntry& e : entries)
    if (e.type == "TYPELIB" && e.id == 1 && !e.bytes.empty()) haveTypeLib = true;
  if (!haveTypeLib) {
    std::fprintf(stderr, "kivrc: no type library\n");
    return 1;
  }
  std::string error;
  const std::string section = BuildResourceSection(entries, &error);
  if (section.empty()) {
    std::fprintf(stderr, "kivrc: %s\n", error.c_str());
    return 1;
  }
  if (WriteFileAtomically(argv[1], section, &error) != FileStatus::Ok) {
    std::fprintf(stderr, "kivrc: cannot write %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}

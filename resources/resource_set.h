// How resource sources contribute to the module's resource section: each
// source file (resources/*.cpp, module/rc/*.cpp) adds its entries with
// KIV_RESOURCES; the resource tool collects them all.
#pragma once

#include <vector>

#include "platform/com/resources.h"

namespace kiv::rc {

using ResourceProvider = void (*)(std::vector<ResourceEntry>& out);

std::vector<ResourceProvider>& ResourceProviders();

struct ResourceRegistrar {
  explicit ResourceRegistrar(ResourceProvider p) { ResourceProviders().push_back(p); }
};

}  // namespace kiv::rc

#define KIV_RESOURCES(name)                                                        \
  static void name(std::vector<ResourceEntry>& out);                               \
  static const ::kiv::rc::ResourceRegistrar name##_registrar_{&name};              \
  static void name(std::vector<ResourceEntry>& out)

// Before any test runs, KIV_REGISTRY points at a private file, so that a test
// that forgets its fixture still cannot reach the user's registry.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {
const bool kGuard = [] {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kivcom-guard-" + std::to_string(getpid()) + "-registry")).string();
  setenv("KIV_REGISTRY", path.c_str(), 1);
  return true;
}();
}  // namespace

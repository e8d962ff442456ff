// A fresh folder of the tests' own under the system's temporary folder
// (TMPDIR where it is set), named PREFIX and six random characters.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kivtest {

// The folder's path, or "" when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

}  // namespace kivtest

// kivhost serve: runs a script as run does, then serves its window.
#pragma once

#include <string>
#include <vector>

namespace kivhost {

// args: what follows "serve" on the command line. Returns the exit status.
int RunServe(const std::vector<std::string>& args);

}  // namespace kivhost

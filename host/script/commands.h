// The table of script commands: each command is one row, and the usage
// faults and the script part of `kivhost --help` are read from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivhost {

class Host;

struct CommandRow {
  const char* name;
  // The words a line of it has, the command's own among them: fewer or more
  // is the fault "usage: " + usage (a null usage: the handler checks).
  std::size_t min_words, max_words;
  const char* usage;
  void (*run)(Host& host, const std::vector<std::u16string>& words);
  // Its lines in the help's list of script commands (empty: on another row's).
  const char* help;
};

// The row of a command, or null.
const CommandRow* FindCommand(std::string_view name);
// The script commands' part of `kivhost --help`, in table order.
std::string ScriptCommandsHelp();

}  // namespace kivhost

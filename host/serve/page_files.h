// The screen page's files, embedded into kivhost when it is built (from
// host/serve/page/ and host/design/page/), so the server reads no file at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivhost::serve {

struct PageFile {
  std::string_view name;  // e.g. "screen.js"
  std::string_view type;  // its Content-Type
  std::string_view bytes;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

// The file of that name, or null.
const PageFile* FindPageFile(std::string_view name);

}  // namespace kivhost::serve

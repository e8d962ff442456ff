// libFuzzer: kivhost's CSV row reader (the feed). A row it accepts must
// read back to the same cells when every cell is written quoted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "container/text.h"
#include "host/script/words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view row(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> cells;
  std::string error;
  if (!kivhost::SplitCsvRow(row, &cells, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (cells.empty()) std::abort();  // even an empty row is one empty cell
  std::string written;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) written += ',';
    written += '"';
    for (char c : cells[i]) written += c == '"' ? std::string("\"\"") : std::string(1, c);
    written += '"';
  }
  std::vector<std::string> again;
  if (!kivhost::SplitCsvRow(written, &again, &error) || again != cells) std::abort();
  return 0;
}

// libFuzzer: kivhost's script word splitter. A line it accepts must come
// back word for word when its words are quoted as `get` quotes strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "container/text.h"
#include "host/script/words.h"
#include "container/values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<std::u16string> words;
  std::string error;
  if (!kivhost::SplitWords(line, &words, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  std::string quoted;
  for (const std::u16string& w : words) {
    if (!quoted.empty()) quoted += ' ';
    quoted += kivcontainer::QuoteString(w);
  }
  std::vector<std::u16string> again;
  if (!kivhost::SplitWords(quoted, &again, &error) || again != words) std::abort();
  return 0;
}

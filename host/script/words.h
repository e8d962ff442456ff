// kivhost's script texts: the words of a script line, frame-name patterns
// and CSV rows. Pure functions, no COM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivhost {

// ---- script words ------------------------------------------------------------
// Splits one script line into words. A word in double quotes may hold
// blanks and the escapes \n \r \t \" \\ \uXXXX; it must be followed by a
// blank or the end of the line. Words come back as UTF-16 (a \uXXXX may be
// any code unit). On a malformed line returns false and sets *error.
bool SplitWords(std::string_view line, std::vector<std::u16string>* words, std::string* error);

// ---- frame-name patterns ---------------------------------------------------------
// A file-name pattern with exactly one integer conversion: "%d", "%Nd" or
// "%0Nd" (N at most 20); "%%" stands for a percent sign. Anything else is
// refused, so a pattern from a script never reaches printf.
struct FramePattern {
  std::string prefix;
  std::string suffix;
  int width = 0;
  bool zero_pad = false;
  std::string Format(std::uint64_t n) const;
};
std::optional<FramePattern> ParseFramePattern(std::string_view pattern, std::string* error);

// ---- CSV ---------------------------------------------------------------------------
// One row of comma-separated cells; a cell in double quotes may hold commas
// and "" for a quote. False on an unterminated or malformed quoted cell.
bool SplitCsvRow(std::string_view line, std::vector<std::string>* cells, std::string* error);

}  // namespace kivhost

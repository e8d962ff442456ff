// kivhost's script texts: words, frame-name patterns, CSV rows.
#include "host/script/words.h"

#include "container/values.h"

namespace kivhost {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

using kivcontainer::ReadHex4;
using kivcontainer::ToUtf16;

bool SplitWords(std::string_view line, std::vector<std::u16string>* words, std::string* error) {
  words->clear();
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) return true;
    if (line[i] != '"') {
      const std::size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      words->push_back(ToUtf16(line.substr(start, i - start)));
      continue;
    }
    ++i;  // opening quote
    std::u16string word;
    std::string run;  // plain UTF-8 bytes not yet converted
    auto flush = [&] {
      word += ToUtf16(run);
      run.clear();
    };
    bool closed = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '"') {
        closed = true;
        ++i;
        break;
      }
      if (c != '\\') {
        run.push_back(c);
        ++i;
        continue;
      }
      if (i + 1 >= line.size()) {
        *error = "unfinished escape at the end of the line";
        return false;
      }
      const char e = line[i + 1];
      char16_t unit = 0;
      switch (e) {
        case 'n': run.push_back('\n'); break;
        case 'r': run.push_back('\r'); break;
        case 't': run.push_back('\t'); break;
        case '"': run.push_back('"'); break;
        case '\\': run.push_back('\\'); break;
        case 'u':
          if (!ReadHex4(line, i + 2, &unit)) {
            *error = "\\u must be followed by four hex digits";
            return false;
          }
          flush();
          word.push_back(unit);
          i += 4;
          break;
        default:
          *error = std::string("unknown escape \\") + e;
          return false;
      }
      i += 2;
    }
    if (!closed) {
      *error = "unterminated quoted word";
      return false;
    }
    if (i < line.size() && !IsBlank(line[i])) {
      *error = "a quoted word must be followed by a blank";
      return false;
    }
    flush();
    words->push_back(std::move(word));
  }
}

std::string FramePattern::Format(std::uint64_t n) const {
  std::string digits = std::to_string(n);
  if (int(digits.size()) < width)
    digits.insert(0, std::size_t(width) - digits.size(), zero_pad ? '0' : ' ');
  return prefix + digits + suffix;
}

std::optional<FramePattern> ParseFramePattern(std::string_view pattern, std::string* error) {
  FramePattern p;
  bool seen = false;
  std::string* part = &p.prefix;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      part->push_back(pattern[i]);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      part->push_back('%');
      ++i;
      continue;
    }
    if (seen) {
      *error = "the pattern holds more than one conversion";
      return std::nullopt;
    }
    std::size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '0') {
      p.zero_pad = true;
      ++j;
    }
    int width = 0;
    int digits = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 3) {
      width = width * 10 + (pattern[j] - '0');
      ++j;
      ++digits;
    }
    if (j >= pattern.size() || pattern[j] != 'd' || width > 20) {
      *error = "the pattern's conversion must be %d, %Nd or %0Nd (N at most 20)";
      return std::nullopt;
    }
    p.width = width;
    seen = true;
    part = &p.suffix;
    i = j;
  }
  if (!seen) {
    *error = "the pattern holds no %d";
    return std::nullopt;
  }
  return p;
}

bool SplitCsvRow(std::string_view line, std::vector<std::string>* cells, std::string* error) {
  cells->clear();
  std::size_t i = 0;
  while (true) {
    std::string cell;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            cell.push_back('"');
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        cell.push_back(line[i++]);
      }
      if (!closed) {
        *error = "unterminated quoted cell";
        return false;
      }
      if (i < line.size() && line[i] != ',') {
        *error = "a quoted cell must be followed by a comma or the end of the row";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ',') cell.push_back(line[i++]);
    }
    cells->push_back(std::move(cell));
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}


}  // namespace kivhost

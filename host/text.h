// kivhost's texts: script words, quoting of output values, the escapes of
// the property bag, number parsing and printing, frame-name patterns and
// CSV rows. Pure functions, no COM.
#pragma once

#include "host/export.h"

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
KIV_CONTAINER_API bool SplitWords(std::string_view line, std::vector<std::u16string>* words, std::string* error);

// The platform's codec under the host's short names (for file names and
// messages: a lone surrogate becomes U+FFFD there, having no escape).
KIV_CONTAINER_API std::string ToUtf8(std::u16string_view s);
KIV_CONTAINER_API std::u16string ToUtf16(std::string_view s);

// A value as `get` prints it: double quotes, \n \r \t \" \\ escaped, other
// control characters and lone surrogates as \uXXXX, the rest as UTF-8.
KIV_CONTAINER_API std::string QuoteString(std::u16string_view s);

// ---- property bag text ---------------------------------------------------------
// \\ \n \r \t escaped; a lone surrogate (which UTF-8 cannot hold) as \uXXXX.
KIV_CONTAINER_API std::string BagEscape(std::u16string_view s);
// The inverse; false on an unknown escape or a cut-off one.
KIV_CONTAINER_API bool BagUnescape(std::string_view s, std::u16string* out);

// ---- numbers -------------------------------------------------------------------
enum class ParseStatus { Ok, NotANumber, OutOfRange };

// Decimal with an optional sign, or 0x hexadecimal (optionally signed).
// Decimal must lie in [min, max]; hexadecimal may also give the bit pattern
// of an unsigned value up to hex_max (0xFFFF for a 16-bit field), which is
// then read as the signed value of that width.
struct IntegerRange {
  std::int64_t min;
  std::int64_t max;
  std::uint64_t hex_max;
};
KIV_CONTAINER_API ParseStatus ParseInteger(std::string_view text, const IntegerRange& range, std::int64_t* out);
inline constexpr IntegerRange kI1Range{-128, 127, 0xFF};
inline constexpr IntegerRange kI2Range{-32768, 32767, 0xFFFF};
inline constexpr IntegerRange kI4Range{INT32_MIN, INT32_MAX, 0xFFFFFFFFu};
inline constexpr IntegerRange kUI1Range{0, 255, 0xFF};
inline constexpr IntegerRange kUI2Range{0, 65535, 0xFFFF};
inline constexpr IntegerRange kUI4Range{0, UINT32_MAX, 0xFFFFFFFFu};
// A colour: any 32-bit pattern, as an unsigned decimal, a negative decimal
// or hexadecimal.
inline constexpr IntegerRange kColorRange{INT32_MIN, UINT32_MAX, 0xFFFFFFFFu};

// C number syntax (strtod, in the C locale): decimal, hexadecimal floats,
// inf, -inf, nan. The whole text must be the number.
KIV_CONTAINER_API ParseStatus ParseDouble(std::string_view text, double* out);

// "%.17g"
KIV_CONTAINER_API std::string FormatDouble17(double v);
// The shortest text that reads back exactly ("inf", "-inf", "nan" for those).
KIV_CONTAINER_API std::string FormatDoubleShortest(double v);

// ---- frame-name patterns ---------------------------------------------------------
// A file-name pattern with exactly one integer conversion: "%d", "%Nd" or
// "%0Nd" (N at most 20); "%%" stands for a percent sign. Anything else is
// refused, so a pattern from a script never reaches printf.
struct KIV_CONTAINER_API FramePattern {
  std::string prefix;
  std::string suffix;
  int width = 0;
  bool zero_pad = false;
  std::string Format(std::uint64_t n) const;
};
KIV_CONTAINER_API std::optional<FramePattern> ParseFramePattern(std::string_view pattern, std::string* error);

// ---- CSV ---------------------------------------------------------------------------
// One row of comma-separated cells; a cell in double quotes may hold commas
// and "" for a quote. False on an unterminated or malformed quoted cell.
KIV_CONTAINER_API bool SplitCsvRow(std::string_view line, std::vector<std::string>* cells, std::string* error);

}  // namespace kivhost

// The value texts the hosting library reads and writes, and kivhost with
// it: quoting of output values, the escapes of the property bag, number
// parsing and printing. Pure functions, no COM. Not installed: compiled
// into each binary that uses it (hidden there), not exported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "container/text.h"

namespace kivcontainer {

// A hexadecimal digit's value, or -1; four hex digits at s[i..i+4) as one
// UTF-16 unit (false when they are not there).
int HexDigit(char c);
bool ReadHex4(std::string_view s, std::size_t i, char16_t* out);

// A value as `get` prints it: double quotes, \n \r \t \" \\ escaped, other
// control characters and lone surrogates as \uXXXX, the rest as UTF-8.
std::string QuoteString(std::u16string_view s);

// ---- property bag text ---------------------------------------------------------
// \\ \n \r \t escaped; a lone surrogate (which UTF-8 cannot hold) as \uXXXX.
std::string BagEscape(std::u16string_view s);
// The inverse; false on an unknown escape or a cut-off one.
bool BagUnescape(std::string_view s, std::u16string* out);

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
ParseStatus ParseInteger(std::string_view text, const IntegerRange& range, std::int64_t* out);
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
ParseStatus ParseDouble(std::string_view text, double* out);

// "%.17g"
std::string FormatDouble17(double v);
// The shortest text that reads back exactly ("inf", "-inf", "nan" for those).
std::string FormatDoubleShortest(double v);

}  // namespace kivcontainer

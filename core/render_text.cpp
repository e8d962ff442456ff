// The text-box and number-box renderers. Both are bounded whatever the
// host writes: the text box hands the platform only the characters that
// can reach its box, and the number box formats into a fixed buffer with a
// bounded precision.
#include <langinfo.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/fonts.h"
#include "core/render.h"
#include "core/render_p.h"
#include "core/saturate.h"

namespace kiv {

using kiv::OwnedObject;
using kiv::SelectedObject;
using detail::TextLength;

namespace {

// ---- the part of a text that can show --------------------------------------------
// Every character advances one cell of the font's width (the font is
// monospaced; a surrogate pair is one character), and the platform clips
// the text to its box. So for a single line only the characters within a
// box's width of the aligned edge can show; the rest can be left out
// without changing a pixel.

struct TextSpan {
  const WCHAR* text;
  int length;
};

constexpr bool IsHighSurrogate(WCHAR c) { return (c & 0xFC00) == 0xD800; }
constexpr bool IsLowSurrogate(WCHAR c) { return (c & 0xFC00) == 0xDC00; }

// The index just past `count` characters from the start (or the length).
int ForwardCharacters(const WCHAR* text, int length, int count) {
  int i = 0;
  for (; i < length && count > 0; --count) {
    i += (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) ? 2 : 1;
  }
  return i;
}

// The index where the last `count` characters begin (or 0).
int BackwardCharacters(const WCHAR* text, int length, int count) {
  int i = length;
  for (; i > 0 && count > 0; --count) {
    i -= (IsLowSurrogate(text[i - 1]) && i >= 2 && IsHighSurrogate(text[i - 2])) ? 2 : 1;
  }
  return i;
}

// Every unit is a character except the second of a surrogate pair. Pairs
// cannot overlap, so counting them position by position is exact; written
// without branches so that long texts count quickly.
int CountSurrogatePairs(const WCHAR* text, int length) {
  int pairs = 0;
  for (int i = 0; i + 1 < length; ++i) pairs += IsHighSurrogate(text[i]) & IsLowSurrogate(text[i + 1]);
  return pairs;
}

TextSpan VisiblePart(const WCHAR* text, int length, int alignment, int advance, LONG boxWidth) {
  if (boxWidth <= 0) return {text, 0};  // an empty box shows nothing
  // The cells across the box, and one more on each side for glyphs reaching
  // out of their cell.
  const int cells = boxWidth / advance + 2;
  switch (alignment) {
    case kAlignLeft:
      return {text, ForwardCharacters(text, length, cells)};
    case kAlignRight: {
      const int start = BackwardCharacters(text, length, cells);
      return {text + start, length - start};
    }
    case kAlignCentre: {
      // Dropping the same number of characters from both ends keeps the
      // middle where it was. What is kept stays wider than the box, so the
      // platform's rounding of the (negative) centring offset is the same
      // for both texts.
      const int pairs = CountSurrogatePairs(text, length);
      const int characters = length - pairs;
      const int drop = characters > cells + 1 ? (characters - cells - 1) / 2 : 0;
      if (pairs == 0) return {text + drop, length - 2 * drop};  // one unit a character
      const int start = ForwardCharacters(text, length, drop);
      const int end = BackwardCharacters(text, length, drop);
      return {text + start, end - start};
    }
    default:  // not an alignment the controls use: hand over all of it
      return {text, length};
  }
}

// ---- the number text ---------------------------------------------------------------
// A double's exact decimal expansion ends within 1074 places after the
// point (2^-1074 is the smallest step), so printing with more decimals only
// appends zeros: formatting with at most kMaxPrecision decimals and
// appending those zeros ourselves gives the same characters as any larger
// count, in a fixed buffer and bounded time.
constexpr int kMaxPrecision = 1100;
// Sign, 309 integer digits (1.8e308), point, decimals, NUL: 1412. The rest
// holds the appended zeros, enough for any box up to 16 000 pixels wide.
constexpr int kNumberCapacity = 2048;
// The widest surface there can be (the platform refuses larger bitmaps),
// for a context whose pixels it does not say.
constexpr int kWidestSurface = 1 << 26;

// `value` with `precision` decimals as printf's "%1.*f" writes it into
// `size` bytes, returning what printf returns. Both round the double's
// exact value (ties to even); with the C locale's decimal point (in every
// process that does not choose another) std::to_chars writes the same
// characters several times faster than printf's multi-precision path,
// which the bar graph's scale labels and value took in every paint. A
// process that chose another decimal point gets it from printf.
int FormatFixed(double value, int precision, char* out, std::size_t size) {
  const char* radix = nl_langinfo(RADIXCHAR);
  if (size > 0 && radix[0] == '.' && radix[1] == 0) {
    const auto [end, error] = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, precision);
    if (error == std::errc()) {
      *end = 0;
      return int(end - out);
    }
  }
  return std::snprintf(out, size, "%1.*f", precision, value);
}

// The number's text cut to `fitLength` characters (cut, not rounded), of
// which only the last `visible` are kept: the text is drawn right-aligned,
// so those keep their places and the ones before them lie further left than
// the surface reaches. Up to kNumberCapacity - 1 characters stay inline.
class NumberText {
 public:
  NumberText(double value, int decimals, int fitLength, int visible) {
    const int precision = decimals < 0 ? 0 : (decimals > kMaxPrecision ? kMaxPrecision : decimals);
    char formatted[kNumberCapacity];
    const int printed = FormatFixed(value, precision, formatted, sizeof formatted);
    const std::int64_t digits = printed < 0 ? 0 : (printed >= kNumberCapacity ? kNumberCapacity - 1 : printed);
    // The zeros a count beyond kMaxPrecision would have printed.
    const bool finite = value - value == 0;
    const std::int64_t zeros = finite && decimals > precision ? std::int64_t(decimals) - precision : 0;
    const std::int64_t whole = digits + zeros;
    const std::int64_t cut = fitLength < 0 ? 0 : (fitLength < whole ? fitLength : whole);
    const std::int64_t keep = visible < kNumberCapacity - 1 ? kNumberCapacity - 1 : visible;
    const std::int64_t first = cut > keep ? cut - keep : 0;
    length_ = int(cut - first);
    WCHAR* out = text_;
    if (length_ > kNumberCapacity) {
      overflow_.resize(std::size_t(length_));
      out = overflow_.data();
    }
    for (std::int64_t i = first; i < cut; ++i)
      out[i - first] = i < digits ? WCHAR(static_cast<unsigned char>(formatted[i])) : WCHAR(u'0');
    data_ = out;
  }
  NumberText(const NumberText&) = delete;
  NumberText& operator=(const NumberText&) = delete;
  const WCHAR* data() const { return data_; }
  int length() const { return length_; }

 private:
  WCHAR text_[kNumberCapacity];
  std::u16string overflow_;
  const WCHAR* data_ = text_;
  int length_ = 0;
};

}  // namespace

void DrawTextBox(const WCHAR* text, int length, int alignment, int fontType,
                 std::int32_t textColor, std::int32_t backColor, HDC dc, const RECT& rect) {
  const bool opaque = backColor >= 0;
  const COLORREF background = opaque ? COLORREF(backColor) : kBlack;

  const COLORREF previousTextColor = SetTextColor(dc, textColor < 0 ? kWhite : COLORREF(textColor));
  OwnedObject brush(CreateSolidBrush(background));
  const COLORREF previousBackColor = SetBkColor(dc, background);
  const int previousBackMode = SetBkMode(dc, opaque ? OPAQUE : TRANSPARENT);
  SelectedObject brushSelection(dc, brush.get());
  const LOGFONTW description = FontFor(fontType);
  OwnedObject font(CreateFontIndirectW(&description));
  SelectedObject fontSelection(dc, font.get());

  RECT box = rect;
  if (opaque) FillRect(dc, &box, HBRUSH(brush.get()));

  const TextSpan visible = VisiblePart(text ? text : u"", TextLength(text, length), alignment,
                                       CharacterWidth(fontType), SaturatingSub(rect.right, rect.left));
  DrawTextW(dc, visible.text, visible.length, &box, UINT(alignment) | DT_VCENTER | DT_SINGLELINE);

  fontSelection.Restore();
  SetBkMode(dc, previousBackMode);
  SetBkColor(dc, previousBackColor);
  brushSelection.Restore();
  SetTextColor(dc, previousTextColor);
  // The font and the brush are deleted as their holders go.
}

void DrawNumberBox(double value, int decimals, int fontType, std::int32_t textColor,
                   std::int32_t backColor, HDC dc, const RECT& rect) {
  // As many characters as fit the box at the font type's character width.
  const int advance = CharacterWidth(fontType);
  const int fitLength = SaturatingSub(rect.right, rect.left) / advance;
  SIZE surface{};  // its size only: reading its pixels would draw the paint's pending drawing now
  const bool known = GetContextSize(dc, &surface) && surface.cx > 0;
  const int visible = int(known ? surface.cx : kWidestSurface) / advance + 2;
  const NumberText text(value, decimals, fitLength, visible);
  DrawTextBox(text.data(), text.length(), kAlignRight, fontType, textColor, backColor, dc, rect);
}

}  // namespace kiv

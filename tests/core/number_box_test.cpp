// The number-box renderer: fixed-point text cut to the box, for every
// decimals count and value a host can write.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/render.h"
#include "tests/core/canvas.h"

namespace kiv {
namespace {

using test::Canvas;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text the number box hands to DrawText for a box of the given width.
std::string NumberText(double value, int decimals, int fontType, int width) {
  Canvas canvas(8, 8);
  DrawNumberBox(value, decimals, fontType, 0, -1, canvas.dc(), {0, 0, width, 16});
  return canvas.Texts().at(0);
}

std::string Printed(double value, int precision) {
  std::vector<char> buffer(std::size_t(precision) + 400);
  std::snprintf(buffer.data(), buffer.size(), "%.*f", precision, value);
  return buffer.data();
}

TEST(NumberBox, KeepsTheLeadingCharactersThatFit) {
  struct Case {
    double value;
    int decimals, fontType, width;
    const char* text;
  };
  const Case cases[] = {
      {100, 6, 0, 48, "100.00"},
      {0, 6, 0, 48, "0.0000"},
      {12345.678, 6, 0, 48, "12345."},
      {-5, 6, 0, 48, "-5.000"},
      {100, 6, 3, 48, "100"},       // 16 pixels a character
      {100, 6, 2, 48, "100.00"},    // tall, but 8 wide
      {100, 6, -1, 48, "100.00"},
      {42.5, 3, 0, 48, "42.500"},
      {19.999, 6, 0, 48, "19.999"},  // cut, not rounded
      {19.9999, 2, 0, 48, "20.00"},  // rounded by the format, then fits
      {12345.678, 0, 0, 48, "12346"},
      {7, 6, 0, 55, "7.0000"},       // 55 / 8 = 6
      {7, 6, 0, 7, ""},
      {7, 6, 0, 0, ""},
      {7, 6, 0, -48, ""},
      {3.7, -3, 0, 48, "4"},         // a negative count prints no decimals
      {3.7, INT_MIN, 0, 48, "4"},
      {0.1, 1000000, 0, 48, "0.1000"},
      {42.5, INT_MAX, 0, 48, "42.500"},
      {kNaN, 6, 0, 48, "nan"},
      {kInf, 6, 0, 48, "inf"},
      {-kInf, 6, 0, 48, "-inf"},
      {-kInf, 6, 0, 16, "-i"},
      {kNaN, INT_MAX, 0, 800, "nan"},
      {1e308, 6, 0, 48, "100000"},
      {-1e308, 6, 0, 48, "-10000"},
      {-1e308, INT_MAX, 3, 48, "-10"},
      {std::numeric_limits<double>::max(), 6, 0, 48, "179769"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.value, c.decimals, c.fontType, c.width), c.text)
        << c.value << " decimals " << c.decimals << " font " << c.fontType << " width " << c.width;
  }
}

// The text is printf's "%.*f" to the last character, for the values where
// a conversion goes wrong: ties at the last decimal (rounded to even on the
// double's exact value), carries through every digit, subnormals, the
// largest doubles, signed zeros and NaNs, and any bit pattern.
TEST(NumberBox, WritesWhatPrintfWritesForAnyValue) {
  const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 1.005, 9.995, 99.5, 999999.5,
                           0.05, 5e-324, -2.2250738585072014e-308, 1e22, 1e23, 9007199254740993.0,
                           std::numeric_limits<double>::max(), -1e308, 123456.789, -1.0 / 3, kInf,
                           -kInf, kNaN, -kNaN, std::numeric_limits<double>::signaling_NaN()};
  const int precisions[] = {0, 1, 2, 3, 6, 17, 25, 330, 1100};
  for (double value : values) {
    for (int precision : precisions) {
      const std::string expected = Printed(value, precision);
      EXPECT_EQ(NumberText(value, precision, 0, 8 * int(expected.size())), expected)
          << value << " with " << precision << " decimals";
    }
  }
  std::uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 4000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (i % 2) value = double(std::int64_t(bits >> 20)) / double(1 << (bits % 24));  // a plain reading
    const int precision = int(bits % 12);
    const std::string expected = Printed(value, precision);
    ASSERT_EQ(NumberText(value, precision, 0, 8 * int(expected.size())), expected)
        << std::hexfloat << value << " with " << precision << " decimals";
  }
}

TEST(NumberBox, IsARightAlignedTextBox) {
  Canvas canvas(60, 40);
  DrawNumberBox(3.25, 2, 3, 0x000000FF, 0x00FFFFFF, canvas.dc(), {0, 0, 60, 32});
  const auto text = canvas.Ops("DrawText");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0]["text"], "3.2");
  EXPECT_EQ(text[0]["format"], 38);
  EXPECT_EQ(text[0]["font"]["weight"], 700);
  EXPECT_EQ(text[0]["color"], "0x000000FF");
  EXPECT_EQ(text[0]["background"], "0x00FFFFFF");
  EXPECT_EQ(canvas.Ops("FillRect").size(), 1u);
}

// More decimals than a double's expansion has digits only add zeros: a
// bounded precision gives the same characters as the count asked for.
TEST(NumberBox, HugeDecimalsGiveTheExactExpansionThenZeros) {
  const double values[] = {std::numeric_limits<double>::denorm_min(), 1e308, -1e-300, 0.1, -1.0 / 3};
  for (double value : values) {
    for (int characters : {60, 1200, 1700}) {
      const std::string expected = Printed(value, characters).substr(0, std::size_t(characters));
      EXPECT_EQ(NumberText(value, characters, 0, 8 * characters), expected)
          << value << " in " << characters << " characters";
      EXPECT_EQ(NumberText(value, INT_MAX, 0, 8 * characters), expected)
          << value << " in " << characters << " characters";
    }
  }
}

TEST(NumberBox, ExtremesTakeBoundedTime) {
  struct Case {
    double value;
    int decimals;
    RECT box;
  };
  const Case cases[] = {
      {-1e308, INT_MAX, {INT_MIN, 0, INT_MAX, 16}},
      {std::numeric_limits<double>::denorm_min(), INT_MAX, {INT_MIN, 0, INT_MAX, 16}},
      {kNaN, INT_MAX, {INT_MIN, 0, INT_MAX, 16}},
      {1e308, 6, {INT_MAX, 0, INT_MIN, 16}},
  };
  for (const Case& c : cases) {
    Canvas canvas(50, 20);
    const auto start = std::chrono::steady_clock::now();
    DrawNumberBox(c.value, c.decimals, 0, -1, 0, canvas.dc(), c.box);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50)) << c.value;
  }
  // The widest box: of the text cut to the box, only its end can reach a
  // surface, since it is drawn right-aligned; the expansion's start lies
  // some 2^31 pixels to the left.
  Canvas canvas(50, 20);
  DrawNumberBox(-1e308, INT_MAX, 0, -1, -1, canvas.dc(), {INT_MIN, 0, INT_MAX, 16});
  const std::string text = canvas.Texts().at(0);
  EXPECT_EQ(text, std::string(2047, '0'));
}

// In a box wider than the inline text holds (about 16 000 pixels) the
// value still starts where the whole cut text would: at the box's left edge
// when it fills the box.
TEST(NumberBox, AWideBoxPlacesTheTextAsTheWholeCutTextWouldBe) {
  constexpr int kWidth = 20000;
  Canvas number(kWidth, 16, Canvas::Log::kNotRecorded), whole(kWidth, 16, Canvas::Log::kNotRecorded);
  DrawNumberBox(1.5, 3000, 0, 0x00FFFFFF, -1, number.dc(), {0, 0, kWidth, 16});
  const std::string expected = Printed(1.5, 3000).substr(0, kWidth / 8);
  const std::u16string text(expected.begin(), expected.end());
  DrawTextBox(text.data(), int(text.size()), kAlignRight, 0, 0x00FFFFFF, -1, whole.dc(), {0, 0, kWidth, 16});
  EXPECT_EQ(number.pixels().pixels, whole.pixels().pixels);
  EXPECT_GT(number.Count({0, 0, 8, 16}, 0x00FFFFFF), 0);  // the "1" at the left edge
}

}  // namespace
}  // namespace kiv

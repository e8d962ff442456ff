// xwdpng IN.xwd OUT.png: converts a window dump of xwd (a 24- or 32-bit
// TrueColor ZPixmap, as Xvfb gives) into an RGB PNG, so a screenshot of a
// real window can be compared with pngdiff. Exit 0, or 2 with a message.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads four bytes, most significant first, with no bounds check: the caller must know that at + 3
// lies inside b.
std::uint32_t Be32(const std::vector<unsigned char>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Counts the zero bits below the mask's lowest set bit: 0x00FF0000 gives 16. A zero mask gives 0
// instead of looping for ever.
int Shift(std::uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}

int Fail(const char* why) {
  std::fprintf(stderr, "xwdpng: %s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: xwdpng IN.xwd OUT.png");
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves b empty and ends here too. The header reads below reach
  // byte 79 at most.
  if (b.size() < 100) return Fail("not a window dump");
  const std::uint32_t header = Be32(b, 0), format = Be32(b, 8), width = Be32(b, 16), height = Be32(b, 20),
                      byte_order = Be32(b, 28), bpp = Be32(b, 44), line = Be32(b, 48), red = Be32(b, 56),
                      green = Be32(b, 60), blue = Be32(b, 64), ncolors = Be32(b, 76);
  // The size limits also keep width * 4 below from wrapping in 32 bits.
  if (Be32(b, 4) != 7 || format != 2 || bpp != 32 || width == 0 || height == 0 || width > 16384 || height > 16384)
    return Fail("only 32-bit ZPixmap dumps are read");
  const std::uint64_t data = std::uint64_t(header) + std::uint64_t(ncolors) * 12;
  // Every pixel read in the loop relies on this check; the 64-bit sums cannot wrap, whatever the
  // header says.
  if (line < width * 4 || data + std::uint64_t(line) * height > b.size()) return Fail("the dump is cut short");
  std::vector<png_byte> rgb(std::size_t(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows are line bytes apart, which may be more than width * 4, so padding is skipped.
      const std::size_t at = std::size_t(data) + std::size_t(y) * line + std::size_t(x) * 4;
      // With byte_order 0 the bytes 33 22 11 00 (hex) make 0x00112233; a red mask of 0x00FF0000
      // then yields 0x11.
      const std::uint32_t p = byte_order == 0
                                  ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
                                        std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24
                                  : Be32(b, at);
      png_byte* out = &rgb[(std::size_t(y) * width + x) * 3];
      out[0] = png_byte((p & red) >> Shift(red));
      out[1] = png_byte((p & green) >> Shift(green));
      out[2] = png_byte((p & blue) >> Shift(blue));
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, argv[2], 0, rgb.data(), 0, nullptr)) return Fail(image.message);
  return 0;
}

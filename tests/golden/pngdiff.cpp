// pngdiff EXPECTED.png ACTUAL.png: compares two PNG pictures pixel by pixel
// (8-bit RGB or RGBA); exit status 0 when they are the same picture, 1
// when they differ (with the count and the first differing pixel), 2 when
// a file cannot be read.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Picture {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::vector<png_byte> rgb;  // 3 bytes a pixel, rows top to bottom
};

bool ReadPng(const char* path, Picture* out, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    *error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  out->width = image.width;
  out->height = image.height;
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
    *error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pngdiff EXPECTED.png ACTUAL.png\n");
    return 2;
  }
  Picture expected, actual;
  std::string error;
  if (!ReadPng(argv[1], &expected, &error) || !ReadPng(argv[2], &actual, &error)) {
    std::fprintf(stderr, "pngdiff: %s\n", error.c_str());
    return 2;
  }
  if (expected.width != actual.width || expected.height != actual.height) {
    std::printf("size %ux%u, expected %ux%u\n", actual.width, actual.height, expected.width,
                expected.height);
    return 1;
  }
  long differing = 0;
  long first = -1;
  for (std::size_t i = 0; i < expected.rgb.size(); i += 3) {
    if (expected.rgb[i] != actual.rgb[i] || expected.rgb[i + 1] != actual.rgb[i + 1] ||
        expected.rgb[i + 2] != actual.rgb[i + 2]) {
      if (first < 0) first = long(i / 3);
      ++differing;
    }
  }
  if (differing == 0) return 0;
  std::printf("%ld pixels differ; the first at (%ld, %ld)\n", differing, first % long(expected.width),
              first / long(expected.width));
  return 1;
}

// PNG output: what is written reads back pixel for pixel; failures say why.
#include <png.h>
#include <unistd.h>

#include <cstdio>

#include "tests/platform/gdi/fixture.h"

namespace {

using Png = DibTest;

// Writes pictures with WritePng and reads them back through libpng's simplified API, so the file
// is judged by a separate reader. The reader returns tightly packed RGB bytes, or an empty vector
// on failure with the caller's width and height untouched. The failure test checks the returned
// error text instead.
std::vector<std::uint8_t> readRgb(const std::string& path, int* w, int* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> data(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, data.data(), 0, nullptr)) return {};
  *w = int(image.width);
  *h = int(image.height);
  return data;
}

TEST_F(Png, RoundTripsEveryPixelAndSubRectangles) {
  // The largest values are 234, 232 and 189, so no channel passes 255 and wraps.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) SetPixel(dc_, x, y, RGB(x * 6, y * 8, (x ^ y) * 3));
  // The process id keeps test runs in parallel from sharing a file.
  const std::string path = testing::TempDir() + "kiv_png_" + std::to_string(getpid()) + ".png";
  std::string error;
  ASSERT_TRUE(WritePng(path, *GetContextPixels(dc_), nullptr, &error)) << error;
  int w = 0, h = 0;
  auto rgb = readRgb(path, &w, &h);
  // A failed read leaves w at 0 and stops here, before rgb is indexed.
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Three bytes a pixel, row by row: (1,2) starts at (2 * 40 + 1) * 3 = 243.
      const std::uint8_t* p = &rgb[(size_t(y) * kWidth + size_t(x)) * 3];
      ASSERT_EQ(RGB(p[0], p[1], p[2]), px(x, y)) << x << "," << y;
    }
  // A sub-rectangle, cut to the picture where it reaches past it.
  RECT part{30, 25, 100, 100};
  ASSERT_TRUE(WritePng(path, *GetContextPixels(dc_), &part, &error)) << error;
  rgb = readRgb(path, &w, &h);
  ASSERT_EQ(w, 10);
  ASSERT_EQ(h, 5);
  EXPECT_EQ(RGB(rgb[0], rgb[1], rgb[2]), px(30, 25));
  std::remove(path.c_str());
}

TEST_F(Png, FailuresAreReportedWithTheReason) {
  std::string error;
  EXPECT_FALSE(WritePng("/nonexistent-dir/x.png", *GetContextPixels(dc_), nullptr, &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.png"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // A rectangle with no overlap is an error, unlike one that is merely cut.
  RECT outside{100, 100, 200, 200};
  EXPECT_FALSE(WritePng("/tmp/never.png", *GetContextPixels(dc_), &outside, &error));
  EXPECT_NE(error.find("outside"), std::string::npos) << error;
  EXPECT_FALSE(WritePng("/tmp/never.png", PixelBuffer{}, nullptr, &error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
  EXPECT_FALSE(WritePng("/tmp/never.png", PixelBuffer{}, nullptr, nullptr));  // no error text wanted
  // On Linux this device opens normally but refuses writes as if the disk were full, which tests a
  // failure after opening.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(WritePng("/dev/full", *GetContextPixels(dc_), nullptr, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace

// PNG output of pixel buffers through libpng: 8-bit RGB, encoded in memory
// and written as one atomic file write.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <new>
#include <string>
#include <vector>

#include "platform/com/fileio.h"
#include "platform/gdi/gdi_p.h"

namespace {

struct PngErrorState {
  std::jmp_buf jump;
  char message[256];
};

void onPngError(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "libpng error");
  std::longjmp(st->jump, 1);
}
void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // Outside the handler: png_error leaves by longjmp, as libpng's errors do.
  if (!ok) png_error(png, "out of memory");
}
void onPngFlush(png_structp) {}

// Only plain data lives in this frame, so leaving it by longjmp skips no
// destructor. `row` holds width * 3 bytes.
bool encode(std::string* out, const PixelBuffer& px, const RECT& r, png_bytep row,
            PngErrorState* st) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, st, onPngError, onPngWarning);
  if (!png) {
    std::snprintf(st->message, sizeof st->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(st->jump)) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!info) std::snprintf(st->message, sizeof st->message, "out of memory");
    return false;
  }
  const int w = r.right - r.left, h = r.bottom - r.top;
  png_set_write_fn(png, out, onPngWrite, onPngFlush);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = r.top; y < r.bottom; ++y) {
    const std::uint32_t* src = px.pixels.data() + std::size_t(y) * std::size_t(px.width) + r.left;
    for (int x = 0; x < w; ++x) {
      row[3 * x + 0] = png_byte(src[x] >> 16);
      row[3 * x + 1] = png_byte(src[x] >> 8);
      row[3 * x + 2] = png_byte(src[x]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const PixelBuffer& pixels, const RECT* r,
              std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (pixels.width <= 0 || pixels.height <= 0 ||
      pixels.pixels.size() < std::size_t(pixels.width) * std::size_t(pixels.height)) {
    return fail("cannot write " + path + ": the picture is empty");
  }
  RECT area{0, 0, pixels.width, pixels.height};
  if (r && !IntersectRect(&area, &area, r)) {
    return fail("cannot write " + path + ": the region lies outside the picture");
  }
  std::string bytes;
  std::vector<png_byte> row;
  try {
    row.resize(std::size_t(area.right - area.left) * 3);
  } catch (const std::bad_alloc&) {
    return fail("cannot write " + path + ": out of memory");
  }
  PngErrorState st{};
  if (!encode(&bytes, pixels, area, row.data(), &st)) return fail("cannot write " + path + ": " + st.message);
  std::string why;
  if (WriteFileAtomically(path, bytes, &why) != FileStatus::Ok) return fail("cannot write " + path + ": " + why);
  return true;
}

// PNG output of pixel buffers through libpng: 8-bit RGB, encoded in memory
// (a file is written from it in one atomic write).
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

// Where the encoded bytes go: a string in memory (a file is written from
// it in one atomic write).
struct PngSink {
  std::string* bytes = nullptr;
};

void onPngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  // Runs inside libpng: an allocation failure must not unwind through it,
  // and the error jump leaves only after the handler is done.
  bool ok = true;
  try {
    sink->bytes->append(reinterpret_cast<const char*>(data), n);
  } catch (...) {
    ok = false;
  }
  if (!ok) png_error(png, "out of memory");
}
void onPngFlush(png_structp) {}

// Only plain data lives in this frame, so leaving it by longjmp skips no
// destructor. `row` holds width * 3 bytes.
bool encode(PngSink* sink, const PixelBuffer& px, const RECT& r, png_bytep row,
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
  png_set_write_fn(png, sink, onPngWrite, onPngFlush);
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

namespace {
// The part of pixels to encode, or why there is none.
bool PngArea(const PixelBuffer& pixels, const RECT* r, RECT* area, std::string* why) {
  if (pixels.width <= 0 || pixels.height <= 0 ||
      pixels.pixels.size() < std::size_t(pixels.width) * std::size_t(pixels.height)) {
    *why = "the picture is empty";
    return false;
  }
  *area = RECT{0, 0, pixels.width, pixels.height};
  if (r && !IntersectRect(area, area, r)) {
    *why = "the region lies outside the picture";
    return false;
  }
  return true;
}
}  // namespace

bool EncodePng(const PixelBuffer& pixels, const RECT* r, std::string* out, std::string* error) {
  RECT area{};
  std::string why;
  if (!PngArea(pixels, r, &area, &why)) {
    if (error) *error = why;
    return false;
  }
  std::vector<png_byte> row;
  try {
    row.resize(std::size_t(area.right - area.left) * 3);
  } catch (const std::bad_alloc&) {
    if (error) *error = "out of memory";
    return false;
  }
  std::string bytes;
  PngSink sink{&bytes};
  PngErrorState st{};
  if (!encode(&sink, pixels, area, row.data(), &st)) {
    if (error) *error = st.message;
    return false;
  }
  *out = std::move(bytes);
  return true;
}

bool WritePng(const std::string& path, const PixelBuffer& pixels, const RECT* r,
              std::string* error) {
  GdiFlush();  // the pixels may be a surface with batched drawing pending
  std::string bytes, why;
  if (!EncodePng(pixels, r, &bytes, &why) || WriteFileAtomically(path, bytes, &why) != FileStatus::Ok) {
    if (error) *error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

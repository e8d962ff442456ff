// The toolbox bitmap: one 16 x 15 picture, 4 bits per pixel, shared by the
// five controls (ids 10001-10005), stored as BMP bytes. The picture: a
// grey panel with a blue title band and a green bar rising in a black well.
#include <cstdint>
#include <string>

#include "core/identities.h"
#include "resources/resource_set.h"

namespace {

// The 16 colours of the palette, as the BMP stores them (blue, green, red, 0).
constexpr std::uint8_t kPalette[16][4] = {
    {0x00, 0x00, 0x00, 0}, {0x00, 0x00, 0x80, 0}, {0x00, 0x80, 0x00, 0}, {0x00, 0x80, 0x80, 0},
    {0x80, 0x00, 0x00, 0}, {0x80, 0x00, 0x80, 0}, {0x80, 0x80, 0x00, 0}, {0xC0, 0xC0, 0xC0, 0},
    {0x80, 0x80, 0x80, 0}, {0x00, 0x00, 0xFF, 0}, {0x00, 0xFF, 0x00, 0}, {0x00, 0xFF, 0xFF, 0},
    {0xFF, 0x00, 0x00, 0}, {0xFF, 0x00, 0xFF, 0}, {0xFF, 0xFF, 0x00, 0}, {0xFF, 0xFF, 0xFF, 0},
};

// Top row first; one hex digit per pixel, a palette index.
// 0 black, 7 light grey, 8 grey, A green, C blue, F white.
constexpr const char* kPicture[15] = {
    "8888888888888888",
    "8CCCCCCCCCCCCCC8",
    "8CFFFFFFFFFFFFC8",
    "8CCCCCCCCCCCCCC8",
    "8777777777777778",
    "8777700007777778",
    "87777000077FF778",
    "8777700007777778",
    "87777AAAA7777778",
    "87777AAAA77FF778",
    "87777AAAA7777778",
    "87777AAAA7777778",
    "87777AAAA77FF778",
    "8777777777777778",
    "8888888888888888",
};

void Put16(std::string& s, std::uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
int Nibble(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

std::string ToolboxBitmap() {
  constexpr int kWidth = 16, kHeight = 15;
  constexpr std::uint32_t kRowBytes = 8;  // 16 pixels at 4 bits, already a multiple of 4
  constexpr std::uint32_t kPixelOffset = 14 + 40 + 16 * 4;
  constexpr std::uint32_t kFileSize = kPixelOffset + kRowBytes * kHeight;
  std::string s;
  s += "BM";
  Put32(s, kFileSize);
  Put32(s, 0);
  Put32(s, kPixelOffset);
  Put32(s, 40);  // BITMAPINFOHEADER
  Put32(s, kWidth);
  Put32(s, kHeight);  // positive: rows bottom-up
  Put16(s, 1);
  Put16(s, 4);
  Put32(s, 0);  // no compression
  Put32(s, kRowBytes * kHeight);
  Put32(s, 2835);
  Put32(s, 2835);
  Put32(s, 16);
  Put32(s, 16);
  for (const auto& c : kPalette) s.append(reinterpret_cast<const char*>(c), 4);
  for (int y = kHeight - 1; y >= 0; --y)
    for (int x = 0; x < kWidth; x += 2)
      s.push_back(char((Nibble(kPicture[y][x]) << 4) | Nibble(kPicture[y][x + 1])));
  return s;
}

}  // namespace

KIV_RESOURCES(ToolboxBitmaps) {
  const std::string bmp = ToolboxBitmap();
  for (UINT id : {kiv::IDB_COMMAND, kiv::IDB_BARGRAPH, kiv::IDB_INDICATOR, kiv::IDB_READOUT, kiv::IDB_TREND})
    out.push_back(ResourceEntry{"BITMAP", int(id), bmp});
}

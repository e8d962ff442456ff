// The font-type table and the font descriptions made from it.
#include "core/fonts.h"

namespace kiv {

FontMetrics FontMetricsFor(int fontType) {
  switch (fontType) {
    case 2:
      return {32, 8, FW_NORMAL};
    case 3:
      return {32, 16, FW_BOLD};
    default:
      return {16, 8, FW_NORMAL};
  }
}

LOGFONTW FontFor(int fontType) {
  const FontMetrics metrics = FontMetricsFor(fontType);
  LOGFONTW font{};  // escapement, orientation, italic ... quality all 0
  font.lfHeight = metrics.height;
  font.lfWidth = metrics.width;
  font.lfWeight = metrics.weight;
  font.lfPitchAndFamily = 0x20;
  const char16_t face[] = u"Courier New";
  static_assert(sizeof(face) / sizeof(face[0]) <= LF_FACESIZE);
  for (std::size_t i = 0; i < sizeof(face) / sizeof(face[0]); ++i) font.lfFaceName[i] = face[i];
  return font;
}

}  // namespace kiv

// The font types: the small integer a control stores to choose the font of
// its text, and the one font description each type stands for.
#pragma once

#include "platform/gdi/gdi.h"

namespace kiv {

// Every font type maps to one of three fonts; any value other than 2 and 3
// (negative ones too) is the 16-pixel font of type 0.
struct FontMetrics {
  LONG height;
  LONG width;  // the advance of every character, as the font is monospaced
  LONG weight;
};

FontMetrics FontMetricsFor(int fontType);

// The full description handed to the font mapper for a font type.
LOGFONTW FontFor(int fontType);

// The advance of one character of a font type, in pixels.
inline int CharacterWidth(int fontType) { return FontMetricsFor(fontType).width; }

}  // namespace kiv

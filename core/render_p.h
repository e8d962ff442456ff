// Private to the renderers: small text helpers (the holders for what a
// renderer makes and selects are in gdi_holders.h).
#pragma once

#include <limits>

#include "core/gdi_holders.h"
#include "platform/gdi/gdi.h"

namespace kiv::detail {

// The length of a text given with a length, or with -1 for up to its NUL.
inline int TextLength(const WCHAR* text, int length) {
  if (!text) return 0;
  if (length >= 0) return length;
  int n = 0;
  while (n < std::numeric_limits<int>::max() && text[n] != 0) ++n;
  return n;
}

}  // namespace kiv::detail

// The shared base of the module's property pages.
#include "core/kiv_proppage.h"

#include <cstdio>

namespace kiv {
IMPLEMENT_DYNAMIC(CKivPropertyPage, COlePropertyPage)

int FontTypeOfSizeEntry(int entry) {
  switch (entry) {
    case 1: return 2;
    case 2: return 3;
    default: return 0;
  }
}

int SizeEntryOfFontType(int fontType) {
  switch (fontType) {
    case 2: return 1;
    case 3: return 2;
    default: return 0;
  }
}

CString NumberedProperty(const char* pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return CString::FromUtf8(name);
}
}  // namespace kiv

// The shared base of the module's property pages.
#include "core/kiv_proppage.h"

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
}  // namespace kiv

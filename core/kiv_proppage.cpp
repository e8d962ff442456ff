// The shared base of the module's property pages.
#include "core/kiv_proppage.h"

#include <cstdio>

namespace kiv {
// Gives the pages two-way translation between list entries and the control's FontType, and builds
// the names of numbered properties.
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

void CKivPropertyPage::ExchangeFontSize(CDataExchange* pDX, int id, int& entry) {
  if (pDX->m_bSaveAndValidate) {
    // The selection must reach entry before its type is looked up; loading runs the other way
    // round.
    DDX_CBIndex(pDX, id, entry);
    SetPropText(u"FontType", FontTypeOfSizeEntry(entry));
  } else {
    int fontType = 0;
    GetPropText(u"FontType", &fontType);
    entry = SizeEntryOfFontType(fontType);
    DDX_CBIndex(pDX, id, entry);
  }
}

CString NumberedProperty(const char* pattern, int n) {
  char name[64];
  // snprintf cuts the name to 63 characters plus the terminator, so long patterns cannot overrun
  // the buffer.
  std::snprintf(name, sizeof name, pattern, n);
  return CString::FromUtf8(name);
}
}  // namespace kiv

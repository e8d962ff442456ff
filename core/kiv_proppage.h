// The shared base of the module's six property pages: the page's class
// identity, dialog template and caption string, and the helpers more than
// one page's data exchange uses. The dialogs, the rest of their data
// exchange and the colour button are the pages' own.
#pragma once

#include "core/identities.h"
#include "platform/framework/framework.h"

namespace kiv {

struct PageIdentity {
  const CLSID& clsid;
  UINT dialogId;
  UINT captionId;
};

// The font-size list the readout and indicator pages share: entry 0 is the
// normal font (FontType 0), 1 the tall one (2), 2 the tall bold one (3). No
// entry writes 0; every other type (1 included) shows as entry 0.
int FontTypeOfSizeEntry(int entry);
int SizeEntryOfFontType(int fontType);

// The name of one member of a numbered property family: pattern holds one
// %d for n ("Pen%dName", 3 gives "Pen3Name").
CString NumberedProperty(const char* pattern, int n);

class CKivPropertyPage : public COlePropertyPage {
  DECLARE_DYNAMIC(CKivPropertyPage)

 public:
  const CLSID& GetPageClassID() const override { return identity_.clsid; }
  const PageIdentity& Identity() const { return identity_; }

 protected:
  // The font-size list (item id) against FontType: an apply writes the
  // chosen entry's type, a load shows the entry of the control's type.
  void ExchangeFontSize(CDataExchange* pDX, int id, int& entry);

  explicit CKivPropertyPage(const PageIdentity& identity)
      : COlePropertyPage(identity.dialogId, identity.captionId), identity_(identity) {
    // A page built outside its factory still belongs to this module.
    AttachModuleState(AfxGetStaticModuleState());
  }

 private:
  const PageIdentity& identity_;
};

}  // namespace kiv

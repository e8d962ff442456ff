// CKivCommandPropPage: identity of the page.
#include "controls/command/command_proppage.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivCommandPropPage, CKivPropertyPage)

const PageIdentity CKivCommandPropPage::kIdentity{CLSID_CommandPropPage, IDD_PROPPAGE_COMMAND, IDS_COMMAND_PPG_CAPTION};

CKivCommandPropPage::CKivCommandPropPage() : CKivPropertyPage(kIdentity) {}

CKivCommandPropPage::~CKivCommandPropPage() = default;

}  // namespace kiv

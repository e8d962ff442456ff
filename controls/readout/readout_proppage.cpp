// CKivReadoutTplPropPage: identity of the page.
#include "controls/readout/readout_proppage.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivReadoutTplPropPage, CKivPropertyPage)

const PageIdentity CKivReadoutTplPropPage::kIdentity{CLSID_ReadoutPropPage, IDD_PROPPAGE_READOUT, IDS_READOUT_PPG_CAPTION};

CKivReadoutTplPropPage::CKivReadoutTplPropPage() : CKivPropertyPage(kIdentity) {}

CKivReadoutTplPropPage::~CKivReadoutTplPropPage() = default;

}  // namespace kiv

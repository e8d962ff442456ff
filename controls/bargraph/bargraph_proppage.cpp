// CKivBarGraphTplPropPage: identity of the page.
#include "controls/bargraph/bargraph_proppage.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivBarGraphTplPropPage, CKivPropertyPage)

const PageIdentity CKivBarGraphTplPropPage::kIdentity{CLSID_BarGraphPropPage, IDD_PROPPAGE_BARGRAPH, IDS_BARGRAPH_PPG_CAPTION};

CKivBarGraphTplPropPage::CKivBarGraphTplPropPage() : CKivPropertyPage(kIdentity) {}

CKivBarGraphTplPropPage::~CKivBarGraphTplPropPage() = default;

}  // namespace kiv

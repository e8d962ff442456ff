// CKivTrendPenPropPage: identity of the page.
#include "controls/trend/trendpen_proppage.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivTrendPenPropPage, CKivPropertyPage)

const PageIdentity CKivTrendPenPropPage::kIdentity{CLSID_TrendPenPropPage, IDD_PROPPAGE_TRENDPEN, IDS_TRENDPEN_PPG_CAPTION};

CKivTrendPenPropPage::CKivTrendPenPropPage() : CKivPropertyPage(kIdentity) {}

CKivTrendPenPropPage::~CKivTrendPenPropPage() = default;

}  // namespace kiv

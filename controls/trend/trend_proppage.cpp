// CKivTrendTplPropPage: identity of the page.
#include "controls/trend/trend_proppage.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivTrendTplPropPage, CKivPropertyPage)

const PageIdentity CKivTrendTplPropPage::kIdentity{CLSID_TrendPropPage, IDD_PROPPAGE_TREND, IDS_TREND_PPG_CAPTION};

CKivTrendTplPropPage::CKivTrendTplPropPage() : CKivPropertyPage(kIdentity) {}

CKivTrendTplPropPage::~CKivTrendTplPropPage() = default;

}  // namespace kiv

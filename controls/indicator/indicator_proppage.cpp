// CKivIndicatorTplPropPage: identity of the page.
#include "controls/indicator/indicator_proppage.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivIndicatorTplPropPage, CKivPropertyPage)

const PageIdentity CKivIndicatorTplPropPage::kIdentity{CLSID_IndicatorPropPage, IDD_PROPPAGE_INDICATOR, IDS_INDICATOR_PPG_CAPTION};

CKivIndicatorTplPropPage::CKivIndicatorTplPropPage() : CKivPropertyPage(kIdentity) {}

CKivIndicatorTplPropPage::~CKivIndicatorTplPropPage() = default;

}  // namespace kiv

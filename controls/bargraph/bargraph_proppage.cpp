// CKivBarGraphTplPropPage: the data exchange.
#include "controls/bargraph/bargraph_proppage.h"

#include "resources/dialog_ids.h"

namespace kiv {

// Moves the bar graph's text and calibration settings between the dialog items and the control's
// properties, one exchange pass serving both loading and saving.
IMPLEMENT_DYNCREATE(CKivBarGraphTplPropPage, CKivPropertyPage)

const PageIdentity CKivBarGraphTplPropPage::kIdentity{CLSID_BarGraphPropPage, IDD_PROPPAGE_BARGRAPH, IDS_BARGRAPH_PPG_CAPTION};

CKivBarGraphTplPropPage::CKivBarGraphTplPropPage() : CKivPropertyPage(kIdentity) {}

CKivBarGraphTplPropPage::~CKivBarGraphTplPropPage() = default;

namespace {
constexpr int kMaxText = 255;
}

void CKivBarGraphTplPropPage::DoDataExchange(CDataExchange* pDX) {
  DDP_Text(pDX, IDC_DEVICE_NAME, m_deviceName, u"DeviceName");
  DDX_Text(pDX, IDC_DEVICE_NAME, m_deviceName);
  DDV_MaxChars(pDX, m_deviceName, kMaxText);
  DDP_Text(pDX, IDC_UNITS, m_units, u"Units");
  DDX_Text(pDX, IDC_UNITS, m_units);
  DDV_MaxChars(pDX, m_units, kMaxText);
  DDP_Text(pDX, IDC_MAX_CAL, m_maxCalibration, u"MaxCalibration");
  DDX_Text(pDX, IDC_MAX_CAL, m_maxCalibration);
  // An infinite or NaN calibration would make the bar meaningless: the
  // texts the scan reads as such ("inf", "nan", "1e400") are refused.
  DDV_Finite(pDX, m_maxCalibration);
  DDP_Text(pDX, IDC_MIN_CAL, m_minCalibration, u"MinCalibration");
  DDX_Text(pDX, IDC_MIN_CAL, m_minCalibration);
  DDV_Finite(pDX, m_minCalibration);
  DDP_PostProcessing(pDX);
}

}  // namespace kiv

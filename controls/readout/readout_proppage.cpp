// CKivReadoutTplPropPage: the font-size mapping and the data exchange.
#include "controls/readout/readout_proppage.h"

#include "resources/dialog_ids.h"

namespace kiv {

// Exchanges the readout's font size, decimals, device name and units between the page's fields and
// the control's properties.
IMPLEMENT_DYNCREATE(CKivReadoutTplPropPage, CKivPropertyPage)

const PageIdentity CKivReadoutTplPropPage::kIdentity{CLSID_ReadoutPropPage, IDD_PROPPAGE_READOUT, IDS_READOUT_PPG_CAPTION};

CKivReadoutTplPropPage::CKivReadoutTplPropPage() : CKivPropertyPage(kIdentity) {}

CKivReadoutTplPropPage::~CKivReadoutTplPropPage() = default;

void CKivReadoutTplPropPage::DoDataExchange(CDataExchange* pDX) {
  ExchangeFontSize(pDX, IDC_FONT_SIZE, m_fontSizeIndex);
  DDP_Text(pDX, IDC_DECIMALS, m_decimals, u"DecimalPlaces");
  DDX_Text(pDX, IDC_DECIMALS, m_decimals);
  // Stays directly after the decimals' DDX, since a failed check returns the focus to the control
  // exchanged last. On a save, 6 fails and ends the exchange before DDP_PostProcessing, so the
  // queued properties are not written.
  DDV_MinMaxInt(pDX, m_decimals, 0, 5);
  DDP_Text(pDX, IDC_DEVICE_NAME, m_deviceName, u"DeviceName");
  DDX_Text(pDX, IDC_DEVICE_NAME, m_deviceName);
  DDP_Text(pDX, IDC_UNITS, m_units, u"Units");
  DDX_Text(pDX, IDC_UNITS, m_units);
  DDP_PostProcessing(pDX);
}

}  // namespace kiv

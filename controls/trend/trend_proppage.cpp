// CKivTrendTplPropPage: the trigger mapping and the data exchange: the
// bound fields with their checks first, then the colours and the trigger,
// written at every apply.
#include "controls/trend/trend_proppage.h"

#include "resources/dialog_ids.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivTrendTplPropPage, CKivPropertyPage)

const PageIdentity CKivTrendTplPropPage::kIdentity{CLSID_TrendPropPage, IDD_PROPPAGE_TREND, IDS_TREND_PPG_CAPTION};

namespace {

// A shown colour's swatch has a black caption, not the near-black one it
// was attached with.
constexpr COLORREF kSwatchShownText = 0x00000000;
constexpr int kTriggerEntries = 3;  // "Interval", "Discrete", "Change"
constexpr int kMaxDeviceName = 511;
constexpr int kMaxGridNumber = 100;

}  // namespace

CKivTrendTplPropPage::CKivTrendTplPropPage() : CKivPropertyPage(kIdentity) {}

CKivTrendTplPropPage::~CKivTrendTplPropPage() = default;

int CKivTrendTplPropPage::TriggerEntryOfType(int triggerType) {
  return triggerType >= 1 && triggerType <= kTriggerEntries ? triggerType - 1 : -1;
}

int CKivTrendTplPropPage::TriggerTypeOfEntry(int entry) {
  return entry >= 0 && entry < kTriggerEntries ? entry + 1 : 0;
}

BOOL CKivTrendTplPropPage::OnInitDialog() {
  m_backSwatch.AttachToItem(IDC_TREND_BACKCOLOR, this, kSwatchInitialFace, kSwatchText, kSwatchDisabledText, kSwatchBevel);
  m_gridSwatch.AttachToItem(IDC_TREND_GRIDCOLOR, this, kSwatchInitialFace, kSwatchText, kSwatchDisabledText, kSwatchBevel);
  return COlePropertyPage::OnInitDialog();
}

void CKivTrendTplPropPage::DoDataExchange(CDataExchange* pDX) {
  // Every check comes before every write: a refused field writes nothing.
  DDP_Text(pDX, IDC_TREND_DEVICE_NAME, m_deviceName, u"DeviceName");
  DDX_Text(pDX, IDC_TREND_DEVICE_NAME, m_deviceName);
  DDV_MaxChars(pDX, m_deviceName, kMaxDeviceName);
  DDP_CBIndex(pDX, IDC_TREND_STYLE, m_styleIndex, u"TrendStyle");
  DDX_CBIndex(pDX, IDC_TREND_STYLE, m_styleIndex);
  DDP_Text(pDX, IDC_TREND_VERTICAL, m_verticalSpacing, u"GridVerticalLinesSpacing");
  DDX_Text(pDX, IDC_TREND_VERTICAL, m_verticalSpacing);
  DDV_MinMaxInt(pDX, m_verticalSpacing, 0, kMaxGridNumber);
  DDP_Text(pDX, IDC_TREND_HORIZONTAL, m_horizontalLines, u"GridHorizontalLines");
  DDX_Text(pDX, IDC_TREND_HORIZONTAL, m_horizontalLines);
  DDV_MinMaxInt(pDX, m_horizontalLines, 0, kMaxGridNumber);
  DDP_PostProcessing(pDX);

  if (pDX->m_bSaveAndValidate) {
    // The swatches only show the colours: what they show is written back.
    SetPropText(u"TrendBackColor", int(m_backSwatch.FaceColor()));
    SetPropText(u"GridLineColor", int(m_gridSwatch.FaceColor()));
    DDX_CBIndex(pDX, IDC_TREND_TRIGGER, m_triggerIndex);
    m_triggerType = TriggerTypeOfEntry(m_triggerIndex);
    SetPropText(u"TriggerType", m_triggerType);
  } else {
    int color = 0;
    GetPropText(u"TrendBackColor", &color);
    m_backSwatch.SetColors(kSwatchShownText, COLORREF(color), kSwatchDisabledText, TRUE);
    color = 0;
    GetPropText(u"GridLineColor", &color);
    m_gridSwatch.SetColors(kSwatchShownText, COLORREF(color), kSwatchDisabledText, TRUE);
    GetPropText(u"TriggerType", &m_triggerType);
    m_triggerIndex = TriggerEntryOfType(m_triggerType);
    DDX_CBIndex(pDX, IDC_TREND_TRIGGER, m_triggerIndex);
  }
}

}  // namespace kiv

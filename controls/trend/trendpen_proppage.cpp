// CKivTrendPenPropPage: showing and storing a pen, the number rule, the pen
// list that follows the name being typed, and the data exchange that
// writes all six pens and the current pen at every apply.
#include "controls/trend/trendpen_proppage.h"

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>

#include "resources/dialog_ids.h"

namespace kiv {

IMPLEMENT_DYNCREATE(CKivTrendPenPropPage, CKivPropertyPage)

const PageIdentity CKivTrendPenPropPage::kIdentity{CLSID_TrendPenPropPage, IDD_PROPPAGE_TRENDPEN, IDS_TRENDPEN_PPG_CAPTION};

namespace {

// A shown colour's swatch has a black caption, not the near-black one it
// was attached with.
constexpr COLORREF kSwatchShownText = 0x00000000;

// "%f": six decimals. The largest double needs 317 characters.
CString Calibration(double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  return CString::FromUtf8(text);
}

// The characters the platform's wide-character classification calls spaces.
bool IsSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

CKivTrendPenPropPage::CKivTrendPenPropPage() : CKivPropertyPage(kIdentity) {}

CKivTrendPenPropPage::~CKivTrendPenPropPage() = default;

bool CKivTrendPenPropPage::ParseCalibration(std::u16string_view text, double* value) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return false;
  // A decimal number only: the conversion would also read hexadecimal,
  // "inf" and "nan", which are no decimal numbers.
  std::wstring wide;
  wide.reserve(text.size());
  for (char16_t c : text) {
    const bool part = (c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'+' || c == u'-';
    if (!part) return false;
    wide.push_back(wchar_t(c));
  }
  wchar_t* end = nullptr;
  const double v = std::wcstod(wide.c_str(), &end);
  if (end != wide.c_str() + wide.size()) return false;
  // A text beyond the double's range keeps the previous value, as one that
  // converts to 0 below it does.
  if (!std::isfinite(v)) return false;
  if (v == 0.0 && text.front() != u'0') return false;
  *value = v;
  return true;
}

BOOL CKivTrendPenPropPage::OnInitDialog() {
  m_penSwatch.AttachToItem(IDC_PEN_COLOR, this, kSwatchInitialFace, kSwatchText, kSwatchDisabledText, kSwatchBevel);
  m_alarmSwatch.AttachToItem(IDC_PEN_ALARMCOLOR, this, kSwatchInitialFace, kSwatchText, kSwatchDisabledText, kSwatchBevel);
  COlePropertyPage::OnInitDialog();
  ShowPen(-1);
  return TRUE;
}

int CKivTrendPenPropPage::ChosenEntry() const {
  return int(SendMessage(GetDlgItem(IDC_PEN_SELECTOR), CB_GETCURSEL, 0, 0));
}

void CKivTrendPenPropPage::ShowPen(int n) {
  if (n >= 1 && n <= kPens) m_currentPen = n;
  if (HasCurrentPen()) {
    const auto k = std::size_t(m_currentPen - 1);
    SetWindowTextW(GetDlgItem(IDC_PEN_NAME), m_names[k]);
    SetWindowTextW(GetDlgItem(IDC_PEN_UNITS), m_units[k]);
    m_penSwatch.SetColors(kSwatchShownText, COLORREF(m_penColors[k]), kSwatchDisabledText, TRUE);
    m_alarmSwatch.SetColors(kSwatchShownText, COLORREF(m_alarmColors[k]), kSwatchDisabledText, TRUE);
    SetWindowTextW(GetDlgItem(IDC_PEN_MAX), Calibration(m_maxCalibrations[k]));
    SetWindowTextW(GetDlgItem(IDC_PEN_MIN), Calibration(m_minCalibrations[k]));
  }
  RebuildPenList();
}

void CKivTrendPenPropPage::StorePen(int n) {
  if (n >= 1 && n <= kPens) m_currentPen = n;
  if (!HasCurrentPen()) return;
  const auto k = std::size_t(m_currentPen - 1);
  m_names[k] = CString(GetWindowTextU16(GetDlgItem(IDC_PEN_NAME)));
  m_units[k] = CString(GetWindowTextU16(GetDlgItem(IDC_PEN_UNITS)));
  m_penColors[k] = int(m_penSwatch.FaceColor());
  m_alarmColors[k] = int(m_alarmSwatch.FaceColor());
  // A rejected text leaves the value as it was, without a message.
  ParseCalibration(GetWindowTextU16(GetDlgItem(IDC_PEN_MAX)), &m_maxCalibrations[k]);
  ParseCalibration(GetWindowTextU16(GetDlgItem(IDC_PEN_MIN)), &m_minCalibrations[k]);
}

void CKivTrendPenPropPage::RebuildPenList() {
  HWND list = GetDlgItem(IDC_PEN_SELECTOR);
  const LRESULT chosen = SendMessage(list, CB_GETCURSEL, 0, 0);
  SendMessage(list, CB_RESETCONTENT, 0, 0);
  // The list is sorted; every entry starts with its pen's number, so the
  // sorted order is the pen order.
  for (int n = 1; n <= kPens; ++n) {
    const CString entry = CString::FromUtf8(std::to_string(n) + ": ") + m_names[std::size_t(n - 1)];
    SendMessage(list, CB_ADDSTRING, 0, LPARAM(entry.GetString()));
  }
  SendMessage(list, CB_SETCURSEL, WPARAM(chosen), 0);
}

void CKivTrendPenPropPage::ChoosePen() {
  StorePen(-1);
  m_currentPen = ChosenEntry() + 1;  // 0 when none is chosen
  ShowPen(-1);
}

BOOL CKivTrendPenPropPage::OnCommand(int id, WORD code) {
  if (id == IDC_PEN_NAME && code == EN_CHANGE) {
    // The list follows the name at every keystroke.
    if (HasCurrentPen()) m_names[std::size_t(m_currentPen - 1)] = CString(GetWindowTextU16(GetDlgItem(IDC_PEN_NAME)));
    RebuildPenList();
    return TRUE;
  }
  if (id == IDC_PEN_SELECTOR && code == CBN_SELCHANGE) {
    ChoosePen();
    return TRUE;
  }
  return FALSE;
}

void CKivTrendPenPropPage::DoDataExchange(CDataExchange* pDX) {
  const bool saving = pDX->m_bSaveAndValidate;
  // Both calibration texts must begin with a number; the values read here
  // only check that (loading shows them until the pen is shown below).
  DDX_Text(pDX, IDC_PEN_MAX, m_maxField);
  DDX_Text(pDX, IDC_PEN_MIN, m_minField);
  DDP_PostProcessing(pDX);

  if (saving) {
    StorePen(-1);
    m_currentPen = ChosenEntry() + 1;
    SetPropText(u"CurrentPen", m_currentPen);
  } else {
    GetPropText(u"CurrentPen", &m_currentPen);
    const int entry = HasCurrentPen() ? m_currentPen - 1 : -1;
    SendMessage(GetDlgItem(IDC_PEN_SELECTOR), CB_SETCURSEL, WPARAM(entry), 0);
  }

  for (int n = 1; n <= kPens; ++n) {
    const auto k = std::size_t(n - 1);
    const CString name = NumberedProperty("Pen%dName", n);
    const CString units = NumberedProperty("Pen%dUnits", n);
    const CString color = NumberedProperty("Pen%dColor", n);
    const CString alarm = NumberedProperty("Pen%dAlarmColor", n);
    const CString max = NumberedProperty("Pen%dMaxCalibration", n);
    const CString min = NumberedProperty("Pen%dMinCalibration", n);
    if (saving) {
      SetPropText(name, m_names[k]);
      SetPropText(units, m_units[k]);
      SetPropText(color, m_penColors[k]);
      SetPropText(alarm, m_alarmColors[k]);
      SetPropText(max, m_maxCalibrations[k]);
      SetPropText(min, m_minCalibrations[k]);
    } else {
      GetPropText(name, &m_names[k]);
      GetPropText(units, &m_units[k]);
      GetPropText(color, &m_penColors[k]);
      GetPropText(alarm, &m_alarmColors[k]);
      GetPropText(max, &m_maxCalibrations[k]);
      GetPropText(min, &m_minCalibrations[k]);
    }
  }
  if (!saving) ShowPen(m_currentPen);
}

}  // namespace kiv

// CKivIndicatorTplPropPage: the indicator list, the slots of the five
// indicators, the font-size mapping and the data exchange whose apply
// activates the chosen indicator.
#include "controls/indicator/indicator_proppage.h"

#include "resources/dialog_ids.h"

namespace kiv {

// Edits five indicators through a single set of fields, with one slot per indicator holding the
// values not on screen. Choosing another list entry stores the fields in the old slot and shows
// the new one; m_current remembers which slot the fields belong to, because the list already
// reports the new choice by then. DoDataExchange moves all the slots to or from the control's
// properties, first storing the fields when it saves.
IMPLEMENT_DYNCREATE(CKivIndicatorTplPropPage, CKivPropertyPage)

const PageIdentity CKivIndicatorTplPropPage::kIdentity{CLSID_IndicatorPropPage, IDD_PROPPAGE_INDICATOR, IDS_INDICATOR_PPG_CAPTION};

namespace {

// A list entry shows a label on one line: each line feed and each carriage
// return becomes a space.
CString ListEntry(int n, const CString& label) {
  // Each break character becomes its own space, so for n = 2 the label "Pump", CR, LF, "A" gives
  // "2: Pump", two spaces and "A".
  std::u16string text = CString::FromUtf8(std::to_string(n) + ": ").str();
  text.reserve(text.size() + label.str().size());
  for (char16_t c : label.str()) text.push_back(c == u'\n' || c == u'\r' ? u' ' : c);
  return CString(std::move(text));
}

}  // namespace

CKivIndicatorTplPropPage::CKivIndicatorTplPropPage() : CKivPropertyPage(kIdentity) {}

CKivIndicatorTplPropPage::~CKivIndicatorTplPropPage() = default;

BOOL CKivIndicatorTplPropPage::OnInitDialog() {
  m_backButton.AttachToItem(IDC_IND_BACKCOLOR, this, kSwatchInitialFace, kSwatchText, kSwatchDisabledText, kSwatchBevel);
  m_foreButton.AttachToItem(IDC_IND_FORECOLOR, this, kSwatchInitialFace, kSwatchText, kSwatchDisabledText, kSwatchBevel);
  // The first load runs here, while no indicator is chosen yet.
  COlePropertyPage::OnInitDialog();
  // Must follow the base call, whose load fills m_labels; built earlier, the list would show empty
  // labels.
  RebuildIndicatorList();
  SendMessage(GetDlgItem(IDC_IND_INDICATOR), CB_SETCURSEL, 0, 0);
  m_current = 0;
  return TRUE;
}

// The index is 0-based, and -1 (CB_ERR) when nothing is chosen, so callers check the range before
// using it as a slot.
int CKivIndicatorTplPropPage::ChosenIndicator() const {
  return int(SendMessage(GetDlgItem(IDC_IND_INDICATOR), CB_GETCURSEL, 0, 0));
}

void CKivIndicatorTplPropPage::RebuildIndicatorList() {
  HWND list = GetDlgItem(IDC_IND_INDICATOR);
  // Emptying the list loses the selection, so it is kept here and put back at the end; -1 goes
  // back as no selection. Setting it by message sends no CBN_SELCHANGE, so ChooseIndicator is not
  // entered again.
  const LRESULT chosen = SendMessage(list, CB_GETCURSEL, 0, 0);
  SendMessage(list, CB_SETCURSEL, WPARAM(-1), 0);
  SendMessage(list, CB_RESETCONTENT, 0, 0);
  for (int n = 1; n <= kIndicators; ++n) {
    const CString entry = ListEntry(n, m_labels[std::size_t(n - 1)]);
    SendMessage(list, CB_ADDSTRING, 0, LPARAM(entry.GetString()));
  }
  SendMessage(list, CB_SETCURSEL, WPARAM(chosen), 0);
}

// n is not checked here; callers pass only 0 to 4. The swatch buttons' face colours are the edited
// values themselves, so no separate copy of them needs updating.
void CKivIndicatorTplPropPage::StoreSlot(int n) {
  const auto k = std::size_t(n);
  m_labels[k] = CString(GetWindowTextU16(GetDlgItem(IDC_IND_LABEL)));
  m_backColors[k] = int(m_backButton.FaceColor());
  m_foreColors[k] = int(m_foreButton.FaceColor());
  m_activated[k] = SendMessage(GetDlgItem(IDC_IND_ACTIVATED), BM_GETCHECK, 0, 0) == LRESULT(BST_CHECKED) ? 1 : 0;
}

void CKivIndicatorTplPropPage::ShowSlot(int n) {
  const auto k = std::size_t(n);
  SetWindowTextW(GetDlgItem(IDC_IND_LABEL), m_labels[k]);
  m_backButton.SetColors(kSwatchText, COLORREF(m_backColors[k]), kSwatchDisabledText, TRUE);
  m_foreButton.SetColors(kSwatchText, COLORREF(m_foreColors[k]), kSwatchDisabledText, TRUE);
  SendMessage(GetDlgItem(IDC_IND_ACTIVATED), BM_SETCHECK, m_activated[k] ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CKivIndicatorTplPropPage::ChooseIndicator() {
  const int n = ChosenIndicator();
  // The old slot is stored before the new one is shown, or the edits in the fields would be
  // overwritten. Going from the first entry to the third stores slot 0, shows slot 2 and leaves
  // m_current at 2.
  if (m_current >= 0 && m_current < kIndicators) StoreSlot(m_current);
  if (n >= 0 && n < kIndicators) ShowSlot(n);
  m_current = n;
  // So that an edited label shows in the list.
  RebuildIndicatorList();
}

BOOL CKivIndicatorTplPropPage::OnCommand(int id, WORD code) {
  if (id != IDC_IND_INDICATOR || code != CBN_SELCHANGE) return FALSE;
  ChooseIndicator();
  return TRUE;
}

void CKivIndicatorTplPropPage::DoDataExchange(CDataExchange* pDX) {
  const bool saving = pDX->m_bSaveAndValidate;
  // As in MFC, DDP comes before DDX: a load reads the property before filling the field, while a
  // save queues the property write until DDP_PostProcessing, after DDX has read the field.
  DDP_Text(pDX, IDC_IND_DEVICE_NAME, m_deviceName, u"DeviceName");
  DDX_Text(pDX, IDC_IND_DEVICE_NAME, m_deviceName);
  DDX_Check(pDX, IDC_IND_ACTIVATED, m_hiddenCheck);
  DDP_CBIndex(pDX, IDC_IND_STYLE, m_styleIndex, u"IndicatorStyle");
  DDX_CBIndex(pDX, IDC_IND_STYLE, m_styleIndex);

  // On a save exactly this indicator is activated: 2 sets Indicator3Activated to 1 and the other
  // four to 0. Clearing the others matters because the picture shows the lowest-numbered active
  // one. With -1, all five become 0.
  const int chosen = ChosenIndicator();
  if (saving && chosen >= 0 && chosen < kIndicators) StoreSlot(chosen);

  ExchangeFontSize(pDX, IDC_FONT_SIZE, m_fontSizeIndex);

  for (int n = 1; n <= kIndicators; ++n) {
    const auto k = std::size_t(n - 1);
    const CString label = NumberedProperty("Indicator%dLabel", n);
    const CString back = NumberedProperty("Indicator%dBackColor", n);
    const CString fore = NumberedProperty("Indicator%dForeColor", n);
    const CString activated = NumberedProperty("Indicator%dActivated", n);
    if (saving) {
      SetPropText(label, m_labels[k]);
      SetPropText(back, m_backColors[k]);
      SetPropText(fore, m_foreColors[k]);
      // The chosen indicator is the one the designer shows; the flags kept
      // in the slots are never written back.
      SetPropText(activated, n == chosen + 1 ? 1 : 0);
    } else {
      GetPropText(label, &m_labels[k]);
      GetPropText(back, &m_backColors[k]);
      GetPropText(fore, &m_foreColors[k]);
      GetPropText(activated, &m_activated[k]);
    }
  }
  // Runs after the loop, so the fields get the values just loaded and the check box takes the
  // slot's flag instead of m_hiddenCheck.
  if (!saving && chosen >= 0 && chosen < kIndicators) ShowSlot(chosen);

  DDP_PostProcessing(pDX);
}

}  // namespace kiv

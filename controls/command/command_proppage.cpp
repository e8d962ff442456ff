// CKivCommandPropPage: the visibility groups, the numbered-items pattern
// over the five buttons, and the data exchange.
#include "controls/command/command_proppage.h"

#include "resources/dialog_ids.h"

namespace kiv {

// Edits the command settings through one set of fields shared by five buttons. The arrays hold all
// five entries, while the windows and the shown colours hold just the chosen one. StoreEntry and
// ShowEntry carry an entry across when the button selector changes and around each data exchange.
// The kind selector decides which group of items is visible.
IMPLEMENT_DYNCREATE(CKivCommandPropPage, CKivPropertyPage)

const PageIdentity CKivCommandPropPage::kIdentity{CLSID_CommandPropPage, IDD_PROPPAGE_COMMAND, IDS_COMMAND_PPG_CAPTION};

namespace {

constexpr COLORREF kSwatchPlaceholderFace = 0x00FF0000;  // blue, until the second load

// The groups, in the order their items are shown or hidden.
constexpr int kButtonGroup[] = {IDC_CMD_BACKCOLOR,     IDC_CMD_FORECOLOR,      IDC_CMD_LABEL,
                                IDC_CMD_TAG,           IDC_CMD_BUTTON_LABEL,   IDC_CMD_BUTTON,
                                IDC_CMD_LABEL_CAPTION, IDC_CMD_COLORS_CAPTION, IDC_CMD_TAG_CAPTION,
                                IDC_CMD_FORE_CAPTION,  IDC_CMD_BACK_CAPTION};
constexpr int kNumericGroup[] = {IDC_CMD_TARGET, IDC_CMD_EXPRESSION, IDC_CMD_EXPRESSION_CAPTION,
                                 IDC_CMD_TARGET_CAPTION};

// The kind selector's entries are the ControlType values.
constexpr int kKindButton = 1;
constexpr int kKindNumeric = 2;

}  // namespace

CKivCommandPropPage::CKivCommandPropPage() : CKivPropertyPage(kIdentity) {}

CKivCommandPropPage::~CKivCommandPropPage() = default;

// CB_SETCURSEL sends no CBN_SELCHANGE, so m_current and the visibility are set by hand here. The
// placeholder colour goes to the swatches alone; the shown colours and the entries keep their
// values.
BOOL CKivCommandPropPage::OnInitDialog() {
  COlePropertyPage::OnInitDialog();
  m_backSwatch.AttachToItem(IDC_CMD_BACKCOLOR, this, kSwatchInitialFace, kSwatchText, kSwatchDisabledText, kSwatchBevel);
  m_foreSwatch.AttachToItem(IDC_CMD_FORECOLOR, this, kSwatchInitialFace, kSwatchText, kSwatchDisabledText, kSwatchBevel);
  m_backSwatch.SetColors(kSwatchText, kSwatchPlaceholderFace, kSwatchDisabledText, TRUE);
  m_foreSwatch.SetColors(kSwatchText, kSwatchPlaceholderFace, kSwatchDisabledText, TRUE);
  SendMessage(GetDlgItem(IDC_CMD_TYPE), CB_SETCURSEL, 0, 0);
  SendMessage(GetDlgItem(IDC_CMD_BUTTON), CB_SETCURSEL, 0, 0);
  m_current = 0;
  UpdateVisibility();
  return TRUE;
}

// Zero-based; CB_GETCURSEL gives -1 when nothing is selected, so callers check the range before
// using it as an index.
int CKivCommandPropPage::ChosenButton() const {
  return int(SendMessage(GetDlgItem(IDC_CMD_BUTTON), CB_GETCURSEL, 0, 0));
}

// Kind 1 shows the button group and kind 2 the numeric group; any other selection, such as 0 or
// none, hides both.
void CKivCommandPropPage::UpdateVisibility() {
  const LRESULT kind = SendMessage(GetDlgItem(IDC_CMD_TYPE), CB_GETCURSEL, 0, 0);
  for (int id : kButtonGroup) ShowWindow(GetDlgItem(id), kind == kKindButton ? SW_SHOW : SW_HIDE);
  for (int id : kNumericGroup) ShowWindow(GetDlgItem(id), kind == kKindNumeric ? SW_SHOW : SW_HIDE);
}

// n must lie in 0 to kButtons - 1, since a negative one would become a huge index. The colours
// come from the shown members, not from the swatches, which is why ShowEntry sets both.
void CKivCommandPropPage::StoreEntry(int n) {
  m_labels[std::size_t(n)] = CString(GetWindowTextU16(GetDlgItem(IDC_CMD_LABEL)));
  m_tags[std::size_t(n)] = CString(GetWindowTextU16(GetDlgItem(IDC_CMD_TAG)));
  m_backColors[std::size_t(n)] = m_shownBackColor;
  m_foreColors[std::size_t(n)] = m_shownForeColor;
}

void CKivCommandPropPage::ShowEntry(int n) {
  SetWindowTextW(GetDlgItem(IDC_CMD_LABEL), m_labels[std::size_t(n)]);
  SetWindowTextW(GetDlgItem(IDC_CMD_TAG), m_tags[std::size_t(n)]);
  m_shownBackColor = m_backColors[std::size_t(n)];
  m_shownForeColor = m_foreColors[std::size_t(n)];
  m_backSwatch.SetColors(kSwatchText, COLORREF(m_shownBackColor), kSwatchDisabledText, TRUE);
  m_foreSwatch.SetColors(kSwatchText, COLORREF(m_shownForeColor), kSwatchDisabledText, TRUE);
}

// The fields still hold the previous button's text when the selector has already moved, so they
// are stored under m_current before being overwritten. Going from entry 0 to 2 stores into 0,
// shows 2 and leaves m_current at 2.
void CKivCommandPropPage::ChooseButton() {
  const int n = ChosenButton();
  if (m_current >= 0 && m_current < kButtons) StoreEntry(m_current);
  if (n >= 0 && n < kButtons) ShowEntry(n);
  m_current = n;
}

// Typing in the text fields is not handled here; the text stays in the windows until StoreEntry
// reads it.
BOOL CKivCommandPropPage::OnCommand(int id, WORD code) {
  if (code != CBN_SELCHANGE) return FALSE;
  if (id == IDC_CMD_TYPE) {
    UpdateVisibility();
    return TRUE;
  }
  if (id == IDC_CMD_BUTTON) {
    ChooseButton();
    return TRUE;
  }
  return FALSE;
}

void CKivCommandPropPage::DoDataExchange(CDataExchange* pDX) {
  DDP_CBIndex(pDX, IDC_CMD_TYPE, m_kind, u"ControlType");
  DDX_CBIndex(pDX, IDC_CMD_TYPE, m_kind);
  DDP_Text(pDX, IDC_CMD_EXPRESSION, m_expression, u"ControlNumericExpression");
  DDX_Text(pDX, IDC_CMD_EXPRESSION, m_expression);
  DDV_MaxChars(pDX, m_expression, 1024);
  DDP_Text(pDX, IDC_CMD_TARGET, m_target, u"ControlNumericTarget");
  DDX_Text(pDX, IDC_CMD_TARGET, m_target);
  DDV_MaxChars(pDX, m_target, 255);

  const int chosen = ChosenButton();
  // Edits made since the last selector change exist only in the fields, so they must reach the
  // arrays before the loop writes the properties.
  if (pDX->m_bSaveAndValidate && chosen >= 0 && chosen < kButtons) StoreEntry(chosen);
  for (int n = 1; n <= kButtons; ++n) {
    // Property names count from 1 and the arrays from 0: ControlButton3Label belongs to
    // m_labels[2].
    const auto k = std::size_t(n - 1);
    const CString label = NumberedProperty("ControlButton%dLabel", n);
    const CString tag = NumberedProperty("ControlButton%dTag", n);
    const CString back = NumberedProperty("ControlButton%dBackColor", n);
    const CString fore = NumberedProperty("ControlButton%dForeColor", n);
    if (pDX->m_bSaveAndValidate) {
      SetPropText(label, m_labels[k]);
      SetPropText(tag, m_tags[k]);
      SetPropText(back, m_backColors[k]);
      SetPropText(fore, m_foreColors[k]);
    } else {
      GetPropText(label, &m_labels[k]);
      GetPropText(tag, &m_tags[k]);
      GetPropText(back, &m_backColors[k]);
      GetPropText(fore, &m_foreColors[k]);
    }
  }
  // After a load the fields still show the old entry, so the chosen one is shown again from the
  // refilled arrays.
  if (!pDX->m_bSaveAndValidate && chosen >= 0 && chosen < kButtons) ShowEntry(chosen);

  DDP_PostProcessing(pDX);
  // Setting the kind selector from code raises no selection message, so the groups are matched to
  // the loaded kind here.
  UpdateVisibility();
}

}  // namespace kiv

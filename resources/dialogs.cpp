// The page dialogs: templates 10200 (Command Settings), 10201 (bar graph)
// and 10203 (readout), every item with its id, text, place (dialog units)
// and style, in template order, which is the Tab order. Combo boxes carry
// their initial entries as the template's init data.
#include "core/identities.h"
#include "module/rc/resource_set.h"
#include "platform/ui/dialog.h"
#include "resources/dialog_ids.h"

namespace {

using C = DialogItemClass;
constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;
constexpr DWORD kHidden = WS_CHILD;
constexpr DWORD kLabel = SS_LEFT | WS_GROUP;
constexpr DWORD kEdit = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kLines = ES_LEFT | ES_MULTILINE | ES_WANTRETURN | WS_BORDER | WS_TABSTOP;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kSwatch = BS_OWNERDRAW | WS_TABSTOP;

// Every page dialog: a child without caption or frame, 250 × 110 units.
DialogTemplate PageDialog(std::vector<DialogItemTemplate> items) {
  DialogTemplate t;
  t.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  t.cx = 250;
  t.cy = 110;
  t.faceName = u"MS Sans Serif";
  t.pointSize = 8;
  t.items = std::move(items);
  return t;
}

DialogTemplate CommandSettings() {
  using namespace kiv;
  return PageDialog({
      {C::Static, IDC_CMD_TYPE_LABEL, u"Control Type", 13, 13, 46, 9, kShown | kLabel, {}},
      {C::ComboBox, IDC_CMD_TYPE, u"", 59, 11, 58, 68, kShown | kList, {u"None", u"Button", u"Numeric"}},
      {C::Static, IDC_CMD_BUTTON_LABEL, u"Button", 14, 35, 24, 9, kHidden | kLabel, {}},
      {C::ComboBox, IDC_CMD_BUTTON, u"", 41, 34, 196, 64, kHidden | kList, {u"1", u"2", u"3", u"4", u"5"}},
      {C::Static, IDC_CMD_LABEL_CAPTION, u"Label", 30, 55, 18, 8, kHidden | kLabel, {}},
      {C::Static, IDC_CMD_COLORS_CAPTION, u"Colors", 103, 55, 20, 8, kHidden | kLabel, {}},
      {C::Static, IDC_CMD_TAG_CAPTION, u"Tag Name", 132, 55, 34, 8, kHidden | kLabel, {}},
      {C::Edit, IDC_CMD_EXPRESSION, u"", 65, 41, 150, 14, kShown | kEdit, {}},
      {C::Edit, IDC_CMD_TARGET, u"", 65, 66, 150, 14, kShown | kEdit, {}},
      {C::Static, IDC_CMD_EXPRESSION_CAPTION, u"Input Expression", 7, 44, 58, 11, kShown | kLabel, {}},
      {C::Static, IDC_CMD_TARGET_CAPTION, u"Target Tag", 7, 68, 58, 11, kShown | kLabel, {}},
      {C::Edit, IDC_CMD_LABEL, u"", 30, 64, 52, 33, kHidden | kLines, {}},
      {C::Button, IDC_CMD_BACKCOLOR, u"", 103, 64, 19, 13, kHidden | kSwatch, {}},
      {C::Button, IDC_CMD_FORECOLOR, u"", 103, 85, 19, 13, kHidden | kSwatch, {}},
      {C::Edit, IDC_CMD_TAG, u"", 131, 64, 105, 12, kHidden | kEdit, {}},
      {C::Static, IDC_CMD_FORE_CAPTION, u"Fr:", 90, 86, 9, 8, kHidden | kLabel, {}},
      {C::Static, IDC_CMD_BACK_CAPTION, u"Bk:", 90, 65, 12, 8, kHidden | kLabel, {}},
  });
}

DialogTemplate BarGraph() {
  using namespace kiv;
  return PageDialog({
      {C::Static, IDC_DEVICE_NAME_CAPTION, u"Device Name", 17, 7, 65, 9, kShown | kLabel, {}},
      {C::Edit, IDC_DEVICE_NAME, u"", 17, 17, 73, 23, kShown | kLines | ES_AUTOHSCROLL, {}},
      {C::Static, IDC_UNITS_CAPTION, u"Units", 17, 46, 75, 8, kShown | kLabel, {}},
      {C::Edit, IDC_UNITS, u"", 17, 57, 74, 13, kShown | kEdit, {}},
      {C::Static, IDC_MAX_CAL_CAPTION, u"Max. Calibration", 103, 46, 51, 8, kShown | kLabel, {}},
      {C::Edit, IDC_MAX_CAL, u"", 103, 57, 60, 13, kShown | kEdit, {}},
      {C::Static, IDC_MIN_CAL_CAPTION, u"Min. Calibration", 168, 46, 49, 8, kShown | kLabel, {}},
      {C::Edit, IDC_MIN_CAL, u"", 168, 57, 60, 13, kShown | kEdit, {}},
  });
}

DialogTemplate Readout() {
  using namespace kiv;
  // The font-size entries stand for the readout's three value fonts: the
  // normal 16 × 8 cell, the tall 32 × 8 cell and the tall bold 32 × 16 cell.
  return PageDialog({
      {C::Static, IDC_DEVICE_NAME_CAPTION, u"Device Name", 17, 7, 65, 9, kShown | kLabel, {}},
      {C::Edit, IDC_DEVICE_NAME, u"", 17, 17, 73, 23, kShown | kLines | ES_AUTOHSCROLL, {}},
      {C::Static, IDC_FONT_SIZE_CAPTION, u"Font Size", 17, 47, 65, 9, kShown | kLabel, {}},
      {C::ComboBox, IDC_FONT_SIZE, u"", 17, 56, 65, 42, kShown | kList, {u"Normal", u"Tall", u"Tall bold"}},
      {C::Static, IDC_UNITS_CAPTION, u"Units", 91, 47, 59, 8, kShown | kLabel, {}},
      {C::Edit, IDC_UNITS, u"", 91, 56, 60, 13, kShown | kEdit, {}},
      {C::Edit, IDC_DECIMALS, u"", 161, 56, 60, 13, kShown | kEdit | ES_NUMBER, {}},
      {C::Static, IDC_DECIMALS_CAPTION, u"Decimal Places", 161, 47, 50, 8, kShown | kLabel, {}},
  });
}

}  // namespace

KIV_RESOURCES(Dialogs) {
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_COMMAND), SerializeDialogTemplate(CommandSettings())});
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_BARGRAPH), SerializeDialogTemplate(BarGraph())});
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_READOUT), SerializeDialogTemplate(Readout())});
}

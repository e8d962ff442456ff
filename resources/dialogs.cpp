// The page dialogs: templates 10200 (Command Settings), 10201 (bar graph),
// 10202 (indicator), 10203 (readout), 10204 (trend) and 105 (trend pens),
// every item with its id, text, place (dialog units) and style, in
// template order, which is the Tab order. Combo boxes carry
// their initial entries as the template's init data.
#include "core/identities.h"
#include "resources/resource_set.h"
#include "platform/ui/dialog.h"
#include "resources/dialog_ids.h"

namespace {

using C = DialogItemClass;
constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;
// Items without WS_VISIBLE are still created with the page and can be reached by id, but they stay
// unseen until code shows them.
constexpr DWORD kHidden = WS_CHILD;
// WS_GROUP on a caption starts a new control group, so the arrow keys do not carry the focus from
// the controls before it to those after it.
constexpr DWORD kLabel = SS_LEFT | WS_GROUP;
constexpr DWORD kEdit = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// ES_WANTRETURN makes Enter insert a line break instead of pressing the dialog's default button.
// Used alone, this style wraps text at the width of the box; items that add ES_AUTOHSCROLL scroll
// long lines sideways instead.
constexpr DWORD kLines = ES_LEFT | ES_MULTILINE | ES_WANTRETURN | WS_BORDER | WS_TABSTOP;
// The user can only pick an entry, not type one. Without CBS_SORT the entries keep their template
// order, so the first one is index 0. A combo box's height in the rows below includes its dropped
// list, which is why it overlaps items beneath it.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
// An owner-drawn button paints nothing itself: its parent gets WM_DRAWITEM and must fill in the
// colour.
constexpr DWORD kSwatch = BS_OWNERDRAW | WS_TABSTOP;
constexpr DWORD kRightLabel = SS_RIGHT | WS_GROUP;
// The pen page's captions: right-aligned and vertically centred.
constexpr DWORD kPenLabel = SS_RIGHT | SS_CENTERIMAGE | WS_GROUP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kGroupBox = BS_GROUPBOX;

// Every page dialog: a child without caption or frame, 250 × 110 units.
DialogTemplate PageDialog(std::vector<DialogItemTemplate> items) {
  DialogTemplate t;
  // DS_CONTROL lets Tab move through the page's items as if they belonged to the surrounding
  // dialog. DS_SETFONT is what announces the face name and point size in the template, so it must
  // stay as long as they are set.
  t.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  // Dialog units scale with the font below (a quarter of its average character width, an eighth of
  // its height), so another font resizes the page and every item. Items must end within 250 × 110:
  // the trend page's group box, for example, runs to 7 + 236 = 243 and 74 + 33 = 107.
  t.cx = 250;
  t.cy = 110;
  t.faceName = u"MS Sans Serif";
  t.pointSize = 8;
  t.items = std::move(items);
  return t;
}

// Two layouts share the area under the type selector. The expression and target fields start
// visible; the button selector, label, swatches and tag start hidden. They overlap (the target box
// covers x 65 to 215 from y 66, the label box x 30 to 82 from y 64), so code that shows one set
// must hide the other.
DialogTemplate CommandSettings() {
  using namespace kiv;
  // Each row gives class, id, text, x, y, width, height, style and initial entries. Moving a row
  // changes the Tab order, and reordering the entries changes their indexes: None is 0, Button 1,
  // Numeric 2.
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

// The device name and units items use the same ids as on the readout page. That works because an
// id is looked up among one dialog's own children, so ids need to be unique only within a
// template.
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

// ES_NUMBER on the decimals box rejects typed characters other than digits, so no sign or point
// can be keyed in, but it sets no upper limit and the box can still be empty.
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

// A font entry's index is not its FontType: Tall is index 1 but stands for 2, and Tall bold is
// index 2 but stands for 3, so the two need converting both ways. The indicator selector has no
// initial entries and must be filled at run time. Captions with id -1 share that id and cannot be
// told apart by it; give a caption its own id before code has to change it.
DialogTemplate Indicator() {
  using namespace kiv;
  // The style entries stand for the two looks (a coloured panel, a lamp),
  // the font-size entries for FontType 0, 2 and 3.
  return PageDialog({
      {C::Static, IDC_IND_STYLE_CAPTION, u"Indicator Style", 7, 8, 50, 10, kShown | kLabel, {}},
      {C::ComboBox, IDC_IND_STYLE, u"", 60, 7, 65, 54, kShown | kList, {u"Panel", u"Lamp"}},
      {C::Static, IDC_IND_DEVICE_NAME_CAPTION, u"Device Name", 151, 8, 60, 10, kShown | kLabel, {}},
      {C::Static, IDC_IND_INDICATOR_CAPTION, u"Indicator", 7, 50, 29, 10, kShown | kRightLabel, {}},
      {C::ComboBox, IDC_IND_INDICATOR, u"", 40, 47, 203, 54, kShown | kList, {}},
      {C::Edit, IDC_IND_DEVICE_NAME, u"", 152, 18, 77, 22, kShown | kLines | ES_AUTOHSCROLL, {}},
      {C::Static, -1, u"Font Size", 19, 30, 30, 8, kShown | kLabel, {}},
      {C::ComboBox, IDC_FONT_SIZE, u"", 60, 27, 65, 54, kShown | kList, {u"Small", u"Tall", u"Tall bold"}},
      {C::Edit, IDC_IND_LABEL, u"", 39, 70, 64, 30, kShown | kLines | ES_AUTOHSCROLL, {}},
      {C::Static, -1, u"Label", 7, 71, 28, 8, kShown | kRightLabel, {}},
      {C::Button, IDC_IND_BACKCOLOR, u"", 121, 71, 20, 12, kShown | kSwatch, {}},
      {C::Button, IDC_IND_FORECOLOR, u"", 121, 88, 20, 12, kShown | kSwatch, {}},
      {C::Static, -1, u"Bk:", 108, 73, 12, 8, kShown | kLabel, {}},
      {C::Static, -1, u"Fr:", 108, 90, 9, 8, kShown | kLabel, {}},
      {C::Button, IDC_IND_ACTIVATED, u"Activated by default", 148, 72, 91, 13, kHidden | kCheck, {}},
  });
}

// The group box spans x 7 to 243 and y 74 to 107, and the rows after it are the grid settings
// drawn inside it. It is only a frame, not their parent, so their positions count from the page's
// corner and they must be moved along with it.
DialogTemplate Trend() {
  using namespace kiv;
  return PageDialog({
      {C::Static, IDC_DEVICE_NAME_CAPTION, u"Device Name", 17, 4, 65, 9, kShown | kLabel, {}},
      {C::Edit, IDC_TREND_DEVICE_NAME, u"", 17, 14, 216, 23, kShown | kLines | ES_AUTOHSCROLL, {}},
      {C::Static, IDC_TREND_STYLE_CAPTION, u"Trend Style", 20, 43, 37, 8, kShown | kLabel, {}},
      {C::Static, IDC_TREND_BACKCOLOR_CAPTION, u"Background Color:", 153, 43, 60, 8, kShown | kLabel, {}},
      {C::Button, IDC_TREND_BACKCOLOR, u"", 215, 41, 18, 12, kShown | kSwatch, {}},
      {C::ComboBox, IDC_TREND_STYLE, u"", 66, 41, 68, 45, kShown | kList, {u"Line Trend", u"Bar Trend"}},
      {C::Static, IDC_TREND_TRIGGER_CAPTION, u"Trigger Type", 19, 59, 41, 8, kShown | kLabel, {}},
      {C::ComboBox, IDC_TREND_TRIGGER, u"", 66, 57, 68, 45, kShown | kList, {u"Interval", u"Discrete", u"Change"}},
      {C::Button, IDC_TREND_GRID_GROUP, u"Grid Lines", 7, 74, 236, 33, kShown | kGroupBox, {}},
      {C::Static, IDC_TREND_GRIDCOLOR_CAPTION, u"Color", 193, 90, 18, 8, kShown | kRightLabel, {}},
      {C::Button, IDC_TREND_GRIDCOLOR, u"", 215, 88, 18, 12, kShown | kSwatch, {}},
      {C::Static, -1, u"Horizontal Lines", 15, 90, 51, 8, kShown | kRightLabel, {}},
      {C::Edit, IDC_TREND_HORIZONTAL, u"", 69, 88, 25, 12, kShown | kEdit, {}},
      {C::Static, IDC_TREND_VERTICAL_CAPTION, u"Vertical Lines Sample Spacing", 103, 84, 53, 17, kShown | kRightLabel, {}},
      {C::Edit, IDC_TREND_VERTICAL, u"", 159, 88, 25, 12, kShown | kEdit, {}},
  });
}

// CBS_SORT orders the selector by text, so an entry's position need not match the pen's number:
// "10" would sort before "2". Code that fills the list should rely on the index returned for each
// added string. The alarm swatch and its caption both start hidden.
DialogTemplate TrendPen() {
  using namespace kiv;
  // Six provisional selector entries, one per pen; the page puts its own
  // list in their place at the first load.
  return PageDialog({
      {C::Static, IDC_PEN_SELECTOR_CAPTION, u"Pen", 10, 9, 14, 8, kShown | kPenLabel, {}},
      {C::ComboBox, IDC_PEN_SELECTOR, u"", 27, 7, 216, 89, kShown | kList | CBS_SORT,
       {u"1", u"2", u"3", u"4", u"5", u"6"}},
      {C::Static, -1, u"Name", 4, 29, 27, 11, kShown | kPenLabel, {}},
      {C::Edit, IDC_PEN_NAME, u"", 33, 28, 45, 13, kShown | kEdit, {}},
      {C::Static, -1, u"Units", 4, 47, 27, 11, kShown | kPenLabel, {}},
      {C::Edit, IDC_PEN_UNITS, u"", 33, 46, 45, 13, kShown | kEdit, {}},
      {C::Button, IDC_PEN_COLOR, u"", 124, 28, 18, 12, kShown | kSwatch, {}},
      {C::Button, IDC_PEN_ALARMCOLOR, u"", 124, 46, 18, 12, kHidden | kSwatch, {}},
      {C::Edit, IDC_PEN_MAX, u"", 211, 28, 32, 12, kShown | kEdit, {}},
      {C::Static, -1, u"Max. Calibration", 149, 29, 57, 11, kShown | kPenLabel, {}},
      {C::Edit, IDC_PEN_MIN, u"", 211, 46, 32, 12, kShown | kEdit, {}},
      {C::Static, -1, u"Min. Calibration", 150, 47, 56, 11, kShown | kPenLabel, {}},
      {C::Static, -1, u"Alarm Color", 80, 47, 40, 11, kHidden | kPenLabel, {}},
      {C::Static, -1, u"Pen Color", 87, 29, 33, 11, kShown | kPenLabel, {}},
  });
}

}  // namespace

// The macro registers this function during static initialisation, and the body runs only when the
// collected providers are called. It appends to a list other sources also fill, so it must not
// clear it. The order between source files is not fixed; entries are told apart by type and id.
KIV_RESOURCES(Dialogs) {
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_COMMAND), SerializeDialogTemplate(CommandSettings())});
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_BARGRAPH), SerializeDialogTemplate(BarGraph())});
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_READOUT), SerializeDialogTemplate(Readout())});
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_INDICATOR), SerializeDialogTemplate(Indicator())});
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_TREND), SerializeDialogTemplate(Trend())});
  out.push_back(ResourceEntry{"DIALOG", int(kiv::IDD_PROPPAGE_TRENDPEN), SerializeDialogTemplate(TrendPen())});
}

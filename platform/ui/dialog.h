// Dialogs: templates held as module resources, dialogs created from them as
// children of any window, their items (edit boxes, drop-down-list combo
// boxes, push buttons, check boxes, owner-drawn buttons, statics, group
// boxes), focus and Tab order, keyboard and mouse input, and the
// notifications the items send to their dialog (WM_COMMAND, WM_DRAWITEM).
#pragma once

#include <string>
#include <vector>

#include <kivcontrol/platform/ui/ui.h>

using INT_PTR = std::intptr_t;

// ---- styles ------------------------------------------------------------------------------
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_CONTROL = 0x0400;

constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;

constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_SORT = 0x0100;

constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_OWNERDRAW = 0xB;
constexpr DWORD BS_TYPEMASK = 0xF;

constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_ALIGNMASK = 0x3;
// One line, centred vertically; without it the text wraps at word breaks.
constexpr DWORD SS_CENTERIMAGE = 0x200;

// ---- messages to items -------------------------------------------------------------------
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
// lParam: the text (NUL-terminated) that replaces the selection.
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_GETLBTEXT = 0x0148;  // lParam: a std::u16string* to fill
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_GETITEMHEIGHT = 0x0154;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr LRESULT CB_ERR = -1;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr LRESULT BST_PUSHED = 0x4;
constexpr LRESULT BST_FOCUS = 0x8;

// ---- notifications (HIWORD of WM_COMMAND's wParam) ----------------------------------------
constexpr WORD BN_CLICKED = 0;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_SETFOCUS = 3;
constexpr WORD CBN_KILLFOCUS = 4;
constexpr WORD CBN_EDITCHANGE = 5;
constexpr WORD CBN_DROPDOWN = 7;
constexpr WORD CBN_CLOSEUP = 8;
constexpr WORD CBN_SELENDOK = 9;
constexpr WORD CBN_SELENDCANCEL = 10;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD BN_SETFOCUS = 6;
constexpr WORD BN_KILLFOCUS = 7;

constexpr WPARAM MAKEWPARAM(int lo, int hi) {
  return WPARAM(std::uint32_t(std::uint16_t(lo)) | (std::uint32_t(std::uint16_t(hi)) << 16));
}
constexpr WORD LOWORD(std::uintptr_t v) { return WORD(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return WORD((v >> 16) & 0xFFFF); }

// ---- keys --------------------------------------------------------------------------------
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_CONTROL = 0x11;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_INSERT = 0x2D;
constexpr WPARAM VK_DELETE = 0x2E;
// WM_KEYDOWN's lParam bits that the host sets for a key pressed with Shift
// or Ctrl held (Shift+Tab, Shift with the arrows, Home and End to select,
// Ctrl+Left and Ctrl+Right by words, Shift+Delete, Ctrl+Insert, Shift+Insert).
// Ctrl with a letter comes as its control character in WM_CHAR, as the
// platform translates it: 0x01 (Ctrl+A) selects all, 0x03 copies, 0x16
// pastes, 0x18 cuts.
constexpr LPARAM KF_SHIFTHELD = LPARAM(1) << 30;
constexpr LPARAM KF_CTRLHELD = LPARAM(1) << 28;

// ---- owner drawing -----------------------------------------------------------------------
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x1;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_GRAYED = 0x0002;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  std::uintptr_t itemData;
};

// ---- templates -----------------------------------------------------------------------------
// The item classes of a template, by the platform's class atoms.
enum class DialogItemClass : WORD { Button = 0x80, Edit = 0x81, Static = 0x82, ComboBox = 0x85 };

struct DialogItemTemplate {
  DialogItemClass cls = DialogItemClass::Static;
  int id = -1;  // -1: an item without an id (IDC_STATIC)
  std::u16string text;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = WS_CHILD | WS_VISIBLE;
  std::vector<std::u16string> entries;  // a combo box's initial entries (the init data)
};

struct DialogTemplate {
  DWORD style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  short cx = 0, cy = 0;  // dialog units
  std::u16string faceName;
  WORD pointSize = 8;
  std::vector<DialogItemTemplate> items;  // template order: the Tab order
};

// The resource form of a template (type "DIALOG"); parsing is bounds-checked.
KIV_PLATFORM_API std::string SerializeDialogTemplate(const DialogTemplate& t);
KIV_PLATFORM_API bool ParseDialogTemplate(const std::string& bytes, DialogTemplate* out,
                                          std::string* error = nullptr);
KIV_PLATFORM_API bool LoadDialogTemplate(HINSTANCE module, int id, DialogTemplate* out);

// ---- dialogs -----------------------------------------------------------------------------
// The dialog's owner (the platform's dialog procedure): WM_INITDIALOG once the
// items exist (the combo boxes already hold their initial entries), WM_COMMAND
// from the items, WM_DRAWITEM for owner-drawn buttons. Returns non-zero when it
// handled the message.
struct DialogHandler {
  virtual INT_PTR DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~DialogHandler() = default;
};

// A dialog from the template as a child of parent at (x, y) of its client
// area, hidden unless the template's style has WS_VISIBLE. Null on failure.
KIV_PLATFORM_API HWND CreateDialogIndirectParam(const DialogTemplate& t, HWND parent, int x, int y,
                                                DialogHandler* handler, LPARAM init);
KIV_PLATFORM_API HWND GetDlgItem(HWND dialog, int id);
// Replaces the dialog's owner (null: the dialog reports to no one any more).
KIV_PLATFORM_API void SetDialogHandler(HWND dialog, DialogHandler* handler);
// The items in template order.
KIV_PLATFORM_API std::vector<HWND> GetDialogItems(HWND dialog);
// Dialog units to pixels for the dialog's font.
KIV_PLATFORM_API BOOL MapDialogRect(HWND dialog, RECT* r);
// The base units of a template's font (average character width, height).
KIV_PLATFORM_API SIZE GetDialogBaseUnits(const DialogTemplate& t);
// The next (or previous) enabled, shown item with a tab stop after from.
KIV_PLATFORM_API HWND GetNextDlgTabItem(HWND dialog, HWND from, BOOL previous);
// Draws the dialog and its shown items into hdc, the dialog's top-left at (0, 0).
KIV_PLATFORM_API void PrintDialog(HWND dialog, HDC hdc);
// The dialog's font (owned by the dialog; valid while it exists).
KIV_PLATFORM_API HFONT GetDialogFont(HWND dialog);

// The item's class as kivhost names it: static edit combo button check swatch group.
KIV_PLATFORM_API const char* DialogItemKindName(HWND item);
// A combo box's entries, and whether its list is dropped down.
KIV_PLATFORM_API std::vector<std::u16string> GetComboEntries(HWND combo);

// ---- prompts -----------------------------------------------------------------------------
// A message box never blocks here: its text goes to the handler the host
// sets (kivhost records it), and MessageBoxW answers IDOK at once.
#include <functional>
using PromptHandler = std::function<void(HWND owner, const std::u16string& text)>;
KIV_PLATFORM_API void SetPromptHandler(PromptHandler handler);
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr int IDOK = 1;
KIV_PLATFORM_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

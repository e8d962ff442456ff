// Dialogs from templates: the resource form, dialog units, Tab order and
// focus notifications, the items' keyboard and mouse input, owner drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace {

using C = DialogItemClass;

// Records the notifications the dialog's items send.
struct Recorder : DialogHandler {
  // Pairs of item id and notification code, from the low and high words of wParam, in order of
  // arrival.
  std::vector<std::pair<int, WORD>> commands;
  // The itemState of each WM_DRAWITEM, copied out so that nothing keeps the pointer passed in
  // lParam.
  std::vector<UINT> drawStates;
  bool initialised = false;
  // Messages are recorded and answered with 0, so the tests observe the dialog without steering
  // it.
  INT_PTR DialogProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_INITDIALOG) initialised = true;
    if (msg == WM_COMMAND) commands.emplace_back(int(LOWORD(wParam)), HIWORD(wParam));
    if (msg == WM_DRAWITEM) drawStates.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->itemState);
    return 0;
  }
  // Looks for the exact pair anywhere in the record; it tells nothing about order or repetition,
  // so tests that need a count loop over commands themselves.
  bool Saw(int id, WORD code) const {
    for (auto& c : commands)
      if (c.first == id && c.second == code) return true;
    return false;
  }
};

// Ids run from 1 in list order, so items[3] is id 4, and that order is also the Tab order the
// tests expect. Changing an item's position, style or size affects the expected values in the
// tests below.
DialogTemplate Sample() {
  DialogTemplate t;
  t.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  t.cx = 200;
  t.cy = 100;
  t.faceName = u"MS Sans Serif";
  t.pointSize = 8;
  // Item 5 leaves this out and uses WS_CHILD alone, which makes it the hidden item.
  const DWORD shown = WS_CHILD | WS_VISIBLE;
  t.items = {
      {C::Static, 1, u"Name", 4, 4, 40, 8, shown, {}},
      {C::Edit, 2, u"", 4, 14, 80, 12, shown | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, {}},
      {C::Edit, 3, u"", 4, 30, 80, 24, shown | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN, {}},
      {C::ComboBox, 4, u"", 100, 14, 60, 50, shown | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT, {u"pear", u"Apple", u"fig"}},
      {C::Button, 5, u"Hidden", 100, 40, 40, 12, WS_CHILD | WS_TABSTOP, {}},
      {C::Button, 6, u"Check", 100, 56, 40, 10, shown | WS_TABSTOP | BS_AUTOCHECKBOX, {}},
      {C::Button, 7, u"", 150, 56, 20, 12, shown | WS_TABSTOP | BS_OWNERDRAW, {}},
      {C::Edit, 8, u"", 4, 60, 40, 12, shown | WS_BORDER | WS_TABSTOP | ES_NUMBER, {}},
  };
  return t;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top = CreateTopLevelWindow(400, 200);
    dlg = CreateDialogIndirectParam(Sample(), top, 0, 0, &rec, 0);
    // A fatal failure here keeps the test body from running with a null dialog.
    ASSERT_NE(dlg, nullptr);
    // The template's style has no WS_VISIBLE, so the dialog has to be shown explicitly.
    ShowWindow(dlg, SW_SHOW);
  }
  // The dialog goes with its parent. The recorder is a fixture member and outlives this call, so
  // notifications sent during destruction still have a valid receiver.
  void TearDown() override { DestroyWindow(top); }
  HWND Item(int id) { return GetDlgItem(dlg, id); }
  // Sends WM_CHAR straight to the item, one per UTF-16 unit, without a key-down and without giving
  // it the focus.
  void Type(int id, std::u16string_view text) {
    for (char16_t ch : text) SendMessage(Item(id), WM_CHAR, ch, 0);
  }
  void Key(int id, WPARAM vk) { SendMessage(Item(id), WM_KEYDOWN, vk, 0); }
  std::u16string Text(int id) { return GetWindowTextU16(Item(id)); }

  Recorder rec;
  HWND top = nullptr;
  HWND dlg = nullptr;
};

TEST(DialogTemplate, SurvivesItsResourceFormAndRefusesDamage) {
  const std::string bytes = SerializeDialogTemplate(Sample());
  DialogTemplate back;
  ASSERT_TRUE(ParseDialogTemplate(bytes, &back));
  ASSERT_EQ(back.items.size(), 8u);
  // The entries keep template order here; CBS_SORT takes effect when the combo box is created, not
  // in the resource form.
  EXPECT_EQ(back.items[3].entries, (std::vector<std::u16string>{u"pear", u"Apple", u"fig"}));
  EXPECT_EQ(back.items[2].style, Sample().items[2].style);
  EXPECT_EQ(back.faceName, u"MS Sans Serif");
  // The cuts leave nothing, a fragment of the start, half, and all but the last byte. Each must
  // fail and give a reason.
  for (std::size_t cut : {std::size_t(0), std::size_t(7), bytes.size() / 2, bytes.size() - 1}) {
    std::string error;
    EXPECT_FALSE(ParseDialogTemplate(bytes.substr(0, cut), &back, &error)) << cut;
    EXPECT_FALSE(error.empty());
  }
  // A surplus byte is refused too, so a successful parse has to consume the input exactly.
  EXPECT_FALSE(ParseDialogTemplate(bytes + "x", &back));
}

TEST_F(DialogTest, DialogUnitsComeFromTheDialogFont) {
  const SIZE base = GetDialogBaseUnits(Sample());
  EXPECT_EQ(base.cy, 13);  // MS Sans Serif 8 point
  EXPECT_GE(base.cx, 5);
  EXPECT_LE(base.cx, 7);
  RECT r{};
  GetClientRect(dlg, &r);
  // Horizontal units are quarters of the base width and vertical ones eighths of the base height,
  // rounded to nearest: 100 units at height 13 give 162.5, and (1300 + 4) / 8 yields 163.
  EXPECT_EQ(r.right, (200 * base.cx + 2) / 4);
  EXPECT_EQ(r.bottom, (100 * 13 + 4) / 8);
  // Item 2's template position and size written as edges: 4 + 80 = 84 and 14 + 12 = 26. The
  // comparison adds no offset, so it holds only while both rectangles are measured from the same
  // origin.
  RECT unit{4, 14, 84, 26};
  MapDialogRect(dlg, &unit);
  RECT item{};
  GetWindowRect(Item(2), &item);
  EXPECT_EQ(item.left, unit.left);
  EXPECT_EQ(item.top, unit.top);
  EXPECT_EQ(item.right, unit.right);
  EXPECT_EQ(item.bottom, unit.bottom);
  EXPECT_TRUE(rec.initialised);
}

TEST_F(DialogTest, TabMovesInTemplateOrderSkippingHiddenItemsAndStatics) {
  SetFocus(Item(2));
  std::vector<int> order;
  // Six presses from item 2 go once round the ring: the static item 1 has no WS_TABSTOP, item 5 is
  // hidden, and after 8 the focus wraps to 2. The multi-line box passes Tab on as well.
  for (int i = 0; i < 6; ++i) {
    Key(GetDlgCtrlID(GetFocus()), VK_TAB);
    order.push_back(GetDlgCtrlID(GetFocus()));
  }
  EXPECT_EQ(order, (std::vector<int>{3, 4, 6, 7, 8, 2}));
  EXPECT_TRUE(rec.Saw(2, EN_KILLFOCUS));
  EXPECT_TRUE(rec.Saw(4, CBN_KILLFOCUS));
  // Shift is carried in lParam by KF_SHIFTHELD; going backwards from the first stop wraps to the
  // last.
  SendMessage(Item(2), WM_KEYDOWN, VK_TAB, KF_SHIFTHELD);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 8);
  EnableWindow(Item(3), FALSE);
  SetFocus(Item(2));
  Key(2, VK_TAB);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 4);
}

TEST_F(DialogTest, EditTakesCharactersAndEditingKeys) {
  Type(2, u"abcd");
  EXPECT_EQ(Text(2), u"abcd");
  // The caret moves between c and d, so Backspace leaves "abd" and X makes it "abXd"; deleting the
  // a and appending "!" gives "bXd!".
  Key(2, VK_LEFT);
  Key(2, VK_BACK);  // removes c
  Type(2, u"X");
  Key(2, VK_HOME);
  Key(2, VK_DELETE);  // removes a
  Key(2, VK_END);
  Type(2, u"!");
  EXPECT_EQ(Text(2), u"bXd!");
  int changes = 0;
  for (auto& c : rec.commands) changes += c.first == 2 && c.second == EN_CHANGE;
  // Four typed letters, Backspace, X, Delete and "!" make eight changes; the caret moves send no
  // EN_CHANGE.
  EXPECT_EQ(changes, 8);
  // Enter is no line break in a single-line box.
  SendMessage(Item(2), WM_CHAR, u'\r', 0);
  EXPECT_EQ(Text(2), u"bXd!");
}

TEST_F(DialogTest, MultiLineEditBreaksLinesOnEnter) {
  Type(3, u"ab");
  SendMessage(Item(3), WM_CHAR, u'\r', 0);
  Type(3, u"cd");
  EXPECT_EQ(Text(3), u"ab\r\ncd");
  // The caret is after "cd", so Up keeps column 2 and lands after "ab", where the 1 goes in.
  Key(3, VK_UP);
  Type(3, u"1");
  EXPECT_EQ(Text(3), u"ab1\r\ncd");
  Key(3, VK_DOWN);
  Key(3, VK_HOME);
  // One Backspace at the start of a line must take out both characters of the "\r\n" pair.
  Key(3, VK_BACK);  // joins the lines
  EXPECT_EQ(Text(3), u"ab1cd");
}

TEST_F(DialogTest, EditLimitAndDigitsOnly) {
  SendMessage(Item(2), EM_LIMITTEXT, 3, 0);
  Type(2, u"12345");
  EXPECT_EQ(Text(2), u"123");
  // The letter, the minus sign and the space are dropped one by one, while the digits around them
  // are kept.
  Type(8, u"4a-5 6");
  EXPECT_EQ(Text(8), u"456");
}

TEST_F(DialogTest, ComboSortsChoosesByKeyAndDropsItsList) {
  std::vector<std::u16string> entries = GetComboEntries(Item(4));
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"Apple", u"fig", u"pear"}));
  // Filling and sorting the list selects nothing, so the first Down picks entry 0 and the second
  // entry 1.
  EXPECT_EQ(SendMessage(Item(4), CB_GETCURSEL, 0, 0), CB_ERR);
  Key(4, VK_DOWN);
  Key(4, VK_DOWN);
  EXPECT_EQ(SendMessage(Item(4), CB_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(rec.Saw(4, CBN_SELCHANGE));
  SendMessage(Item(4), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_TRUE(SendMessage(Item(4), CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(GetFocus(), Item(4));
  // With the list open, Down moves from 1 to 2; Return then closes it and confirms the choice with
  // CBN_SELENDOK.
  Key(4, VK_DOWN);
  Key(4, VK_RETURN);
  EXPECT_FALSE(SendMessage(Item(4), CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessage(Item(4), CB_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(rec.Saw(4, CBN_SELENDOK));
  // An index past the end does more than fail: it also clears the selection that was there.
  EXPECT_EQ(SendMessage(Item(4), CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessage(Item(4), CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(DialogTest, CheckBoxTogglesOnClickAndOnSpace) {
  SendMessage(Item(6), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessage(Item(6), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  EXPECT_EQ(SendMessage(Item(6), BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessage(Item(6), WM_KEYDOWN, VK_SPACE, 0);
  SendMessage(Item(6), WM_KEYUP, VK_SPACE, 0);
  EXPECT_EQ(SendMessage(Item(6), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Released outside the button: no click.
  SendMessage(Item(6), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  // Here x = 500 lies far outside the button, so the press is abandoned and the state stays
  // unchecked.
  SendMessage(Item(6), WM_LBUTTONUP, 0, MAKELPARAM(500, 2));
  EXPECT_EQ(SendMessage(Item(6), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  int clicks = 0;
  for (auto& c : rec.commands) clicks += c.first == 6 && c.second == BN_CLICKED;
  // One click from the mouse and one from the space bar; the abandoned press must not notify
  // either.
  EXPECT_EQ(clicks, 2);
}

TEST_F(DialogTest, OwnerDrawnButtonIsAskedToDrawWithItsState) {
  HDC hdc = CreateDIBContext(400, 200);
  PrintDialog(dlg, hdc);
  ASSERT_FALSE(rec.drawStates.empty());
  EXPECT_EQ(rec.drawStates.back(), 0u);
  SetFocus(Item(7));
  // The button is still held while the dialog is printed, which is what puts ODS_SELECTED beside
  // ODS_FOCUS.
  SendMessage(Item(7), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  PrintDialog(dlg, hdc);
  EXPECT_EQ(rec.drawStates.back(), ODS_FOCUS | ODS_SELECTED);
  SendMessage(Item(7), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  EnableWindow(Item(7), FALSE);
  PrintDialog(dlg, hdc);
  // Disabled stands alone: the button had the focus before, yet ODS_FOCUS must no longer be
  // reported.
  EXPECT_EQ(rec.drawStates.back(), ODS_DISABLED);
  DeleteDC(hdc);
}

TEST_F(DialogTest, HiddenItemsAreNotPrintedAndTheDialogHasTheFaceColour) {
  HDC hdc = CreateDIBContext(400, 200);
  PrintDialog(dlg, hdc);
  RECT hidden{};
  // A hidden item still has its rectangle, and showing it does not move it, so the same
  // coordinates serve both printings.
  GetWindowRect(Item(5), &hidden);
  EXPECT_EQ(GetPixel(hdc, (hidden.left + hidden.right) / 2, (hidden.top + hidden.bottom) / 2), 0x00C0C0C0u);
  ShowWindow(Item(5), SW_SHOW);
  PrintDialog(dlg, hdc);
  // A push button's raised frame: white at its top-left corner.
  EXPECT_EQ(GetPixel(hdc, hidden.left, hidden.top), 0x00FFFFFFu);
  DeleteDC(hdc);
}

// ---- edit boxes: selection, clipboard, mouse, wrapping --------------------------------------
std::pair<DWORD, DWORD> Sel(HWND edit) {
  DWORD a = 0, b = 0;
  SendMessage(edit, EM_GETSEL, WPARAM(&a), LPARAM(&b));
  return {a, b};
}

// The rows of a box (as printed) that hold a pixel of colour c, per text line.
std::vector<int> InkPerLine(HWND dlg, HWND item, COLORREF c, int lineHeight) {
  HDC hdc = CreateDIBContext(400, 200);
  PrintDialog(dlg, hdc);
  RECT r{};
  GetWindowRect(item, &r);
  std::vector<int> lines;
  for (int y = r.top + 2; y + lineHeight <= r.bottom - 2; y += lineHeight) {
    int ink = 0;
    for (int dy = 0; dy < lineHeight; ++dy)
      for (int x = r.left + 3; x < r.right - 3; ++x) ink += GetPixel(hdc, x, y + dy) == c;
    lines.push_back(ink);
  }
  DeleteDC(hdc);
  return lines;
}

TEST_F(DialogTest, ShiftWithTheArrowsHomeAndEndSelectsAndTypingReplacesTheSelection) {
  SetFocus(Item(2));
  Type(2, u"hello world");
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{11, 11}));
  for (int i = 0; i < 5; ++i) SendMessage(Item(2), WM_KEYDOWN, VK_LEFT, KF_SHIFTHELD);
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{6, 11}));
  Type(2, u"there");
  EXPECT_EQ(Text(2), u"hello there");
  // Shift+Home from the end selects the whole line; Left without Shift
  // collapses it at its start; Ctrl+Right moves by words.
  SendMessage(Item(2), WM_KEYDOWN, VK_HOME, KF_SHIFTHELD);
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{0, 11}));
  Key(2, VK_LEFT);
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{0, 0}));
  SendMessage(Item(2), WM_KEYDOWN, VK_RIGHT, KF_CTRLHELD);
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{6, 6}));
  SendMessage(Item(2), WM_KEYDOWN, VK_END, KF_SHIFTHELD);
  Key(2, VK_DELETE);  // Delete takes the selection
  EXPECT_EQ(Text(2), u"hello ");
  Key(2, VK_BACK);
  EXPECT_EQ(Text(2), u"hello");
  // Ctrl+A (its control character) selects all; EM_SETSEL and EM_GETSEL as the platform's.
  SendMessage(Item(2), WM_CHAR, 0x01, 0);
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{0, 5}));
  EXPECT_EQ(SendMessage(Item(2), EM_GETSEL, 0, 0), LRESULT(MAKELPARAM(0, 5)));
  SendMessage(Item(2), EM_SETSEL, 1, LPARAM(-1));
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{1, 5}));
  SendMessage(Item(2), EM_SETSEL, 4, 2);  // the caret at the second place: Shift+Left extends from it
  SendMessage(Item(2), WM_KEYDOWN, VK_LEFT, KF_SHIFTHELD);
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{1, 4}));
  SendMessage(Item(2), EM_SETSEL, WPARAM(-1), 0);
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{1, 1}));
  // Typing over a selection in a full box replaces it; typing past the limit does not.
  SendMessage(Item(2), EM_LIMITTEXT, 5, 0);
  Type(2, u"x");
  EXPECT_EQ(Text(2), u"hello");
  SendMessage(Item(2), EM_SETSEL, 0, 5);
  Type(2, u"y");
  EXPECT_EQ(Text(2), u"y");
}

TEST_F(DialogTest, CopyCutAndPasteGoThroughTheClipboard) {
  SetFocus(Item(2));
  Type(2, u"Pump1.Run now");
  SendMessage(Item(2), EM_SETSEL, 0, 9);
  const DWORD before = GetClipboardSequenceNumber();
  SendMessage(Item(2), WM_CHAR, 0x03, 0);  // Ctrl+C
  EXPECT_EQ(GetClipboardTextW(), u"Pump1.Run");
  EXPECT_GT(GetClipboardSequenceNumber(), before);
  rec.commands.clear();
  SendMessage(Item(2), WM_CUT, 0, 0);
  EXPECT_EQ(Text(2), u" now");
  EXPECT_TRUE(rec.Saw(2, EN_CHANGE));
  SendMessage(Item(2), WM_PASTE, 0, 0);
  SendMessage(Item(2), WM_PASTE, 0, 0);
  EXPECT_EQ(Text(2), u"Pump1.RunPump1.Run now");
  // Nothing selected: copy and cut leave the clipboard as it was.
  const DWORD kept = GetClipboardSequenceNumber();
  SendMessage(Item(2), WM_COPY, 0, 0);
  SendMessage(Item(2), WM_KEYDOWN, VK_DELETE, KF_SHIFTHELD);  // Shift+Delete cuts
  EXPECT_EQ(GetClipboardSequenceNumber(), kept);
  // A host's text: one line of it in a single-line box, every line as \r\n
  // in a multi-line one, cut to the limit.
  ASSERT_TRUE(SetClipboardTextW(u"a\nb\rc\r\nd\x01"));
  SendMessage(Item(2), EM_SETSEL, 0, LPARAM(-1));
  SendMessage(Item(2), WM_KEYDOWN, VK_INSERT, KF_SHIFTHELD);  // Shift+Insert pastes
  EXPECT_EQ(Text(2), u"a");
  SetFocus(Item(3));
  SendMessage(Item(3), WM_CHAR, 0x16, 0);  // Ctrl+V
  EXPECT_EQ(Text(3), u"a\r\nb\r\nc\r\nd");
  SendMessage(Item(3), EM_LIMITTEXT, 12, 0);
  SendMessage(Item(3), WM_PASTE, 0, 0);  // 10 + 2 fit: "a\r" would split a line break
  EXPECT_EQ(Text(3), u"a\r\nb\r\nc\r\nda");
  SetClipboardTextW(u"");
}

TEST_F(DialogTest, TheMouseSelectsByClickShiftClickDragAndDoubleClick) {
  SetWindowTextW(Item(2), u"alpha beta gamma");
  RECT r{};
  GetClientRect(Item(2), &r);
  const int y = int(r.bottom) / 2;
  // Place of the boundary after n characters, as the box lays them out.
  HDC hdc = CreateDIBContext(1, 1);
  SelectObject(hdc, GetDialogFont(dlg));
  auto at = [&](int n) {
    SIZE s{};
    GetTextExtentPoint32W(hdc, u"alpha beta gamma", n, &s);
    return 3 + int(s.cx);
  };
  SendMessage(Item(2), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at(6), y));
  EXPECT_EQ(GetFocus(), Item(2));
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{6, 6}));
  SendMessage(Item(2), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(at(9), y));
  SendMessage(Item(2), WM_LBUTTONUP, 0, MAKELPARAM(at(10), y));
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{6, 10}));
  // A move without the button pressed selects nothing more.
  SendMessage(Item(2), WM_MOUSEMOVE, 0, MAKELPARAM(at(16), y));
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{6, 10}));
  SendMessage(Item(2), WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(at(2), y));
  SendMessage(Item(2), WM_LBUTTONUP, MK_SHIFT, MAKELPARAM(at(2), y));
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{2, 6}));
  // Beyond the text's end: the end.
  SendMessage(Item(2), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(int(r.right) - 4, y));
  SendMessage(Item(2), WM_LBUTTONUP, 0, MAKELPARAM(int(r.right) - 4, y));
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{16, 16}));
  SendMessage(Item(2), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at(8), y));
  EXPECT_EQ(Sel(Item(2)), (std::pair<DWORD, DWORD>{6, 10}));
  Type(2, u"delta");
  EXPECT_EQ(Text(2), u"alpha delta gamma");
  DeleteDC(hdc);
}

TEST_F(DialogTest, TheSelectionIsDrawnHighlightedWhileTheBoxHasTheFocus) {
  SetWindowTextW(Item(2), u"mmmm mmmm");
  SendMessage(Item(2), EM_SETSEL, 5, 9);
  const COLORREF navy = 0x00800000, white = 0x00FFFFFF;
  EXPECT_EQ(InkPerLine(dlg, Item(2), navy, 13), std::vector<int>{0});
  SetFocus(Item(2));
  const int highlighted = InkPerLine(dlg, Item(2), navy, 13)[0];
  EXPECT_GT(highlighted, 13 * 10);  // a navy band behind the second word
  // The selected word's letters are white inside it: fewer navy pixels
  // than the band's rectangle holds.
  HDC hdc = CreateDIBContext(1, 1);
  SelectObject(hdc, GetDialogFont(dlg));
  SIZE word{};
  GetTextExtentPoint32W(hdc, u"mmmm", 4, &word);
  DeleteDC(hdc);
  EXPECT_LT(highlighted, 13 * int(word.cx));
  EXPECT_GT(InkPerLine(dlg, Item(2), white, 13)[0], 0);
  SendMessage(Item(2), EM_SETSEL, 0, 0);
  EXPECT_EQ(InkPerLine(dlg, Item(2), navy, 13), std::vector<int>{0});
}

TEST_F(DialogTest, TabIntoAnEditSelectsItsText) {
  SetWindowTextW(Item(3), u"two words");
  SetFocus(Item(2));
  Key(2, VK_TAB);
  ASSERT_EQ(GetFocus(), Item(3));
  EXPECT_EQ(Sel(Item(3)), (std::pair<DWORD, DWORD>{0, 9}));
}

TEST_F(DialogTest, AMultiLineEditWithoutHorizontalScrollingWrapsAtTheWords) {
  // Item 3 has no ES_AUTOHSCROLL: its lines wrap at the words; the same
  // box with it keeps the text on one line, scrolled.
  const COLORREF black = 0x00000000;
  const std::u16string label = u"Start the main pump now, then the feed";
  SetWindowTextW(Item(3), label.c_str());
  std::vector<int> wrapped = InkPerLine(dlg, Item(3), black, 13);
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_GT(wrapped[0], 0);
  EXPECT_GT(wrapped[1], 0);
  // The caret moves through the wrapped lines: Down from the first line's
  // start lands on the second; End stays on its own line.
  SetFocus(Item(3));
  SendMessage(Item(3), EM_SETSEL, 0, 0);
  Key(3, VK_DOWN);
  const DWORD second = Sel(Item(3)).first;
  EXPECT_GT(second, 0u);
  ASSERT_LT(second, label.size());
  EXPECT_EQ(Text(3).substr(second - 1, 1), u" ");  // a wrapped line starts after a blank
  SendMessage(Item(3), EM_SETSEL, 0, 0);
  Key(3, VK_END);
  EXPECT_EQ(Sel(Item(3)).first, second - 1);
  // A word wider than the box is broken where it reaches the edge, so all of it shows.
  SetWindowTextW(Item(3), u"Wwwwwwwwwwwwwwwwwwwwwwwwwwww");
  wrapped = InkPerLine(dlg, Item(3), black, 13);
  EXPECT_GT(wrapped[1], 0);

  DialogTemplate t = Sample();
  t.items[2].style |= ES_AUTOHSCROLL;
  HWND other = CreateDialogIndirectParam(t, top, 0, 0, nullptr, 0);
  ASSERT_NE(other, nullptr);
  ShowWindow(other, SW_SHOW);
  ShowWindow(dlg, SW_HIDE);
  SetWindowTextW(GetDlgItem(other, 3), label.c_str());
  const std::vector<int> scrolled = InkPerLine(other, GetDlgItem(other, 3), black, 13);
  EXPECT_GT(scrolled[0], 0);
  EXPECT_EQ(scrolled[1], 0);
  DestroyWindow(other);
}

TEST(Prompt, GoesToTheHandlerAndNeverBlocks) {
  std::vector<std::u16string> seen;
  SetPromptHandler([&](HWND, const std::u16string& text) { seen.push_back(text); });
  EXPECT_EQ(MessageBoxW(nullptr, u"Enter a number.", nullptr, MB_OK), IDOK);
  // Removing the handler ends its use of the local vector it captured by reference, and the next
  // call shows that a prompt without a handler still returns IDOK.
  SetPromptHandler({});
  EXPECT_EQ(MessageBoxW(nullptr, u"unseen", nullptr, MB_OK), IDOK);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Enter a number."}));
}

}  // namespace

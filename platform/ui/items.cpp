// The dialog items: edit boxes, drop-down-list combo boxes (with their
// dropped list), push buttons, automatic check boxes, owner-drawn buttons,
// statics and group boxes. Each handles its own keyboard and mouse input,
// reports to its dialog with WM_COMMAND and draws itself with the renderers
// of dialog_draw.cpp.
#include <algorithm>
#include <new>

#include "platform/ui/dialog_p.h"
#include "platform/ui/window_p.h"

namespace kiv::ui {

using namespace dialog_colors;

// Null when the item has no dialog or the dialog has no font. TextWidth and DrawCaption then fall
// back to the stock system font. The font belongs to the dialog, so items must not delete it.
HFONT DialogItem::Font() const { return dialog_ ? dialog_->font : nullptr; }

// SendMessage runs the dialog's handler before this returns, so callers bring their own state up
// to date first. The low word carries the id and the high word the code: id 100 with EN_CHANGE
// gives 0x03000064. An item without an id (-1) arrives as 65535 in the low word. With no dialog
// window left, the notification is dropped.
void DialogItem::Notify(WORD code) {
  if (!dialog_ || !IsWindow(dialog_->hwnd)) return;
  SendMessage(dialog_->hwnd, WM_COMMAND, MAKEWPARAM(tmpl_.id, code), reinterpret_cast<LPARAM>(hwnd));
}

LRESULT PaintedWindow::WindowProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      if (HDC hdc = BeginPaint(h, &ps)) {
        Draw(hdc);
        EndPaint(h, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      Draw(reinterpret_cast<HDC>(wParam));
      return 0;
    // Non-zero tells the caller that the background is dealt with. Draw fills the item itself, so
    // a separate erase would show as flicker.
    case WM_ERASEBKGND:
      return 1;
    default:
      return Handle(h, msg, wParam, lParam);
  }
}

// Sees the messages ahead of every item class, which is why it is final and the classes override
// OnMessage instead. Whatever is answered here does not reach the item's own code.
LRESULT DialogItem::Handle(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_KEYDOWN:
      // Tab moves through the dialog's items in template order, whatever has the focus.
      if (wParam == VK_TAB && dialog_) {
        // With no other item to go to, the focus stays put, but the Tab is still consumed, so an
        // item's key handling does not get to see it.
        if (HWND next = GetNextDlgTabItem(dialog_->hwnd, h, (lParam & KF_SHIFTHELD) != 0)) SetFocus(next);
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      // A press on a disabled item is swallowed here, so the item classes take the focus and react
      // to the button without checking for themselves.
      if (!IsWindowEnabled(h)) return 0;
      break;
    default:
      break;
  }
  return OnMessage(msg, wParam, lParam);
}

LRESULT DialogItem::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

namespace {

// ---- static text -------------------------------------------------------------------------
class StaticItem final : public DialogItem {
 public:
  using DialogItem::DialogItem;
  const char* KindName() const override { return "static"; }
  bool TakesFocus() const override { return false; }
  void Draw(HDC hdc) override {
    const RECT r = Client();
    FillSolid(hdc, r, kFace);
    // The caption is read from the window at each draw, not from the template, so a text set after
    // creation shows at the next repaint.
    DrawStaticText(hdc, Font(), GetWindowTextU16(hwnd), r, tmpl_.style,
                   IsWindowEnabled(hwnd) ? kText : kGrayText);
  }
};

// ---- group box -----------------------------------------------------------------------------
class GroupItem final : public DialogItem {
 public:
  using DialogItem::DialogItem;
  const char* KindName() const override { return "group"; }
  bool TakesFocus() const override { return false; }
  void Draw(HDC hdc) override {
    DrawGroupFrame(hdc, Font(), Client(), GetWindowTextU16(hwnd), IsWindowEnabled(hwnd));
  }
};

// ---- buttons: push, check box, owner-drawn ---------------------------------------------------
class ButtonItem final : public DialogItem {
 public:
  using DialogItem::DialogItem;
  // The button type is a number in the low four bits, not a set of flags, so it has to be masked
  // out and compared whole. BS_GROUPBOX does not arrive here, because MakeDialogItem turns it into
  // a GroupItem.
  DWORD Type() const { return tmpl_.style & BS_TYPEMASK; }
  const char* KindName() const override {
    switch (Type()) {
      case BS_AUTOCHECKBOX: return "check";
      case BS_OWNERDRAW: return "swatch";
      default: return "button";
    }
  }

  void Draw(HDC hdc) override {
    const RECT r = Client();
    const bool enabled = IsWindowEnabled(hwnd);
    // An owner-drawn button paints nothing of its own, not even a background or focus mark; the
    // dialog's handler has to cover rcItem. The structure lives on this stack frame, so the
    // handler may use it only during the message.
    if (Type() == BS_OWNERDRAW) {
      DRAWITEMSTRUCT dis{};
      dis.CtlType = ODT_BUTTON;
      dis.CtlID = UINT(tmpl_.id);
      dis.itemAction = ODA_DRAWENTIRE;
      dis.itemState = (pushed_ ? ODS_SELECTED : 0) | (HasFocus() ? ODS_FOCUS : 0) |
                      (enabled ? 0 : ODS_DISABLED);
      dis.hwndItem = hwnd;
      dis.hDC = hdc;
      dis.rcItem = r;
      if (dialog_) SendMessage(dialog_->hwnd, WM_DRAWITEM, WPARAM(tmpl_.id), reinterpret_cast<LPARAM>(&dis));
      return;
    }
    const std::u16string text = GetWindowTextU16(hwnd);
    const COLORREF color = enabled ? kText : kGrayText;
    if (Type() == BS_AUTOCHECKBOX) {
      FillSolid(hdc, r, kFace);
      const int box = 13;
      // Centres the 13-pixel box in the item's height: an item 20 high gives (20 - 13) / 2 = 3, so
      // the box covers rows 3 to 15.
      const int top = (int(r.bottom) - box) / 2;
      DrawCheckBox(hdc, RECT{0, top, box, top + box}, checked_, enabled);
      RECT label{box + 4, 0, r.right, r.bottom};
      DrawCaption(hdc, Font(), text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE, color);
      if (HasFocus()) {
        const int w = TextWidth(hdc, Font(), text);
        RECT f{label.left - 1, top - 1, std::min<LONG>(label.left + w + 1, r.right), top + box + 1};
        DrawFocusRect(hdc, &f);
      }
      return;
    }
    DrawRaisedButton(hdc, r, pushed_);
    RECT label = r;
    // The caption moves one pixel right and down with the pressed look that DrawRaisedButton gives
    // the frame.
    if (pushed_) OffsetRect(&label, 1, 1);
    DrawCaption(hdc, Font(), text, label, DT_CENTER | DT_VCENTER | DT_SINGLELINE, color);
    if (HasFocus()) {
      RECT f = r;
      InflateRect(&f, -4, -4);
      DrawFocusRect(hdc, &f);
    }
  }

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        Press(true);
        return 0;
      case WM_LBUTTONUP: {
        // Press(false) clears pushed_, so the old value is kept to tell whether the press began on
        // this button. A click needs both that and a release inside the client area; dragging off
        // before letting go cancels it.
        const bool was = pushed_;
        Press(false);
        const RECT r = Client();
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (was && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) Click();
        return 0;
      }
      case WM_KEYDOWN:
        if (wParam == VK_SPACE) Press(true);
        return 0;
      case WM_KEYUP:
        // The click comes on release of the space bar, and only if the button is still down. A
        // key-up whose key-down went to another item therefore does nothing here.
        if (wParam == VK_SPACE && pushed_) {
          Press(false);
          Click();
        }
        return 0;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        // Losing the focus abandons a press in progress, so a later mouse or space release finds
        // pushed_ false and does not click.
        if (msg == WM_KILLFOCUS) pushed_ = false;
        Redraw();
        return 0;
      case BM_GETCHECK:
        return checked_ ? BST_CHECKED : BST_UNCHECKED;
      case BM_SETCHECK:
        // Setting the mark from code sends no BN_CLICKED, so a handler may do it while handling
        // that notification without causing another. Any value other than BST_CHECKED clears the
        // mark.
        checked_ = wParam == BST_CHECKED;
        Redraw();
        return 0;
      case BM_GETSTATE:
        return (checked_ ? 1 : 0) | (pushed_ ? BST_PUSHED : 0) | (HasFocus() ? BST_FOCUS : 0);
      case BM_SETSTATE:
        Press(wParam != 0);
        return 0;
      default:
        return DialogItem::OnMessage(msg, wParam, lParam);
    }
  }

 private:
  void Press(bool down) {
    if (pushed_ == down) return;
    pushed_ = down;
    Redraw();
  }
  // The check mark flips before the notification, so a handler that asks with BM_GETCHECK during
  // BN_CLICKED gets the new state.
  void Click() {
    if (Type() == BS_AUTOCHECKBOX) {
      checked_ = !checked_;
      Redraw();
    }
    Notify(BN_CLICKED);
  }
  bool pushed_ = false;
  bool checked_ = false;
};

// ---- edit box -------------------------------------------------------------------------------
constexpr std::size_t kDefaultEditLimit = 30000;  // the platform's limit before EM_LIMITTEXT
constexpr std::size_t kMaxEditLimit = 0x7FFFFFFE;

// The text itself lives in the window's record; this class holds the caret, the typing limit and
// the scroll position. The caret is an index in UTF-16 units from 0 to the text's length, and
// there is no selection. Draw works out the scrolling, so input code just moves caret_ and asks
// for a redraw.
class EditItem final : public DialogItem {
 public:
  using DialogItem::DialogItem;
  const char* KindName() const override { return "edit"; }
  bool Multiline() const { return (tmpl_.style & ES_MULTILINE) != 0; }

  void Draw(HDC hdc) override {
    const RECT r = Client();
    const bool enabled = IsWindowEnabled(hwnd);
    if (tmpl_.style & WS_BORDER) DrawSunkenField(hdc, r, enabled ? kWindow : kFace);
    else FillSolid(hdc, r, enabled ? kWindow : kFace);
    const std::u16string& text = Text();
    RECT inner = r;
    InflateRect(&inner, -(tmpl_.style & WS_BORDER ? 3 : 1), -(tmpl_.style & WS_BORDER ? 2 : 1));
    // Clipping keeps scrolled text off the border. The saved state must be restored at the end
    // because WM_PRINTCLIENT may pass a context that other items draw into as well.
    const int saved = SaveDC(hdc);
    IntersectClipRect(hdc, inner.left, inner.top, inner.right, inner.bottom);
    const int lineHeight = dialog_ ? dialog_->fontHeight : 13;
    // The line that holds the caret, and the lines shown from firstLine_.
    std::size_t lineStart = 0;
    int line = 0, caretLine = 0;
    std::size_t caretLineStart = 0;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // start, length
    // Runs one step past the last character so that the final line is recorded too; an empty text
    // thus yields one empty line, and lines is not empty below. In a multiline box "ab\r\ncd"
    // gives (0, 2) and (4, 2): the carriage return is left out of the drawn length, and the next
    // line starts after the newline.
    for (std::size_t i = 0;; ++i) {
      if (i == text.size() || (Multiline() && text[i] == u'\n')) {
        std::size_t end = i;
        if (end > lineStart && text[end - 1] == u'\r') --end;
        lines.emplace_back(lineStart, end - lineStart);
        if (caret_ >= lineStart && caret_ <= i) {
          caretLine = line;
          caretLineStart = lineStart;
        }
        if (i == text.size()) break;
        lineStart = i + 1;
        ++line;
      }
    }
    const int visibleLines = std::max(1, int(inner.bottom - inner.top) / lineHeight);
    if (caretLine < firstLine_) firstLine_ = caretLine;
    if (caretLine >= firstLine_ + visibleLines) firstLine_ = caretLine - visibleLines + 1;
    // Horizontal scroll keeps the caret inside the box.
    const std::u16string_view caretText(text.data() + caretLineStart, caret_ - caretLineStart);
    const int caretX = TextWidth(hdc, Font(), caretText);
    const int width = int(inner.right - inner.left);
    // Scrolling jumps by a third of the width, so that typing at the edge does not scroll at each
    // character. With a width of 90 and the caret at 100, scrollX_ goes from 0 to 40 and the caret
    // shows at 60. Moving back to 20 sets it to max(0, 20 - 30) = 0.
    if (caretX - scrollX_ > width - 1) scrollX_ = caretX - width + width / 3;
    if (caretX < scrollX_) scrollX_ = std::max(0, caretX - width / 3);
    const COLORREF color = enabled ? kText : kGrayText;
    // Goes one line beyond the fully visible ones, so a line that fits only in part still shows
    // its upper rows; the clip rectangle cuts off the rest.
    for (int k = firstLine_; k < int(lines.size()) && k < firstLine_ + visibleLines + 1; ++k) {
      const auto [start, length] = lines[std::size_t(k)];
      RECT lr{inner.left - scrollX_, inner.top + (k - firstLine_) * lineHeight, inner.right,
              inner.top + (k - firstLine_ + 1) * lineHeight};
      // Only what can show is handed to the text drawing.
      const std::size_t shown = std::min<std::size_t>(length, 4096 + std::size_t(scrollX_));
      DrawCaption(hdc, Font(), std::u16string_view(text.data() + start, shown), lr,
                  DT_LEFT | DT_SINGLELINE | DT_NOCLIP, color);
    }
    if (HasFocus()) {
      const int x = int(inner.left) + caretX - scrollX_;
      const int y = int(inner.top) + (caretLine - firstLine_) * lineHeight;
      RECT caret{x, y, x + 1, y + lineHeight};
      FillSolid(hdc, caret, kText);
    }
    RestoreDC(hdc, saved);
  }

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case WM_SETTEXT:
        // As the platform's edit box: a new text shows from its start, the
        // caret before its first character.
        caret_ = 0;
        scrollX_ = 0;
        firstLine_ = 0;
        Notify(EN_CHANGE);
        return TRUE;
      case WM_SETFOCUS:
        Redraw();
        Notify(EN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        Redraw();
        Notify(EN_KILLFOCUS);
        return 0;
      case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        caret_ = Text().size();
        Redraw();
        return 0;
      case EM_LIMITTEXT:
        // Zero asks for the largest limit, and larger requests are cut to it. A text already
        // longer than the new limit stays as it is, since the limit is tested only when something
        // is inserted.
        limit_ = wParam == 0 ? kMaxEditLimit : std::min<std::size_t>(wParam, kMaxEditLimit);
        return 0;
      case EM_GETLIMITTEXT:
        return LRESULT(limit_);
      case EM_GETSEL:
        // Both ends of the range are the caret, because there is no selection.
        return LRESULT(MAKELPARAM(int(caret_), int(caret_)));
      case EM_SETSEL:
        caret_ = std::min<std::size_t>(std::size_t(wParam), Text().size());
        Redraw();
        return 0;
      case WM_KEYDOWN:
        return Key(wParam);
      case WM_CHAR:
        return Char(char16_t(wParam));
      default:
        return DialogItem::OnMessage(msg, wParam, lParam);
    }
  }

 private:
  // A reference into the window's own record, so edits through it change the window's text
  // directly. It must be used only while the window exists: Find's result is not tested.
  std::u16string& Text() { return Find(hwnd)->text; }
  const std::u16string& Text() const { return Find(hwnd)->text; }

  void Changed() {
    Redraw();
    Notify(EN_CHANGE);
  }

  // Inserts the whole of s or nothing. With a limit of 5 and 4 characters present, a line break of
  // two units is refused rather than split. The caret moves past the new text before Changed, so
  // the dialog is notified when text and caret already agree.
  void Insert(std::u16string_view s) {
    std::u16string& t = Text();
    if (t.size() + s.size() > limit_) return;  // refused, as typing past the limit is
    try {
      t.insert(caret_, s);
    } catch (const std::bad_alloc&) {
      return;
    }
    caret_ += s.size();
    Changed();
  }

  LRESULT Char(char16_t ch) {
    if (ch == u'\r') {
      // Enter starts a new line only where the style says so.
      if (Multiline() && (tmpl_.style & ES_WANTRETURN)) Insert(u"\r\n");
      return 0;
    }
    // Backspace has already deleted in Key on WM_KEYDOWN; acting on its WM_CHAR as well would
    // remove a second character.
    if (ch == u'\b' || ch == u'\t' || ch == 0x1B) return 0;  // handled as keys, or not at all
    if (ch < 0x20) return 0;
    if ((tmpl_.style & ES_NUMBER) && (ch < u'0' || ch > u'9')) return 0;
    Insert(std::u16string_view(&ch, 1));
    return 0;
  }

  // A carriage return and newline pair counts as one step for moving and deleting, so these keys
  // do not leave the caret or a lone half in the middle of a line break. Moves end in the redraw
  // at the bottom, while deletions return early through Changed, which also notifies the dialog.
  LRESULT Key(WPARAM vk) {
    std::u16string& t = Text();
    switch (vk) {
      case VK_LEFT:
        if (caret_ > 0) caret_ -= (caret_ >= 2 && t[caret_ - 1] == u'\n' && t[caret_ - 2] == u'\r') ? 2 : 1;
        break;
      case VK_RIGHT:
        if (caret_ < t.size()) caret_ += (t[caret_] == u'\r' && caret_ + 1 < t.size() && t[caret_ + 1] == u'\n') ? 2 : 1;
        break;
      case VK_HOME:
        caret_ = LineStart(caret_);
        break;
      case VK_END:
        caret_ = LineEnd(caret_);
        break;
      case VK_UP:
      case VK_DOWN: {
        if (!Multiline()) break;
        const std::size_t start = LineStart(caret_);
        // The column is counted in characters and taken afresh from the caret at each key, not
        // remembered across lines. In "abcd\r\nef", Down from index 4 aims at 6 + 4 = 10 and is
        // cut to the line's end at 8; Up from there has column 2 and lands on index 2.
        const std::size_t column = caret_ - start;
        if (vk == VK_UP) {
          if (start == 0) break;
          const std::size_t prev = LineStart(start - 1);
          caret_ = std::min(prev + column, LineEnd(prev));
        } else {
          const std::size_t end = LineEnd(caret_);
          // LineEnd reaches the end of the text only on the last line, so there is no line below
          // to go to.
          if (end >= t.size()) break;
          const std::size_t next = end + (t[end] == u'\r' ? 2 : 1);
          caret_ = std::min(next + column, LineEnd(std::min(next, t.size())));
        }
        break;
      }
      case VK_BACK:
        if (caret_ == 0) return 0;
        {
          const std::size_t n = (caret_ >= 2 && t[caret_ - 1] == u'\n' && t[caret_ - 2] == u'\r') ? 2 : 1;
          t.erase(caret_ - n, n);
          caret_ -= n;
        }
        Changed();
        return 0;
      case VK_DELETE:
        if (caret_ >= t.size()) return 0;
        t.erase(caret_, (t[caret_] == u'\r' && caret_ + 1 < t.size() && t[caret_ + 1] == u'\n') ? 2 : 1);
        Changed();
        return 0;
      default:
        return 0;
    }
    Redraw();
    return 0;
  }

  std::size_t LineStart(std::size_t at) const {
    const std::u16string& t = Text();
    if (!Multiline()) return 0;
    while (at > 0 && t[at - 1] != u'\n') --at;
    return at;
  }
  // Stops before the carriage return as well as the newline, so End puts the caret ahead of the
  // whole line break. A single-line box treats its text as one line, whatever characters it holds.
  std::size_t LineEnd(std::size_t at) const {
    const std::u16string& t = Text();
    if (!Multiline()) return t.size();
    while (at < t.size() && t[at] != u'\r' && t[at] != u'\n') ++at;
    return at;
  }

  std::size_t caret_ = 0;
  std::size_t limit_ = kDefaultEditLimit;
  int scrollX_ = 0;
  int firstLine_ = 0;
};

// ---- combo box (drop-down list) ----------------------------------------------------------
class ComboItem;

// The dropped list: a window of the dialog above every item, made when the
// list drops and destroyed when it closes.
class DroppedList final : public PaintedWindow {
 public:
  explicit DroppedList(ComboItem* combo) : combo_(combo) {}
  void Draw(HDC hdc) override;
  HWND hwnd = nullptr;
  // The highlighted row, or -1 for none. Mouse movement sets it in Handle and the arrow keys set
  // it from ComboItem::Key; it becomes the combo's choice only when the list is finished through
  // ListDone.
  int hot = -1;

 protected:
  LRESULT Handle(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  // Not owned. The combo owns this list through list_, and so outlives it.
  ComboItem* combo_;
};

// Holds the entries and the current choice, and owns the dropped list while it is open: a non-null
// list_ is what "dropped" means throughout. Keys go to the combo in both states, and the list
// reports a mouse choice back through ListDone.
class ComboItem final : public DialogItem {
 public:
  using DialogItem::DialogItem;
  ~ComboItem() override { CloseList(); }
  const char* KindName() const override { return "combo"; }
  std::vector<std::u16string> Entries() const override { return entries_; }
  int ItemHeight() const { return (dialog_ ? dialog_->fontHeight : 13) + 2; }
  HFONT DialogFont() const { return Font(); }

  void Draw(HDC hdc) override {
    RECT r = Client();
    FillSolid(hdc, r, kFace);
    r.bottom = std::min<LONG>(r.bottom, ClosedHeight());
    const bool enabled = IsWindowEnabled(hwnd);
    DrawSunkenField(hdc, r, enabled ? kWindow : kFace);
    const int arrow = 16;
    // With a right edge of 100 the arrow button spans 82 to 98, inside the two-pixel sunken edge.
    // The lower bound keeps it from crossing the left edge in a very narrow box.
    RECT button{std::max<LONG>(r.left + 2, r.right - 2 - arrow), r.top + 2, r.right - 2, r.bottom - 2};
    DrawRaisedButton(hdc, button, list_ != nullptr);
    DrawDropArrow(hdc, button, enabled);
    RECT field{r.left + 3, r.top + 3, button.left - 1, r.bottom - 3};
    if (current_ >= 0 && current_ < int(entries_.size())) {
      // While the list is open its highlighted row carries the selection colour, so the closed
      // field goes without it.
      const bool focus = HasFocus() && !list_;
      if (focus) FillSolid(hdc, field, kSelection);
      RECT text = field;
      text.left += 2;
      DrawCaption(hdc, Font(), entries_[std::size_t(current_)], text, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                  !enabled ? kGrayText : focus ? kSelectionText : kText);
    }
    if (HasFocus() && !list_) DrawFocusRect(hdc, &field);
  }

  int ClosedHeight() const { return ComboClosedHeight(dialog_); }

  // An index of -1 clears the choice; anything else out of range is ignored. Choosing the current
  // entry again sends no CBN_SELCHANGE.
  void Choose(int index, bool notify) {
    if (index < -1 || index >= int(entries_.size())) return;
    const bool changed = index != current_;
    current_ = index;
    Redraw();
    if (notify && changed) Notify(CBN_SELCHANGE);
  }

  // Called by the dropped list when an entry is clicked (or -1: dismissed).
  void ListDone(int index) {
    if (index >= 0) {
      Choose(index, true);
      CloseList();
      Notify(CBN_SELENDOK);
    } else {
      CloseList();
      Notify(CBN_SELENDCANCEL);
    }
  }

  const std::vector<std::u16string>& EntryList() const { return entries_; }
  int Current() const { return current_; }

  void DropList() {
    if (list_ || !dialog_) return;
    // An empty combo still drops a list one row high.
    const int n = std::max<int>(1, int(entries_.size()));
    RECT mine{};
    if (Window* w = Find(hwnd)) mine = w->rect;
    // The template's height, less the closed field, is the list's room.
    const int templateHeight = dialog_ ? int(std::int64_t(tmpl_.cy) * dialog_->baseUnits.cy / 8) : 0;
    // The list takes the height of its entries unless the template allows less, but gets room for
    // at least one row. With a 13-pixel font a row is 15, so ten entries want 152. A template
    // height of 100 units at a base of 13 is 162 pixels; less a closed field of, say, 21, that
    // leaves 141, and the list is 141 high.
    const int room = std::max<int>(ItemHeight() + 2, templateHeight - ClosedHeight());
    const int height = std::min(n * ItemHeight() + 2, room);
    RECT r{mine.left, mine.top + ClosedHeight(), mine.right, mine.top + ClosedHeight() + height};
    auto list = std::unique_ptr<DroppedList>(new (std::nothrow) DroppedList(this));
    if (!list) return;
    list->hot = current_;
    HWND h = CreateChildWindow(dialog_->hwnd, r, list.get());
    if (!h) return;
    list->hwnd = h;
    // Kept only once its window exists, so a failed creation leaves the combo closed. It is set
    // before CBN_DROPDOWN, so a handler that asks for the dropped state gets TRUE.
    list_ = std::move(list);
    Notify(CBN_DROPDOWN);
    Redraw();
  }

  void CloseList() {
    if (!list_) return;
    // Taking the list out of list_ first makes the combo count as closed at once; a second call
    // arriving from the notifications or the window's destruction returns at the top. The object
    // itself lives until this function ends, after its window is gone.
    std::unique_ptr<DroppedList> list = std::move(list_);
    RECT r{};
    // The rectangle has to be read before the window is destroyed; it then tells which part of the
    // dialog and which items need painting again.
    if (Window* w = Find(list->hwnd)) r = w->rect;
    DestroyWindow(list->hwnd);
    if (dialog_ && IsWindow(dialog_->hwnd)) {
      InvalidateWithoutCounting(dialog_->hwnd, &r, TRUE);
      // The items the list covered show again.
      for (const auto& item : dialog_->items) {
        Window* w = Find(item->hwnd);
        RECT out{};
        if (w && IntersectRect(&out, &w->rect, &r)) InvalidateWithoutCounting(item->hwnd, nullptr, TRUE);
      }
    }
    // When the combo is being destroyed its window may be gone already, and then nothing is
    // redrawn or reported.
    if (IsWindow(hwnd)) {
      Redraw();
      Notify(CBN_CLOSEUP);
    }
  }

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case CB_ADDSTRING: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        std::u16string s = text ? text : u"";
        std::size_t at = entries_.size();
        if (tmpl_.style & CBS_SORT) {
          // Goes after entries that compare equal, so entries differing only in case keep the
          // order in which they were added.
          at = std::size_t(std::upper_bound(entries_.begin(), entries_.end(), s,
                                            [](const std::u16string& a, const std::u16string& b) {
                                              return CompareNoCaseUnits(a, b) < 0;
                                            }) -
                           entries_.begin());
        }
        try {
          entries_.insert(entries_.begin() + std::ptrdiff_t(at), std::move(s));
        } catch (const std::bad_alloc&) {
          return CB_ERR;
        }
        // Keeps the same entry chosen when the new one lands at or before it. With "apple" and
        // "pear" sorted and "pear" chosen (1), adding "Fig" inserts at 1 and the choice becomes 2.
        if (current_ >= int(at)) ++current_;
        Redraw();
        return LRESULT(at);
      }
      case CB_RESETCONTENT:
        entries_.clear();
        current_ = -1;
        Redraw();
        return 0;
      case CB_GETCOUNT:
        return LRESULT(entries_.size());
      case CB_GETCURSEL:
        return current_;
      case CB_SETCURSEL: {
        const auto i = std::intptr_t(wParam);
        // An index out of range clears the choice and answers CB_ERR. Unlike a choice made by the
        // user, this sends no CBN_SELCHANGE.
        current_ = (i >= 0 && i < std::intptr_t(entries_.size())) ? int(i) : -1;
        Redraw();
        return current_ == int(i) ? current_ : CB_ERR;
      }
      case CB_GETLBTEXT: {
        // The unsigned conversion turns a negative index into a huge one, so the single upper test
        // rejects both.
        const auto i = std::size_t(wParam);
        auto* out = reinterpret_cast<std::u16string*>(lParam);
        if (i >= entries_.size() || !out) return CB_ERR;
        *out = entries_[i];
        return LRESULT(out->size());
      }
      case CB_GETLBTEXTLEN:
        return wParam < entries_.size() ? LRESULT(entries_[wParam].size()) : CB_ERR;
      case CB_SHOWDROPDOWN:
        if (wParam) DropList();
        else CloseList();
        return TRUE;
      case CB_GETITEMHEIGHT:
        return ItemHeight();
      case CB_GETDROPPEDSTATE:
        return list_ ? TRUE : FALSE;
      case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        if (list_) ListDone(-1);
        else DropList();
        return 0;
      case WM_SETFOCUS:
        Redraw();
        Notify(CBN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        // Leaving the combo dismisses an open list, so its closing notifications reach the dialog
        // before CBN_KILLFOCUS.
        if (list_) ListDone(-1);
        Redraw();
        Notify(CBN_KILLFOCUS);
        return 0;
      case WM_KEYDOWN:
        return Key(wParam);
      default:
        return DialogItem::OnMessage(msg, wParam, lParam);
    }
  }

 private:
  // Folds only A to Z and compares other characters by their code units, independent of any
  // locale. When one text is the beginning of the other, the shorter comes first.
  static int CompareNoCaseUnits(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
      if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }

  // With the list open the arrow keys move just the highlight, and Enter commits it or Escape
  // drops it. With the list closed they change the choice at once and notify the dialog.
  LRESULT Key(WPARAM vk) {
    const int n = int(entries_.size());
    if (list_) {
      int& hot = list_->hot;
      switch (vk) {
        case VK_UP: hot = std::max(0, hot - 1); break;
        case VK_DOWN: hot = std::min(n - 1, hot + 1); break;
        case VK_HOME: hot = n ? 0 : -1; break;
        case VK_END: hot = n - 1; break;
        // ListDone destroys the list that hot refers into, so the function must return without
        // touching hot again.
        case VK_RETURN: ListDone(hot); return 0;
        case VK_ESCAPE: ListDone(-1); return 0;
        default: return 0;
      }
      InvalidateWithoutCounting(list_->hwnd, nullptr, TRUE);
      return 0;
    }
    if (n == 0) return 0;
    switch (vk) {
      case VK_UP: case VK_LEFT: Choose(std::max(0, current_ - 1), true); break;
      case VK_DOWN: case VK_RIGHT: Choose(current_ < 0 ? 0 : std::min(n - 1, current_ + 1), true); break;
      case VK_HOME: Choose(0, true); break;
      case VK_END: Choose(n - 1, true); break;
      case VK_SPACE: case VK_RETURN: DropList(); break;
      default: break;
    }
    return 0;
  }

  std::vector<std::u16string> entries_;
  int current_ = -1;
  std::unique_ptr<DroppedList> list_;
};

void DroppedList::Draw(HDC hdc) {
  RECT r{};
  GetClientRect(hwnd, &r);
  FillSolid(hdc, r, kWindow);
  const int ih = combo_->ItemHeight();
  const auto& entries = combo_->EntryList();
  for (int i = 0; i < int(entries.size()); ++i) {
    RECT row{1, 1 + i * ih, r.right - 1, 1 + (i + 1) * ih};
    // Rows that start at or below the bottom frame line are not drawn. A row cut off by the list's
    // height may run over that line, which is why the frame is painted after the rows.
    if (row.top >= r.bottom - 1) break;
    const bool isHot = i == hot;
    if (isHot) FillSolid(hdc, row, kSelection);
    row.left += 2;
    DrawCaption(hdc, combo_->DialogFont(), entries[std::size_t(i)], row,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE, isHot ? kSelectionText : kText);
  }
  // A one-pixel black frame, as the platform's dropped list has.
  FillSolid(hdc, RECT{0, 0, r.right, 1}, kDarkShadow);
  FillSolid(hdc, RECT{0, r.bottom - 1, r.right, r.bottom}, kDarkShadow);
  FillSolid(hdc, RECT{0, 0, 1, r.bottom}, kDarkShadow);
  FillSolid(hdc, RECT{r.right - 1, 0, r.right, r.bottom}, kDarkShadow);
}

LRESULT DroppedList::Handle(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: {
      const int y = GET_Y_LPARAM(lParam) - 1;
      // The -1 allows for the frame line above the first row. Negative values need their own case
      // because integer division rounds toward zero: -1 / 15 would be 0 and count as the first
      // row. With 15-pixel rows, a mouse y of 31 gives 30 / 15 = row 2.
      const int i = y < 0 ? -1 : y / combo_->ItemHeight();
      // Past the last entry or on the top frame line, the previous highlight stays.
      if (i >= 0 && i < int(combo_->EntryList().size())) hot = i;
      InvalidateWithoutCounting(h, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONUP: {
      const int y = GET_Y_LPARAM(lParam) - 1;
      const int i = y < 0 ? -1 : y / combo_->ItemHeight();
      // A release outside the entries dismisses the list. ListDone destroys this object, so no
      // member may be used after the call.
      combo_->ListDone(i >= 0 && i < int(combo_->EntryList().size()) ? i : -1);
      return 0;
    }
    default:
      return DefWindowProc(h, msg, wParam, lParam);
  }
}

}  // namespace

// Makes just the item object, with hwnd still null; the caller has to give it its window. Group
// boxes share the button class and are told apart by style, and a class not listed here becomes a
// static.
std::unique_ptr<DialogItem> MakeDialogItem(DialogWindow* dialog, const DialogItemTemplate& t) {
  switch (t.cls) {
    case DialogItemClass::Edit:
      return std::make_unique<EditItem>(dialog, t);
    case DialogItemClass::ComboBox:
      return std::make_unique<ComboItem>(dialog, t);
    case DialogItemClass::Button:
      if ((t.style & BS_TYPEMASK) == BS_GROUPBOX) return std::make_unique<GroupItem>(dialog, t);
      return std::make_unique<ButtonItem>(dialog, t);
    case DialogItemClass::Static:
    default:
      return std::make_unique<StaticItem>(dialog, t);
  }
}

}  // namespace kiv::ui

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

// Null without a dialog, and also while the dialog has no font of its own; the drawing and
// measuring calls are handed that null as it is.
HFONT DialogItem::Font() const { return dialog_ ? dialog_->font : nullptr; }

// Packs the template's id into the low word of wParam and the code into the high word, with the
// item's window in lParam. The IsWindow test drops the message when the dialog's window is already
// gone, as can happen while items are being torn down. SendMessage returns after the dialog has
// handled it, so an item must have its new state in place before it calls this.
void DialogItem::Notify(WORD code) {
  if (!dialog_ || !IsWindow(dialog_->hwnd)) return;
  SendMessage(dialog_->hwnd, WM_COMMAND, MAKEWPARAM(tmpl_.id, code), reinterpret_cast<LPARAM>(hwnd));
}

// Both drawing messages end in the same Draw; the difference is where the context comes from.
// WM_PAINT brackets it with BeginPaint and EndPaint, which also marks the area valid, while
// WM_PRINTCLIENT brings the caller's context in wParam, which is neither validated nor released
// here.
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
    // Nonzero tells the system that the erasing is done. The old pixels are therefore still there
    // when Draw starts, and each Draw has to cover its whole area.
    case WM_ERASEBKGND:
      return 1;
    default:
      return Handle(h, msg, wParam, lParam);
  }
}

// First stop for whatever WindowProc does not draw. It takes Tab and clicks on a disabled item,
// and passes the rest to the item class through OnMessage, so the classes need no code for either.
// Tab is consumed even when there is no other item to go to.
LRESULT DialogItem::Handle(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_KEYDOWN:
      // Tab moves through the dialog's items in template order, whatever has the focus.
      if (wParam == VK_TAB && dialog_) {
        // The last argument asks for the previous item, so Shift+Tab walks backwards. Shift is
        // read from a flag in lParam, not from the keyboard state.
        if (HWND next = GetNextDlgTabItem(dialog_->hwnd, h, (lParam & KF_SHIFTHELD) != 0)) {
          SetFocus(next);
          // As the platform's dialogs do, an edit box reached by Tab has its whole text selected.
          if (IsWindow(next) && std::string_view(DialogItemKindName(next)) == "edit")
            SendMessage(next, EM_SETSEL, 0, LPARAM(-1));
        }
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      // Swallowed here, the press reaches no OnMessage, so a disabled item neither takes the focus
      // nor changes state from it.
      if (!IsWindowEnabled(h)) return 0;
      break;
    default:
      break;
  }
  return OnMessage(msg, wParam, lParam);
}

// End of the chain: the item classes call this from their default case, so a message nobody wants
// still gets the system's standard handling.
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
    // The text is read from the window at each painting, so the item keeps no copy that could go
    // stale. The face colour goes down first because nothing else erases the old text.
    const RECT r = Client();
    FillSolid(hdc, r, kFace);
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
  // The type sits in the low bits of the style and shares them with no other flag, so it has to be
  // masked out and compared as a whole, not tested bit by bit.
  DWORD Type() const { return tmpl_.style & BS_TYPEMASK; }
  // The default case takes in plain and default push buttons alike, and any type that is not
  // listed.
  const char* KindName() const override {
    switch (Type()) {
      case BS_AUTOCHECKBOX: return "check";
      case BS_OWNERDRAW: return "swatch";
      default: return "button";
    }
  }

  // Three looks chosen by Type(). The owner-drawn one hands the whole area to the dialog, the
  // check box draws its mark and label, and what remains is a push button.
  void Draw(HDC hdc) override {
    const RECT r = Client();
    const bool enabled = IsWindowEnabled(hwnd);
    if (Type() == BS_OWNERDRAW) {
      // The structure lives on the stack, which works because SendMessage returns after the dialog
      // has drawn. The item paints nothing itself beforehand, so the dialog's handler has to fill
      // all of rcItem, and it learns of the pressed, focused and disabled states from itemState
      // alone.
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
      // Centres the 13 pixel mark in the height: a window 20 high gives top = (20 - 13) / 2 = 3,
      // so the mark runs from 3 to 16. The label then starts at x = 17, four pixels to its right.
      const int top = (int(r.bottom) - box) / 2;
      DrawCheckBox(hdc, RECT{0, top, box, top + box}, checked_, enabled);
      RECT label{box + 4, 0, r.right, r.bottom};
      DrawCaption(hdc, Font(), text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE, color);
      if (HasFocus()) {
        const int w = TextWidth(hdc, Font(), text);
        // Hugs the measured label instead of the whole item, one pixel out on each side, and is
        // cut at the item's right edge when the label is too long.
        RECT f{label.left - 1, top - 1, std::min<LONG>(label.left + w + 1, r.right), top + box + 1};
        DrawFocusRect(hdc, &f);
      }
      return;
    }
    DrawRaisedButton(hdc, r, pushed_);
    RECT label = r;
    // Moves the caption one pixel right and down with the pressed face.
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
        // Press(false) clears pushed_, so the old value has to be kept first. A click needs both a
        // press that began on this button and a release inside it; dragging off before letting go
        // cancels it.
        const bool was = pushed_;
        Press(false);
        const RECT r = Client();
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (was && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) Click();
        return 0;
      }
      case WM_KEYDOWN:
        // Holding the key repeats this message, but Press ignores a state it already has. The
        // click waits for the key to come up, as it does with the mouse.
        if (wParam == VK_SPACE) Press(true);
        return 0;
      case WM_KEYUP:
        if (wParam == VK_SPACE && pushed_) {
          Press(false);
          Click();
        }
        return 0;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        // Losing the focus cancels a press in progress: a later release finds pushed_ false and
        // does not click.
        if (msg == WM_KILLFOCUS) pushed_ = false;
        Redraw();
        return 0;
      case BM_GETCHECK:
        return checked_ ? BST_CHECKED : BST_UNCHECKED;
      // Sets the mark without a BN_CLICKED, so a dialog can initialise its boxes without hearing
      // from them. Any value other than BST_CHECKED clears the mark.
      case BM_SETCHECK:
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
  // The early return saves a repaint when the state does not change.
  void Press(bool down) {
    if (pushed_ == down) return;
    pushed_ = down;
    Redraw();
  }
  // The check mark is flipped before the dialog is told, so a BN_CLICKED handler that asks with
  // BM_GETCHECK gets the new state. No member is read after Notify.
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
// Largest limit EM_LIMITTEXT can set, and the one it sets when asked for 0.
constexpr std::size_t kMaxEditLimit = 0x7FFFFFFE;

// Line breaks count as blanks, so the word movements below run on from one line to the next.
bool IsBlankUnit(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A context to measure text in outside painting.
class MeasuringContext {
 public:
  // One pixel is enough because nothing is drawn into it; the fonts are measured through it.
  MeasuringContext() : hdc_(CreateDIBContext(1, 1)) {}
  ~MeasuringContext() {
    if (hdc_) DeleteDC(hdc_);
  }
  // The destructor deletes the context, so a copy would delete the same one twice.
  MeasuringContext(const MeasuringContext&) = delete;
  MeasuringContext& operator=(const MeasuringContext&) = delete;
  HDC get() const { return hdc_; }

 private:
  HDC hdc_;
};

// An edit box: the text with a selection between an anchor and the caret
// (the end that moves), edited by typing (which replaces the selection),
// the editing keys, the mouse (a click places the caret, Shift extends, a
// drag selects, a double click selects a word) and the clipboard. A
// multi-line box without horizontal scrolling wraps its lines at the words.
class EditItem final : public DialogItem {
 public:
  using DialogItem::DialogItem;
  const char* KindName() const override { return "edit"; }
  bool Multiline() const { return (tmpl_.style & ES_MULTILINE) != 0; }
  // ES_AUTOHSCROLL on a multi-line box turns wrapping off; its lines then break at line breaks
  // alone and scroll sideways.
  bool Wraps() const { return Multiline() && !(tmpl_.style & ES_AUTOHSCROLL); }

  // Besides drawing, this settles firstLine_ and scrollX_ from the caret. The code that moves the
  // caret therefore just asks for a redraw, and PositionAt, which uses both values, matches what
  // was last painted.
  void Draw(HDC hdc) override {
    const RECT r = Client();
    const bool enabled = IsWindowEnabled(hwnd);
    if (tmpl_.style & WS_BORDER) DrawSunkenField(hdc, r, enabled ? kWindow : kFace);
    else FillSolid(hdc, r, enabled ? kWindow : kFace);
    const std::u16string& text = Text();
    const RECT inner = Inner();
    // The clip is undone by RestoreDC at the end, because the context may belong to the caller of
    // WM_PRINTCLIENT.
    const int saved = SaveDC(hdc);
    IntersectClipRect(hdc, inner.left, inner.top, inner.right, inner.bottom);
    const int lineHeight = LineHeight();
    const std::vector<TextLine> lines = Layout(hdc);
    const std::size_t caretLine = LineOf(lines, caret_);
    // Whole lines that fit, at least one so that a very low box still shows the caret's line. With
    // 40 pixels and lines of 13 this is 3; the loop below draws one more, whose cut-off top fills
    // the rest.
    const int visibleLines = std::max(1, int(inner.bottom - inner.top) / lineHeight);
    if (int(caretLine) < firstLine_) firstLine_ = int(caretLine);
    if (int(caretLine) >= firstLine_ + visibleLines) firstLine_ = int(caretLine) - visibleLines + 1;
    // Horizontal scroll keeps the caret inside the box; wrapped lines never scroll.
    const int caretX = Width(hdc, lines[caretLine].start, caret_);
    const int width = int(inner.right - inner.left);
    // The jump leaves a third of the width beyond the caret, so typing does not scroll at each
    // character. With width 90 and the caret at 100, scrollX_ becomes 100 - 90 + 30 = 40 and the
    // caret stands at 60. Going back to 30 is left of 40, which gives max(0, 30 - 30) = 0.
    if (Wraps()) scrollX_ = 0;
    else if (caretX - scrollX_ > width - 1) scrollX_ = caretX - width + width / 3;
    else if (caretX < scrollX_) scrollX_ = std::max(0, caretX - width / 3);
    const COLORREF color = enabled ? kText : kGrayText;
    const auto [selStart, selEnd] = Selection();
    const bool showSelection = HasFocus() && selStart < selEnd;
    for (int k = firstLine_; k < int(lines.size()) && k < firstLine_ + visibleLines + 1; ++k) {
      const TextLine& line = lines[std::size_t(k)];
      const LONG top = inner.top + (k - firstLine_) * lineHeight;
      const LONG left = inner.left - scrollX_;
      // Only what can show is handed to the text drawing.
      const std::size_t shown = std::min<std::size_t>(line.length, 4096 + std::size_t(scrollX_));
      DrawCaption(hdc, Font(), std::u16string_view(text).substr(line.start, shown),
                  RECT{left, top, inner.right, top + lineHeight}, DT_LEFT | DT_SINGLELINE | DT_NOCLIP, color);
      if (!showSelection) continue;
      // The part of the selection on this line. Its end stops at the line's own length, so the
      // units of a line break get no highlight, and a line outside the selection yields a >= b and
      // is skipped.
      const std::size_t a = std::max(selStart, line.start);
      const std::size_t b = std::min({selEnd, line.start + line.length, line.start + shown});
      if (a >= b) continue;
      const LONG x0 = left + Width(hdc, line.start, a);
      const LONG x1 = left + Width(hdc, line.start, b);
      // Painted over the normal text and then drawn again in the selection colour. Both edges are
      // measured from the line's start, so the highlight lines up with the text beneath.
      FillSolid(hdc, RECT{x0, top, x1, top + lineHeight}, kSelection);
      DrawCaption(hdc, Font(), std::u16string_view(text).substr(a, b - a), RECT{x0, top, inner.right, top + lineHeight},
                  DT_LEFT | DT_SINGLELINE | DT_NOCLIP, kSelectionText);
    }
    if (HasFocus()) {
      const int x = int(inner.left) + caretX - scrollX_;
      const int y = int(inner.top) + (int(caretLine) - firstLine_) * lineHeight;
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
        // caret before its first character, nothing selected.
        caret_ = anchor_ = 0;
        scrollX_ = 0;
        firstLine_ = 0;
        Notify(EN_CHANGE);
        return TRUE;
      case WM_SETFOCUS:
        Redraw();
        Notify(EN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        // Without this, a drag cut short by a change of focus would still be on when the mouse
        // next moves over the box with its button down.
        dragging_ = false;
        Redraw();
        Notify(EN_KILLFOCUS);
        return 0;
      case WM_LBUTTONDOWN:
        // The focus comes first, so a selection set by whoever answers EN_SETFOCUS gives way to
        // the place clicked.
        SetFocus(hwnd);
        MoveTo(PositionAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), (wParam & MK_SHIFT) != 0);
        dragging_ = true;
        return 0;
      case WM_MOUSEMOVE:
        // The button may have been released where this window did not hear of it; the first move
        // without the button then ends the drag.
        if (!(wParam & MK_LBUTTON)) dragging_ = false;
        if (dragging_) MoveTo(PositionAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), true);
        return 0;
      case WM_LBUTTONUP:
        if (dragging_) MoveTo(PositionAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), true);
        dragging_ = false;
        return 0;
      case WM_LBUTTONDBLCLK: {
        SetFocus(hwnd);
        // In "one two", place 4 selects 4 to 7, the word "two", and place 3 selects the blank from
        // 3 to 4. The drag is switched off so that the coming release does not shrink the
        // selection to the mouse.
        const std::size_t at = PositionAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        anchor_ = WordStart(at);
        caret_ = WordEnd(at);
        dragging_ = false;
        Redraw();
        return 0;
      }
      case EM_LIMITTEXT:
        // A limit below the present length does not shorten the text; ReplaceSelection then simply
        // finds no room for more.
        limit_ = wParam == 0 ? kMaxEditLimit : std::min<std::size_t>(wParam, kMaxEditLimit);
        return 0;
      case EM_GETLIMITTEXT:
        return LRESULT(limit_);
      case EM_GETSEL: {
        // wParam and lParam, when not null, point at DWORDs for the start and the end.
        const auto [a, b] = Selection();
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = DWORD(a);
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = DWORD(b);
        // The result has 16 bits for each end, so a place such as 70000 is reported as 65535. The
        // DWORDs above carry the full values.
        return LRESULT(MAKELPARAM(int(std::min<std::size_t>(a, 0xFFFF)), int(std::min<std::size_t>(b, 0xFFFF))));
      }
      case EM_SETSEL: {
        // From wParam to lParam (the caret's end); a start of -1 only takes
        // the selection away, an end of -1 (or beyond) is the end of the text.
        const auto start = std::intptr_t(wParam), end = std::intptr_t(lParam);
        if (start < 0) {
          anchor_ = caret_;
        } else {
          // The two ends may come in either order; with a start after the end, the caret stands at
          // the left of the selection. Start 0 with end -1 selects the whole text, which is what
          // Handle sends after Tab.
          anchor_ = Clamp(std::size_t(start));
          caret_ = end < 0 ? Text().size() : Clamp(std::size_t(end));
        }
        Redraw();
        return 0;
      }
      case EM_REPLACESEL: {
        const auto* s = reinterpret_cast<const char16_t*>(lParam);
        // A null pointer counts as an empty text, which deletes the selection. True lets a text
        // that is too long go in as far as it fits.
        ReplaceSelection(Clean(s ? std::u16string_view(s) : std::u16string_view()), true);
        return 0;
      }
      case WM_COPY:
        Copy();
        return 0;
      case WM_CUT:
        // The text is removed only once the clipboard has taken it, so a failed copy loses
        // nothing.
        if (Copy()) ReplaceSelection(u"", true);
        return 0;
      case WM_PASTE:
        ReplaceSelection(Clean(GetClipboardTextW()), true);
        return 0;
      case WM_CLEAR:
        ReplaceSelection(u"", true);
        return 0;
      case WM_KEYDOWN:
        return Key(wParam, (lParam & KF_SHIFTHELD) != 0, (lParam & KF_CTRLHELD) != 0);
      case WM_CHAR:
        return Char(char16_t(wParam));
      default:
        return DialogItem::OnMessage(msg, wParam, lParam);
    }
  }

 private:
  // The text is kept in the window's own record and not in the item. Find is dereferenced
  // unchecked, so both versions may be called only while hwnd is a live window.
  std::u16string& Text() { return Find(hwnd)->text; }
  const std::u16string& Text() const { return Find(hwnd)->text; }
  // At least 1, because Draw and PositionAt divide by it.
  int LineHeight() const { return std::max(1, dialog_ ? dialog_->fontHeight : 13); }
  RECT Inner() const {
    RECT inner = Client();
    // Leaves room for the sunken edge: a bordered box of 100 by 20 keeps x from 3 to 97 and y from
    // 2 to 18.
    InflateRect(&inner, -(tmpl_.style & WS_BORDER ? 3 : 1), -(tmpl_.style & WS_BORDER ? 2 : 1));
    return inner;
  }
  // Needs from <= to: the subtraction is unsigned, and a negative span would turn into a huge one.
  int Width(HDC hdc, std::size_t from, std::size_t to) const {
    return TextWidth(hdc, Font(), std::u16string_view(Text()).substr(from, to - from));
  }
  // Puts the two ends in order, since the caret lies before the anchor after selecting backwards.
  std::pair<std::size_t, std::size_t> Selection() const { return {std::min(anchor_, caret_), std::max(anchor_, caret_)}; }

  // The lines shown: a single-line box shows its text on one line.
  std::vector<TextLine> Layout(HDC hdc) const {
    const std::u16string& t = Text();
    if (!Multiline()) return {TextLine{0, t.size()}};
    const RECT inner = Inner();
    // WrapText takes a width of 0 as no wrapping, so a wrapping box too narrow for any text passes
    // 1 instead.
    return WrapText(hdc, Font(), t, Wraps() ? std::max<int>(1, int(inner.right - inner.left)) : 0, true);
  }
  // The last line that starts at or before the place. A place where a wrapped line ends and the
  // next begins therefore counts as the start of the next.
  static std::size_t LineOf(const std::vector<TextLine>& lines, std::size_t at) {
    std::size_t k = 0;
    while (k + 1 < lines.size() && lines[k + 1].start <= at) ++k;
    return k;
  }
  // The last place of a line the caret can take: a wrapped line's end is
  // the next line's start, so the caret stays before the blank it ends at.
  static std::size_t LineEndOf(const std::vector<TextLine>& lines, std::size_t k) {
    const TextLine& line = lines[k];
    const std::size_t end = line.start + line.length;
    // Only a wrapped line ends exactly where its successor starts; after a hard break the units of
    // the break lie in between. For "hello " wrapped at 6, the caret's last place on the line is
    // 5.
    const bool soft = k + 1 < lines.size() && lines[k + 1].start == end;
    return soft && line.length > 0 ? end - 1 : end;
  }
  // The place in line k nearest to x pixels from the line's left end.
  std::size_t PositionInLine(HDC hdc, const std::vector<TextLine>& lines, std::size_t k, int x) const {
    const TextLine& line = lines[k];
    const std::size_t last = LineEndOf(lines, k);
    std::size_t lo = line.start, hi = last;  // the last place whose left edge is at or before x
    while (lo < hi) {
      // Rounded up on purpose: with lo = 3 and hi = 4, rounding down would give mid = 3, and lo =
      // mid would repeat forever.
      const std::size_t mid = lo + (hi - lo + 1) / 2;
      if (Width(hdc, line.start, mid) <= x) lo = mid;
      else hi = mid - 1;
    }
    // Takes the right edge of the character when it is nearer. With edges at 6 and 12, x = 10 is 4
    // from the left one and 2 from the right one, so the place moves on.
    if (lo < last && x - Width(hdc, line.start, lo) > Width(hdc, line.start, lo + 1) - x) ++lo;
    return Clamp(lo);
  }
  // The place under a point of the client area.
  std::size_t PositionAt(int x, int y) const {
    const MeasuringContext mc;
    const std::vector<TextLine> lines = Layout(mc.get());
    const RECT inner = Inner();
    // A point above the text gives row -1, one line before the first shown, so dragging out of the
    // top selects upwards and Draw scrolls after it. The clamp below keeps the row inside the
    // text.
    const int row = y < inner.top ? -1 : int(y - inner.top) / LineHeight();
    const auto k = std::size_t(std::clamp<std::int64_t>(std::int64_t(firstLine_) + row, 0, std::int64_t(lines.size()) - 1));
    return PositionInLine(mc.get(), lines, k, x - int(inner.left) + scrollX_);
  }

  // A place never falls between the two units of a line break or of a surrogate pair.
  std::size_t Clamp(std::size_t at) const {
    const std::u16string& t = Text();
    at = std::min(at, t.size());
    if (at > 0 && at < t.size() && ((t[at - 1] == u'\r' && t[at] == u'\n') || (t[at] >= 0xDC00 && t[at] < 0xE000 &&
                                                                          t[at - 1] >= 0xD800 && t[at - 1] < 0xDC00)))
      --at;
    return at;
  }
  // One unit back, then Clamp takes the second step over a pair: from 3 in "a\r\nb" it tries 2 and
  // ends at 1.
  std::size_t Previous(std::size_t at) const { return at == 0 ? 0 : Clamp(at - 1); }
  // Steps forward over the whole pair itself, since Clamp moves backwards and would return the
  // caret to where it was.
  std::size_t Next(std::size_t at) const {
    const std::u16string& t = Text();
    if (at >= t.size()) return t.size();
    const bool pair = at + 1 < t.size() && ((t[at] == u'\r' && t[at + 1] == u'\n') ||
                                            (t[at] >= 0xD800 && t[at] < 0xDC00 && t[at + 1] >= 0xDC00 && t[at + 1] < 0xE000));
    return at + (pair ? 2 : 1);
  }
  // Words are runs of what is not blank; a run of blanks is a word of its own for a double click.
  std::size_t WordStart(std::size_t at) const {
    const std::u16string& t = Text();
    if (at >= t.size() && at > 0) --at;
    if (at >= t.size()) return at;
    const bool blank = IsBlankUnit(t[at]);
    while (at > 0 && IsBlankUnit(t[at - 1]) == blank) --at;
    return at;
  }
  std::size_t WordEnd(std::size_t at) const {
    const std::u16string& t = Text();
    if (at >= t.size()) return t.size();
    const bool blank = IsBlankUnit(t[at]);
    while (at < t.size() && IsBlankUnit(t[at]) == blank) ++at;
    return Clamp(at);
  }
  // Ctrl+Left and Ctrl+Right: to the start of the word before, or of the word after.
  std::size_t WordLeft(std::size_t at) const {
    const std::u16string& t = Text();
    while (at > 0 && IsBlankUnit(t[at - 1])) --at;
    while (at > 0 && !IsBlankUnit(t[at - 1])) --at;
    return at;
  }
  // The reverse order, so that it stops at the start of a word and not at its end: from 0 in "one
  // two" it goes to 4.
  std::size_t WordRight(std::size_t at) const {
    const std::u16string& t = Text();
    while (at < t.size() && !IsBlankUnit(t[at])) ++at;
    while (at < t.size() && IsBlankUnit(t[at])) ++at;
    return at;
  }

  // With extend the anchor stays put and the selection grows or shrinks to the new place; without
  // it, any selection is gone.
  void MoveTo(std::size_t at, bool extend) {
    caret_ = Clamp(at);
    if (!extend) anchor_ = caret_;
    Redraw();
  }

  // Marks an edit of the text. Moving the caret or the selection does not come here, so it sends
  // no EN_CHANGE.
  void Changed() {
    Redraw();
    Notify(EN_CHANGE);
  }

  // A text to insert as the box holds text: one line of it in a single-line
  // box, every line break as \r\n in a multi-line one, no other control characters.
  std::u16string Clean(std::u16string_view s) const {
    std::u16string out;
    try {
      for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == u'\r' || c == u'\n') {
          if (!Multiline()) break;
          out += u"\r\n";
          // Takes the second unit of an existing \r\n along, which would otherwise count as a
          // second line break.
          if (c == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
          continue;
        }
        if (c < 0x20 && c != u'\t') continue;
        out.push_back(c);
      }
    } catch (const std::bad_alloc&) {
      return {};
    }
    return out;
  }

  // Replaces the selection with s. Typing (whole) is refused when the
  // result would pass the limit; a paste is cut to what fits.
  bool ReplaceSelection(std::u16string_view s, bool cutToFit) {
    std::u16string& t = Text();
    const auto [a, b] = Selection();
    // What stays outside the selection decides the room. With a limit of 10, a full box and 3
    // units selected, kept is 7 and room is 3: a paste of 5 units is cut to 3, and a typed text of
    // 5 would be refused.
    const std::size_t kept = t.size() - (b - a);
    // The text can already be longer than the limit, and the unsigned subtraction would then wrap
    // round to a huge room.
    const std::size_t room = kept < limit_ ? limit_ - kept : 0;
    if (s.size() > room) {
      if (!cutToFit) return false;
      std::size_t n = room;
      // Never half a line break or half a surrogate pair.
      if (n > 0 && n < s.size() && ((s[n - 1] == u'\r' && s[n] == u'\n') || (s[n - 1] >= 0xD800 && s[n - 1] < 0xDC00))) --n;
      s = s.substr(0, n);
    }
    // Nothing selected and nothing to insert, as with Backspace at the start or a paste into a
    // full box: no change, so no EN_CHANGE.
    if (a == b && s.empty()) return false;
    // The new text is built apart and swapped in when complete, so running out of memory leaves
    // the old text and the selection intact.
    std::u16string next;
    try {
      next.reserve(kept + s.size());
      next.append(t, 0, a).append(s).append(t, b, std::u16string::npos);
    } catch (const std::bad_alloc&) {
      return false;
    }
    t.swap(next);
    // The old places refer to the old text, so they are set before Changed tells the dialog, whose
    // handler may read or edit the box.
    caret_ = anchor_ = a + s.size();
    Changed();
    return true;
  }

  // False both when nothing is selected and when the clipboard refuses the text; WM_CUT relies on
  // this to decide about deleting.
  bool Copy() {
    const auto [a, b] = Selection();
    if (a == b) return false;
    return SetClipboardTextW(std::u16string_view(Text()).substr(a, b - a)) != FALSE;
  }

  // Handles what arrives as characters, including the control codes that Ctrl with a letter
  // produces. The clipboard ones go back through OnMessage, so the keys and the messages share one
  // path.
  LRESULT Char(char16_t ch) {
    switch (ch) {
      case u'\r':
        // Enter starts a new line only where the style says so.
        if (Multiline() && (tmpl_.style & ES_WANTRETURN)) ReplaceSelection(u"\r\n", false);
        return 0;
      case 0x01:  // Ctrl+A
        anchor_ = 0;
        caret_ = Text().size();
        Redraw();
        return 0;
      case 0x03:  // Ctrl+C
        return OnMessage(WM_COPY, 0, 0);
      case 0x16:  // Ctrl+V
        return OnMessage(WM_PASTE, 0, 0);
      case 0x18:  // Ctrl+X
        return OnMessage(WM_CUT, 0, 0);
      default:
        break;
    }
    if (ch < 0x20) return 0;  // Backspace, Tab, Escape: handled as keys, or not at all
    if ((tmpl_.style & ES_NUMBER) && (ch < u'0' || ch > u'9')) return 0;
    ReplaceSelection(std::u16string_view(&ch, 1), false);
    return 0;
  }

  // The keys that produce no character. Movements pass shift on as extend, which is all it takes
  // to select with the keyboard.
  LRESULT Key(WPARAM vk, bool shift, bool ctrl) {
    const auto [a, b] = Selection();
    switch (vk) {
      case VK_LEFT:
        // With a selection and no Shift, the arrow just drops the selection and puts the caret at
        // its left end; VK_RIGHT uses the right end in the same way.
        if (!shift && a != b) MoveTo(a, false);
        else MoveTo(ctrl ? WordLeft(caret_) : Previous(caret_), shift);
        return 0;
      case VK_RIGHT:
        if (!shift && a != b) MoveTo(b, false);
        else MoveTo(ctrl ? WordRight(caret_) : Next(caret_), shift);
        return 0;
      case VK_HOME:
      case VK_END:
      case VK_UP:
      case VK_DOWN: {
        if (ctrl && (vk == VK_HOME || vk == VK_END)) {
          MoveTo(vk == VK_HOME ? 0 : Text().size(), shift);
          return 0;
        }
        // The remaining moves depend on how the lines are broken, so the text is laid out again
        // here. Up and Down aim at the caret's present x in the neighbouring line; that x is
        // measured anew for each key, not remembered from an earlier line.
        const MeasuringContext mc;
        const std::vector<TextLine> lines = Layout(mc.get());
        const std::size_t k = LineOf(lines, caret_);
        if (vk == VK_HOME) MoveTo(lines[k].start, shift);
        else if (vk == VK_END) MoveTo(LineEndOf(lines, k), shift);
        else if ((vk == VK_UP && k > 0) || (vk == VK_DOWN && k + 1 < lines.size()))
          MoveTo(PositionInLine(mc.get(), lines, vk == VK_UP ? k - 1 : k + 1, Width(mc.get(), lines[k].start, caret_)), shift);
        return 0;
      }
      case VK_BACK:
        // With nothing selected, the character before the caret is selected first and then deleted
        // like any selection. Previous takes both units of a \r\n or a surrogate pair, so neither
        // is left in half.
        if (a == b) anchor_ = Previous(caret_);
        ReplaceSelection(u"", false);
        return 0;
      case VK_DELETE:
        if (shift) return OnMessage(WM_CUT, 0, 0);
        if (a == b) anchor_ = Next(caret_);
        ReplaceSelection(u"", false);
        return 0;
      case VK_INSERT:
        if (ctrl) return OnMessage(WM_COPY, 0, 0);
        if (shift) return OnMessage(WM_PASTE, 0, 0);
        return 0;
      default:
        return 0;
    }
  }

  std::size_t caret_ = 0;   // the moving end of the selection
  std::size_t anchor_ = 0;  // the fixed end; equal to caret_ when nothing is selected
  // Counted in UTF-16 units, so a line break or a surrogate pair uses up two.
  std::size_t limit_ = kDefaultEditLimit;
  // In pixels, the part of the lines hidden at the left.
  int scrollX_ = 0;
  // Index of the topmost line shown, counted in wrapped lines.
  int firstLine_ = 0;
  bool dragging_ = false;
};

// ---- combo box (drop-down list) ----------------------------------------------------------
class ComboItem;

// The dropped list: a window of the dialog above every item, made when the
// list drops and destroyed when it closes.
class DroppedList final : public PaintedWindow {
 public:
  // The combo box owns the list and closes it in its destructor, so this plain pointer stays valid
  // for as long as the list exists.
  explicit DroppedList(ComboItem* combo) : combo_(combo) {}
  void Draw(HDC hdc) override;
  HWND hwnd = nullptr;
  // The highlighted row, or -1 for none. It is moved by the mouse here and by the keys in
  // ComboItem::Key, and becomes the choice only through ListDone.
  int hot = -1;

 protected:
  LRESULT Handle(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  ComboItem* combo_;
};

class ComboItem final : public DialogItem {
 public:
  using DialogItem::DialogItem;
  // Takes the list's window down as well, since it is a child of the dialog and would not go away
  // with this item.
  ~ComboItem() override { CloseList(); }
  const char* KindName() const override { return "combo"; }
  std::vector<std::u16string> Entries() const override { return entries_; }
  // The font's height and two pixels of air, so 15 for a font of 13. The painting, the hit testing
  // and the list's height all use it and must agree.
  int ItemHeight() const { return (dialog_ ? dialog_->fontHeight : 13) + 2; }
  HFONT DialogFont() const { return Font(); }

  void Draw(HDC hdc) override {
    RECT r = Client();
    FillSolid(hdc, r, kFace);
    // The window may be higher than the closed field; whatever lies below it keeps the face
    // colour.
    r.bottom = std::min<LONG>(r.bottom, ClosedHeight());
    const bool enabled = IsWindowEnabled(hwnd);
    DrawSunkenField(hdc, r, enabled ? kWindow : kFace);
    const int arrow = 16;
    // Two pixels inside the sunken edge: in a box 100 wide the button runs from 82 to 98. The max
    // keeps it within the edge when the box is narrower than the arrow.
    RECT button{std::max<LONG>(r.left + 2, r.right - 2 - arrow), r.top + 2, r.right - 2, r.bottom - 2};
    DrawRaisedButton(hdc, button, list_ != nullptr);
    DrawDropArrow(hdc, button, enabled);
    RECT field{r.left + 3, r.top + 3, button.left - 1, r.bottom - 3};
    if (current_ >= 0 && current_ < int(entries_.size())) {
      // While the list is open the highlight belongs to its row, so the field is drawn plain.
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

  // -1 is allowed and clears the choice; anything else outside the entries is ignored. Choosing
  // the current entry again sends no CBN_SELCHANGE.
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
    // An empty list still drops with the height of one row.
    const int n = std::max<int>(1, int(entries_.size()));
    RECT mine{};
    if (Window* w = Find(hwnd)) mine = w->rect;
    // The template's height, less the closed field, is the list's room.
    const int templateHeight = dialog_ ? int(std::int64_t(tmpl_.cy) * dialog_->baseUnits.cy / 8) : 0;
    // With a template height of 80 units and a base unit of 13, the total is 80 * 13 / 8 = 130
    // pixels; a closed field of 21 leaves 109. Ten rows of 15 and the frame would need 152 and get
    // 109, while three rows need 47 and get it. One row and the frame is the least.
    const int room = std::max<int>(ItemHeight() + 2, templateHeight - ClosedHeight());
    const int height = std::min(n * ItemHeight() + 2, room);
    RECT r{mine.left, mine.top + ClosedHeight(), mine.right, mine.top + ClosedHeight() + height};
    auto list = std::unique_ptr<DroppedList>(new (std::nothrow) DroppedList(this));
    if (!list) return;
    // The list opens with the current entry highlighted, and the keys move on from there.
    list->hot = current_;
    HWND h = CreateChildWindow(dialog_->hwnd, r, list.get());
    if (!h) return;
    list->hwnd = h;
    // Set only once the window exists, so a non-null list_ means an open list and a failure above
    // leaves the box closed. Being set before Notify, it lets a CBN_DROPDOWN handler see the list
    // as dropped.
    list_ = std::move(list);
    Notify(CBN_DROPDOWN);
    Redraw();
  }

  void CloseList() {
    if (!list_) return;
    // Taking the pointer out first makes a nested call, for instance from a notification, find no
    // list and return. The local owner also keeps the object alive while its window is being
    // destroyed.
    std::unique_ptr<DroppedList> list = std::move(list_);
    RECT r{};
    // Read before DestroyWindow, because the window's record is needed to know which area to
    // repaint.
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
    // The box's own window may already be gone when the destructor gets here; there is then
    // nothing to redraw or report.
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
          // upper_bound puts an entry after those equal to it: "apple" added to "Apple" and "pear"
          // goes to index 1. It relies on the entries being in this order already, which adding
          // them all through here keeps.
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
        // Keeps the same entry chosen when one is inserted at or before it: with 2 current and an
        // insertion at 1, it becomes 3. With nothing chosen, -1 is below any index and stays.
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
        // Sets the choice without notifying the dialog, unlike the keys and the list. An index
        // outside the entries clears it.
        current_ = (i >= 0 && i < std::intptr_t(entries_.size())) ? int(i) : -1;
        Redraw();
        return current_ == int(i) ? current_ : CB_ERR;
      }
      case CB_GETLBTEXT: {
        const auto i = std::size_t(wParam);
        // lParam must point at a std::u16string, which receives the text, and not at a character
        // buffer.
        auto* out = reinterpret_cast<std::u16string*>(lParam);
        if (i >= entries_.size() || !out) return CB_ERR;
        *out = entries_[i];
        return LRESULT(out->size());
      }
      case CB_GETLBTEXTLEN:
        // wParam is unsigned, so a -1 passed in becomes huge and fails the comparison too.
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
        // A second click on the box dismisses the open list and leaves the choice as it was.
        if (list_) ListDone(-1);
        else DropList();
        return 0;
      case WM_SETFOCUS:
        Redraw();
        Notify(CBN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        // The list does not outlive the focus; leaving it this way counts as a dismissal and
        // reports CBN_SELENDCANCEL.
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
  // Folds just the letters A to Z by adding 32, so B (66) compares as b (98); other characters
  // compare by their unit values. When one text begins with the other, the shorter comes first.
  static int CompareNoCaseUnits(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
      if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }

  // With the list open the keys move its highlight, and the choice waits for Enter. With it closed
  // the arrows, Home and End choose at once and notify.
  LRESULT Key(WPARAM vk) {
    const int n = int(entries_.size());
    if (list_) {
      // A reference into the list, which ListDone destroys; the Enter and Escape cases therefore
      // return at once and do not reach the redraw below.
      int& hot = list_->hot;
      switch (vk) {
        case VK_UP: hot = std::max(0, hot - 1); break;
        case VK_DOWN: hot = std::min(n - 1, hot + 1); break;
        case VK_HOME: hot = n ? 0 : -1; break;
        case VK_END: hot = n - 1; break;
        case VK_RETURN: ListDone(hot); return 0;
        case VK_ESCAPE: ListDone(-1); return 0;
        default: return 0;
      }
      InvalidateWithoutCounting(list_->hwnd, nullptr, TRUE);
      return 0;
    }
    if (n == 0) return 0;
    switch (vk) {
      // With nothing chosen, current_ is -1 and the max turns -2 into 0, so the first press
      // chooses the first entry; Down gets there by its own test.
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
    // Rows start below the one-pixel frame: with a row height of 15, row 2 runs from 31 to 46.
    RECT row{1, 1 + i * ih, r.right - 1, 1 + (i + 1) * ih};
    if (row.top >= r.bottom - 1) break;
    const bool isHot = i == hot;
    if (isHot) FillSolid(hdc, row, kSelection);
    row.left += 2;
    DrawCaption(hdc, combo_->DialogFont(), entries[std::size_t(i)], row,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE, isHot ? kSelectionText : kText);
  }
  // A one-pixel black frame, as the platform's dropped list has.
  FillSolid(hdc, RECT{0, 0, r.right, 1}, kDarkShadow);
  // The frame is drawn after the rows, so it also covers the edge of a last row that does not
  // quite fit.
  FillSolid(hdc, RECT{0, r.bottom - 1, r.right, r.bottom}, kDarkShadow);
  FillSolid(hdc, RECT{0, 0, 1, r.bottom}, kDarkShadow);
  FillSolid(hdc, RECT{r.right - 1, 0, r.right, r.bottom}, kDarkShadow);
}

LRESULT DroppedList::Handle(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: {
      const int y = GET_Y_LPARAM(lParam) - 1;
      // Takes the frame off and divides: a mouse at 31 gives 30 / 15 = row 2. The test for a
      // negative y is needed because -1 / 15 is 0 in C++, which would turn the top frame into row
      // 0.
      const int i = y < 0 ? -1 : y / combo_->ItemHeight();
      // Off the rows, the last highlight stays where it was.
      if (i >= 0 && i < int(combo_->EntryList().size())) hot = i;
      InvalidateWithoutCounting(h, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONUP: {
      const int y = GET_Y_LPARAM(lParam) - 1;
      const int i = y < 0 ? -1 : y / combo_->ItemHeight();
      // A release outside the rows dismisses the list. ListDone destroys this object before it
      // returns, so nothing of it may be used after the call.
      combo_->ListDone(i >= 0 && i < int(combo_->EntryList().size()) ? i : -1);
      return 0;
    }
    default:
      return DefWindowProc(h, msg, wParam, lParam);
  }
}

}  // namespace

// The item keeps its own copy of the template but a plain pointer to the dialog, which must
// outlive it. Its hwnd is still null on return and has to be set before the item can draw or
// handle input.
std::unique_ptr<DialogItem> MakeDialogItem(DialogWindow* dialog, const DialogItemTemplate& t) {
  switch (t.cls) {
    case DialogItemClass::Edit:
      return std::make_unique<EditItem>(dialog, t);
    case DialogItemClass::ComboBox:
      return std::make_unique<ComboItem>(dialog, t);
    case DialogItemClass::Button:
      // A group box is a button by class and differs in its type bits alone, so it is picked out
      // before the other buttons.
      if ((t.style & BS_TYPEMASK) == BS_GROUPBOX) return std::make_unique<GroupItem>(dialog, t);
      return std::make_unique<ButtonItem>(dialog, t);
    case DialogItemClass::Static:
    default:
      return std::make_unique<StaticItem>(dialog, t);
  }
}

}  // namespace kiv::ui

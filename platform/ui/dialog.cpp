// Dialogs: the template's resource form, the dialog window made from a
// template (its font, dialog units, items and Tab order), and the printing
// of a dialog into any context.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/com.h"
#include "platform/ui/dialog_p.h"
#include "platform/ui/window_p.h"

namespace kiv::ui {
namespace {

// ---- resource form ---------------------------------------------------------------------
// Little-endian: "KIVDLG1\0"; u32 style; i16 cx, cy; u16 point size; string face;
// u32 item count; per item: u16 class, i32 id, u32 style, i16 x, y, cx, cy,
// string text, u32 entry count, strings. A string is u32 length + UTF-8.
constexpr char kSignature[8] = {'K', 'I', 'V', 'D', 'L', 'G', '1', 0};
// The reader checks the counts and lengths in the bytes against these limits before it loops or
// copies. kMaxText counts UTF-8 bytes, not characters.
constexpr std::uint32_t kMaxItems = 4096;
constexpr std::uint32_t kMaxEntries = 4096;
constexpr std::uint32_t kMaxText = 1u << 20;

// Shifting puts the low byte first whatever the machine's own byte order: 0x0102 is stored as 02
// 01 00 00.
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& s, std::uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
// The length is that of the UTF-8 form, not the count of UTF-16 units: "é" is one unit but stores
// the length 2 and two bytes.
void PutString(std::string& s, std::u16string_view text) {
  const std::string u = Utf16ToUtf8(text.data(), text.size());
  Put32(s, std::uint32_t(u.size()));
  s += u;
}

// A cursor over bytes that it refers to but does not own, so they must outlive it. A read that
// would pass the end clears ok, leaves at where it was and returns zero or an empty string.
// Nothing sets ok again, so a caller can make several reads and test it once, but must test it
// before relying on a value.
struct Reader {
  const std::string& b;
  std::size_t at = 0;
  bool ok = true;
  std::uint32_t U32() {
    // The subtraction is unsigned and would wrap to a huge number if at were past the end; the
    // second test covers that case.
    if (b.size() - at < 4 || at > b.size()) return ok = false, 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(b[at + i])) << (8 * i);
    at += 4;
    return v;
  }
  std::uint16_t U16() {
    if (b.size() - at < 2 || at > b.size()) return ok = false, 0;
    const std::uint16_t v = std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
    at += 2;
    return v;
  }
  std::u16string String() {
    const std::uint32_t n = U32();
    // Testing ok first keeps the zero of a failed length read from passing as a valid empty
    // string. The length is compared with what is left before substr copies anything.
    if (!ok || n > kMaxText || b.size() - at < n) return ok = false, std::u16string();
    std::u16string s = Utf8ToUtf16(b.substr(at, n));
    at += n;
    return s;
  }
};

}  // namespace

// With the 13 pixel font this gives 13 + 2 + 6 = 21 pixels, also the answer when there is no
// dialog.
int ComboClosedHeight(const DialogWindow* dialog) { return (dialog ? dialog->fontHeight : 13) + 2 + 6; }

// Null for a window that has another kind of handler or none, which is how the public functions
// below turn away handles that are not dialogs.
DialogWindow* DialogOf(HWND dialog) {
  Window* w = Find(dialog);
  return w ? dynamic_cast<DialogWindow*>(w->handler) : nullptr;
}

DialogItem* ItemOf(HWND item) {
  Window* w = Find(item);
  return w ? dynamic_cast<DialogItem*>(w->handler) : nullptr;
}

// The handler's answer is returned for WM_COMMAND and WM_DRAWITEM alone. Messages that reach the
// default branch are shown to it too, except WM_CREATE, but its result is dropped and
// DefWindowProc decides. The other cases are dealt with here and never reach it.
LRESULT DialogWindow::WindowProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
    case WM_DRAWITEM:
      if (handler) return LRESULT(handler->DialogProc(h, msg, wParam, lParam));
      return 0;
    // Claims the background as erased, since WM_PAINT fills the whole client area itself.
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFOCUS:
      // The focus given to the dialog goes on to its first item with a tab stop.
      if (HWND first = GetNextDlgTabItem(h, nullptr, FALSE)) SetFocus(first);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      if (HDC hdc = BeginPaint(h, &ps)) {
        RECT r{};
        GetClientRect(h, &r);
        FillSolid(hdc, r, dialog_colors::kFace);
        EndPaint(h, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT r{};
      GetClientRect(h, &r);
      FillSolid(reinterpret_cast<HDC>(wParam), r, dialog_colors::kFace);
      return 0;
    }
    case WM_DESTROY: {
      // The window table lets go of the handlers with the windows; the
      // dialog owns them, so it is deleted once its items are gone.
      Window* w = Find(h);
      // Cleared before the delete, so that a later DialogOf on this handle finds null and not a
      // deleted object. No member may be touched after the delete.
      if (w) w->handler = nullptr;
      delete this;
      return 0;
    }
    default:
      if (handler && msg != WM_CREATE) handler->DialogProc(h, msg, wParam, lParam);
      return DefWindowProc(h, msg, wParam, lParam);
  }
}

}  // namespace kiv::ui

using namespace kiv::ui;

// Writes the fields in the order ParseDialogTemplate reads them, so the two must change together.
// Signed values go out as their bit pattern: an id of -1 becomes 0xFFFFFFFF and is cast back to -1
// on reading.
std::string SerializeDialogTemplate(const DialogTemplate& t) {
  std::string s(kSignature, sizeof kSignature);
  Put32(s, t.style);
  Put16(s, std::uint16_t(t.cx));
  Put16(s, std::uint16_t(t.cy));
  Put16(s, t.pointSize);
  PutString(s, t.faceName);
  Put32(s, std::uint32_t(t.items.size()));
  for (const DialogItemTemplate& i : t.items) {
    Put16(s, std::uint16_t(i.cls));
    Put32(s, std::uint32_t(i.id));
    Put32(s, i.style);
    for (short v : {i.x, i.y, i.cx, i.cy}) Put16(s, std::uint16_t(v));
    PutString(s, i.text);
    Put32(s, std::uint32_t(i.entries.size()));
    for (const auto& e : i.entries) PutString(s, e);
  }
  return s;
}

// Builds the result in a local template and moves it to out at the very end, so a refused input
// leaves out as it was. The error text is written on failure only.
bool ParseDialogTemplate(const std::string& bytes, DialogTemplate* out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!out) return fail("no template to fill");
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0)
    return fail("not a dialog template");
  Reader r{bytes, sizeof kSignature};
  DialogTemplate t;
  t.style = r.U32();
  t.cx = short(r.U16());
  t.cy = short(r.U16());
  t.pointSize = r.U16();
  t.faceName = r.String();
  const std::uint32_t n = r.U32();
  // A failed read yields 0, which would look like a dialog without items, so ok is tested along
  // with the count.
  if (!r.ok || n > kMaxItems) return fail("the template is truncated or holds too many items");
  try {
    for (std::uint32_t k = 0; k < n && r.ok; ++k) {
      DialogItemTemplate i;
      const std::uint16_t cls = r.U16();
      // Checked before the cast, so that cls holds one of the enum's named values.
      if (cls != 0x80 && cls != 0x81 && cls != 0x82 && cls != 0x85) return fail("unknown item class");
      i.cls = DialogItemClass(cls);
      i.id = int(std::int32_t(r.U32()));
      i.style = r.U32();
      i.x = short(r.U16());
      i.y = short(r.U16());
      i.cx = short(r.U16());
      i.cy = short(r.U16());
      i.text = r.String();
      const std::uint32_t entries = r.U32();
      if (!r.ok || entries > kMaxEntries) return fail("the template is truncated");
      for (std::uint32_t e = 0; e < entries && r.ok; ++e) i.entries.push_back(r.String());
      t.items.push_back(std::move(i));
    }
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  if (!r.ok) return fail("the template is truncated");
  // The items must end exactly where the bytes do; a longer input is refused as well as a shorter
  // one.
  if (r.at != bytes.size()) return fail("bytes follow the template");
  *out = std::move(t);
  return true;
}

bool LoadDialogTemplate(HINSTANCE module, int id, DialogTemplate* out) {
  std::string bytes;
  if (!FindModuleResource(module, "DIALOG", id, &bytes)) return false;
  return ParseDialogTemplate(bytes, out);
}

namespace {

bool NamesBitmapSansSerif(const DialogTemplate& t) {
  return t.faceName.empty() || t.faceName == u"MS Sans Serif";
}

// The dialog font: the template's face at its point size. Its cell height
// is that of MS Sans Serif, the face the templates name: 13 pixels at
// 8 point on the platform's 96 dots per inch. Width 0 asks for the face's
// own proportional widths.
HFONT MakeDialogFont(const DialogTemplate& t, int* height) {
  LOGFONTW lf{};
  // A point size of 0 counts as 8. Adding 4 rounds the division by 8 to the nearest pixel: 8 point
  // gives 108 / 8 = 13, 10 point gives 134 / 8 = 16.
  const int points = t.pointSize ? t.pointSize : 8;
  *height = std::clamp((points * 13 + 4) / 8, 1, 200);
  // A positive lfHeight asks for the cell height; a negative one would ask for the character
  // height.
  lf.lfHeight = *height;
  lf.lfWeight = FW_NORMAL;
  const std::u16string face = NamesBitmapSansSerif(t) ? u"MS Sans Serif" : t.faceName;
  // A longer name is cut to leave the last place for the terminating zero, already there from the
  // initialisation.
  const std::size_t n = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
  std::copy_n(face.data(), n, lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

// The platform's base units: the average width of the 52 letters, rounded,
// and the font's cell height. MS Sans Serif is a bitmap face that is drawn
// here by a narrower stand-in: its own units (6 × 13 at 8 point) place the
// items, as the templates were laid out in them, whatever face draws.
SIZE BaseUnitsOf(const DialogTemplate& t, HFONT font, int height) {
  // Scales the 6 : 13 ratio with rounding: height 13 gives 84 / 13 = 6, height 16 gives 102 / 13 =
  // 7.
  if (NamesBitmapSansSerif(t)) return SIZE{std::max(1, (height * 6 + 6) / 13), height};
  HDC hdc = CreateDIBContext(1, 1);
  SIZE size{6, height};
  if (hdc) {
    HGDIOBJ old = SelectObject(hdc, font);
    const char16_t* letters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE ext{};
    // Dividing by 26, adding 1 and halving rounds the average over 52 letters: a width of 340
    // gives 13, then 14 / 2 = 7. If measuring fails, the width stays 6.
    if (GetTextExtentPoint32W(hdc, letters, 52, &ext)) size.cx = std::max<LONG>(1, (ext.cx / 26 + 1) / 2);
    SelectObject(hdc, old);
    DeleteDC(hdc);
  }
  return size;
}

// The product is formed in 64 bits so it cannot overflow, and halves round away from zero: 7 × 6 /
// 4 = 10.5 gives 11, and -7 gives -11. div must be positive.
LONG MulDivRound(LONG v, LONG mul, LONG div) {
  const std::int64_t p = std::int64_t(v) * mul;
  return LONG((p >= 0 ? p + div / 2 : p - div / 2) / div);
}

// The far edges are converted from the sums, not by adding a converted size, so items that touch
// in dialog units also touch in pixels. With a base width of 6, x = 1 and cx = 1 give left 2 and
// right 3, and a neighbour at x = 2 starts at 3 as well.
RECT ToPixels(SIZE base, short x, short y, short cx, short cy) {
  return RECT{MulDivRound(x, base.cx, 4), MulDivRound(y, base.cy, 8),
              MulDivRound(LONG(x) + cx, base.cx, 4), MulDivRound(LONG(y) + cy, base.cy, 8)};
}

// Paints a window, then its children over it, with (x, y) as the window's corner in the context's
// device coordinates. A hidden window takes its whole subtree with it.
void PrintTree(HWND w, HDC hdc, int x, int y) {
  if (!IsWindow(w)) return;
  Window* win = Find(w);
  if (!win || !win->visible) return;
  const int saved = SaveDC(hdc);
  // The origin moves before the clip is set, because the clip rectangle is given relative to it.
  // The children are drawn before RestoreDC, so they stay clipped to their parent.
  SetViewportOrgEx(hdc, x, y, nullptr);
  RECT client{};
  GetClientRect(w, &client);
  IntersectClipRect(hdc, 0, 0, client.right, client.bottom);
  SendMessage(w, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(hdc), 0);
  for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    Window* cw = Find(c);
    if (cw) PrintTree(c, hdc, x + cw->rect.left, y + cw->rect.top);
  }
  RestoreDC(hdc, saved);
}

}  // namespace

SIZE GetDialogBaseUnits(const DialogTemplate& t) {
  int height = 13;
  HFONT font = MakeDialogFont(t, &height);
  const SIZE s = BaseUnitsOf(t, font, height);
  if (font) DeleteObject(font);
  return s;
}

// Until release() the unique_ptr owns the dialog; once SetWindowHandler has run, destroying the
// window deletes it through WM_DESTROY. The later failure paths therefore call DestroyWindow and
// delete nothing themselves.
HWND CreateDialogIndirectParam(const DialogTemplate& t, HWND parent, int x, int y,
                               DialogHandler* handler, LPARAM init) {
  if (!IsWindow(parent)) return nullptr;
  auto dialog = std::unique_ptr<DialogWindow>(new (std::nothrow) DialogWindow);
  if (!dialog) return nullptr;
  dialog->font = MakeDialogFont(t, &dialog->fontHeight);
  dialog->baseUnits = BaseUnitsOf(t, dialog->font, dialog->fontHeight);
  RECT r = ToPixels(dialog->baseUnits, 0, 0, t.cx, t.cy);
  OffsetRect(&r, x, y);
  HWND h = CreateChildWindow(parent, r, nullptr);
  if (!h) return nullptr;
  SetWindowStyle(h, t.style);
  // Kept hidden while the items are made, so a half-built dialog is not shown.
  ShowWindow(h, SW_HIDE);
  DialogWindow* d = dialog.release();
  d->hwnd = h;
  SetWindowHandler(h, d);
  try {
    for (const DialogItemTemplate& it : t.items) {
      auto item = MakeDialogItem(d, it);
      RECT ir = ToPixels(d->baseUnits, it.x, it.y, it.cx, it.cy);
      // A combo box's template height may include its dropped list, so the window is cut to the
      // closed height. At 13 pixels, cy = 60 from y = 0 would be 98 pixels and becomes 21.
      if (it.cls == DialogItemClass::ComboBox)
        ir.bottom = std::min<LONG>(ir.bottom, ir.top + ComboClosedHeight(d));
      HWND ih = CreateChildWindow(h, ir, item.get());
      if (!ih) {
        DestroyWindow(h);
        return nullptr;
      }
      item->hwnd = ih;
      SetWindowId(ih, it.id);
      SetWindowStyle(ih, it.style);
      if (!(it.style & WS_VISIBLE)) ShowWindow(ih, SW_HIDE);
      if (it.style & WS_DISABLED) EnableWindow(ih, FALSE);
      // The move leaves item null, so the steps after it work through ih.
      d->items.push_back(std::move(item));
      if (Window* iw = Find(ih)) iw->text = it.text;
      // The initial entries of a combo box (the template's init data).
      for (const auto& e : it.entries)
        SendMessage(ih, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));
    }
  } catch (const std::bad_alloc&) {
    DestroyWindow(h);
    return nullptr;
  }
  // Set after the items are filled, so notifications sent during the setup reach no one and
  // WM_INITDIALOG is the first message the handler sees.
  d->handler = handler;
  if (handler) handler->DialogProc(h, WM_INITDIALOG, 0, init);
  // The handler may have destroyed the dialog during WM_INITDIALOG, and d with it, so from here on
  // only the handle is used.
  if (IsWindow(h) && (t.style & WS_VISIBLE)) ShowWindow(h, SW_SHOW);
  return IsWindow(h) ? h : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  DialogWindow* d = DialogOf(dialog);
  if (!d) return nullptr;
  for (const auto& i : d->items)
    if (i->Template().id == id && id != -1) return i->hwnd;
  return nullptr;
}

void SetDialogHandler(HWND dialog, DialogHandler* handler) {
  if (DialogWindow* d = DialogOf(dialog)) d->handler = handler;
}

std::vector<HWND> GetDialogItems(HWND dialog) {
  std::vector<HWND> out;
  if (DialogWindow* d = DialogOf(dialog))
    for (const auto& i : d->items) out.push_back(i->hwnd);
  return out;
}

BOOL MapDialogRect(HWND dialog, RECT* r) {
  DialogWindow* d = DialogOf(dialog);
  if (!d || !r) return FALSE;
  *r = ToPixels(d->baseUnits, short(r->left), short(r->top), short(r->right - r->left),
                short(r->bottom - r->top));
  return TRUE;
}

// Walks the items as a ring, starting beside from and trying from itself last, so a lone eligible
// item is its own successor. With no from, the start is chosen so that the first try is item 0
// going forward, or the last item going back: for n = 3, (0 + 3 - 1) % 3 = 2.
HWND GetNextDlgTabItem(HWND dialog, HWND from, BOOL previous) {
  DialogWindow* d = DialogOf(dialog);
  if (!d || d->items.empty()) return nullptr;
  const std::size_t n = d->items.size();
  std::size_t start = n - 1;
  for (std::size_t i = 0; i < n; ++i)
    if (d->items[i]->hwnd == from) start = i;
  if (!from && previous) start = 0;
  for (std::size_t step = 1; step <= n; ++step) {
    const std::size_t k = previous ? (start + n - step % n) % n : (start + step) % n;
    DialogItem* item = d->items[k].get();
    if ((item->Template().style & WS_TABSTOP) && item->TakesFocus() && IsWindowVisible(item->hwnd) &&
        IsWindowEnabled(item->hwnd))
      return item->hwnd;
  }
  return nullptr;
}

void PrintDialog(HWND dialog, HDC hdc) {
  if (!DialogOf(dialog) || !hdc) return;
  // Printed as shown, whether or not the dialog is shown on screen now.
  Window* w = Find(dialog);
  // The flag is changed directly, not through ShowWindow, and for the dialog alone: its hidden
  // items stay out of the print.
  const bool visible = w->visible;
  w->visible = true;
  PrintTree(dialog, hdc, 0, 0);
  // Printing sends messages that may destroy the dialog, so the window is looked up again before
  // its flag is put back.
  if ((w = Find(dialog))) w->visible = visible;
}

HFONT GetDialogFont(HWND dialog) {
  DialogWindow* d = DialogOf(dialog);
  return d ? d->font : nullptr;
}

const char* DialogItemKindName(HWND item) {
  DialogItem* i = ItemOf(item);
  return i ? i->KindName() : nullptr;
}

std::vector<std::u16string> GetComboEntries(HWND combo) {
  DialogItem* i = ItemOf(combo);
  return i ? i->Entries() : std::vector<std::u16string>{};
}

namespace {
// Built on first use, so a handler can be set even while other static objects are still being
// initialised.
PromptHandler& Prompts() {
  static PromptHandler handler;
  return handler;
}
}  // namespace

void SetPromptHandler(PromptHandler handler) { Prompts() = std::move(handler); }

// A null text reaches the handler as an empty string; the caption and type are ignored.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR, UINT) {
  if (Prompts()) Prompts()(owner, text ? std::u16string(text) : std::u16string());
  return IDOK;
}

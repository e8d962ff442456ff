// kivhost's property pages: `page open` creates a page through its factory,
// hands it the named controls and activates it in a frame window of its
// own; the other `page` commands drive its dialog as a user would (typing,
// choosing, clicking, focus), apply it and show or draw it.
#include <algorithm>
#include <cstdio>

#include "core/identities.h"
#include "host/script/host.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/ui/dialog.h"
#include "platform/ui/propframe.h"

namespace kivhost {
namespace {


// The module's six pages by class name.
struct PageName {
  const char* name;
  CLSID clsid;
};
constexpr PageName kPageNames[] = {
    {"CKivBarGraphTplPropPage", kiv::CLSID_BarGraphPropPage},
    {"CKivCommandPropPage", kiv::CLSID_CommandPropPage},
    {"CKivIndicatorTplPropPage", kiv::CLSID_IndicatorPropPage},
    {"CKivReadoutTplPropPage", kiv::CLSID_ReadoutPropPage},
    {"CKivTrendTplPropPage", kiv::CLSID_TrendPropPage},
    {"CKivTrendPenPropPage", kiv::CLSID_TrendPenPropPage},
};

// The page site: the page tells it when it is modified; nothing else is
// asked of it, and it takes no key (E_NOTIMPL, where the frame's sites
// answer S_FALSE).
class PageSite final : public CPropertyPageSite {
 public:
  static ComPtr<PageSite> Create() { return ComPtr<PageSite>(new PageSite(), false); }
  HRESULT OnStatusChange(DWORD flags) override {
    status |= flags;
    return S_OK;
  }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  DWORD status = 0;
};

// Centre of an item in its own client coordinates.
LPARAM Centre(HWND item) {
  RECT r{};
  GetClientRect(item, &r);
  return MAKELPARAM(int(r.right) / 2, int(r.bottom) / 2);
}

std::string ItemId(HWND item) {
  const int id = GetDlgCtrlID(item);
  return id == -1 ? "-" : std::to_string(id);
}

std::string KindPhrase(const std::string& kind) {
  if (kind == "static") return "a static text";
  if (kind == "edit") return "an edit box";
  if (kind == "combo") return "a combo box";
  if (kind == "button") return "a push button";
  if (kind == "check") return "a check box";
  if (kind == "swatch") return "a swatch";
  return "a group box";
}

}  // namespace

struct Host::OpenPage {
  ComPtr<IPropertyPage> page;
  ComPtr<PageSite> site;
  HWND frame = nullptr;  // the page's own top-level window (its frame)
  std::vector<std::u16string> prompts;
  // The active page of the open property frame, which the frame owns.
  bool inFrame = false;
  HWND dialog = nullptr;
  HWND Dialog() const { return inFrame ? dialog : frame ? GetWindow(frame, GW_CHILD) : nullptr; }
};

void Host::UseFramePage() {
  page_.reset();
  if (!frame_) return;
  const int active = frame_->GetActiveIndex();
  if (active < 0) Fault("the property frame has no page");
  std::unique_ptr<OpenPage, OpenPageDeleter> view(new OpenPage);
  view->page = ComPtr<IPropertyPage>(frame_->GetPage(active));
  view->inFrame = true;
  view->dialog = frame_->GetPageWindow(active);
  page_ = std::move(view);
}

void Host::OpenPageDeleter::operator()(OpenPage* p) const { delete p; }

void Host::CmdPage(const Words& w) {
  const std::string sub = ToUtf8(w[1]);
  if (sub == "open") {
    if (frame_) Fault("a property frame is open: its pages are the ones to drive (frame ok or frame cancel closes it)");
    return PageOpen(w);
  }
  // While the property frame is open, the page commands act on its active page.
  if (frame_) UseFramePage();
  if (!page_) Fault("\"page " + sub + "\": no page is open");
  HWND dialog = page_->Dialog();
  if (sub == "close") {
    Need(w, 2, 2, "page close");
    if (page_->inFrame) Fault("the page belongs to the property frame: frame ok or frame cancel closes it");
    return PageClose();
  }
  if (sub == "type") {
    Need(w, 4, 4, "page type ITEM TEXT");
    HWND item = PageItem(w[2], {"edit"}, "an edit box");
    const std::u16string& text = w[3];
    if (GetWindowTextLengthW(item) > 0) SetWindowTextW(item, u"");
    // Once the box is full every further character is refused: typing stops there.
    const auto limit = std::size_t(SendMessage(item, EM_GETLIMITTEXT, 0, 0));
    for (std::size_t i = 0; i < text.size() && IsWindow(item) && std::size_t(GetWindowTextLengthW(item)) < limit; ++i) {
      char16_t ch = text[i];
      if (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
      if (ch == u'\n' || ch == u'\r') {
        // A line break is typed as the Enter key.
        SendMessage(item, WM_KEYDOWN, VK_RETURN, 0);
        SendMessage(item, WM_CHAR, u'\r', 0);
        SendMessage(item, WM_KEYUP, VK_RETURN, 0);
        continue;
      }
      SendMessage(item, WM_CHAR, WPARAM(ch), 0);
    }
    return;
  }
  if (sub == "choose") {
    Need(w, 4, 4, "page choose ITEM INDEX");
    HWND combo = PageItem(w[2], {"combo"}, "a combo box");
    const LRESULT count = SendMessage(combo, CB_GETCOUNT, 0, 0);
    if (count == 0) Fault("combo box " + ToUtf8(w[2]) + " has no entries");
    const int index = int(Integer(w[3], 0, std::int64_t(count) - 1, "INDEX"));
    // As a user: a click drops the list, a click on the entry chooses it.
    SendMessage(combo, WM_LBUTTONDOWN, MK_LBUTTON, Centre(combo));
    SendMessage(combo, WM_LBUTTONUP, 0, Centre(combo));
    HWND list = nullptr;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) list = c;
    if (!SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0) || !list || list == combo)
      Fault("combo box " + ToUtf8(w[2]) + " did not drop its list");
    const int row = int(SendMessage(combo, CB_GETITEMHEIGHT, 0, 0));
    RECT lr{};
    GetClientRect(list, &lr);
    const LPARAM at = MAKELPARAM(int(lr.right) / 2, 1 + index * row + row / 2);
    SendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessage(list, WM_LBUTTONUP, 0, at);
    return;
  }
  if (sub == "click" || sub == "press" || sub == "release") {
    Need(w, 3, 3, sub == "click" ? "page click ITEM" : "page press|release ITEM");
    HWND item = sub == "click" ? PageItem(w[2], {"button", "check", "swatch"}, "a button, check box or swatch")
                               : PageItem(w[2], {}, "an item");
    if (sub != "release") SendMessage(item, WM_LBUTTONDOWN, MK_LBUTTON, Centre(item));
    if (sub != "press" && IsWindow(item)) SendMessage(item, WM_LBUTTONUP, 0, Centre(item));
    return;
  }
  if (sub == "focus") {
    Need(w, 3, 3, "page focus ITEM");
    HWND item = PageItem(w[2], {"edit", "combo", "button", "check", "swatch"}, "an item that takes the focus");
    SetFocus(item);
    return;
  }
  if (sub == "apply") {
    Need(w, 2, 2, "page apply");
    std::vector<std::u16string>& prompts = page_->inFrame ? frame_prompts_ : page_->prompts;
    prompts.clear();
    const HRESULT hr = page_->page->Apply();
    if (SUCCEEDED(hr)) return Print("page apply ok");
    PrintFailed("page apply failed");
    PrintPromptsAndFocus(prompts, dialog);
    return;
  }
  if (sub == "dirty") {
    Need(w, 2, 2, "page dirty");
    return Print(std::string("page dirty ") + (page_->page->IsPageDirty() == S_OK ? "yes" : "no"));
  }
  if (sub == "show") {
    Need(w, 2, 2, "page show");
    return PageShow();
  }
  if (sub == "draw") return PageDraw(w);
  Fault("unknown page command \"" + sub + "\"");
}

void Host::PrintPromptsAndFocus(const std::vector<std::u16string>& prompts, HWND dialog) {
  for (const auto& p : prompts) Print("  prompt " + QuoteString(p));
  HWND focus = GetFocus();
  const bool inPage = focus && dialog && GetParent(focus) == dialog;
  Print("  focus " + (inPage ? ItemId(focus) : std::string("none")));
}

void Host::PageOpen(const Words& w) {
  Need(w, 4, std::size_t(-1), "page open CLASS NAME [NAME ...]");
  if (page_) Fault("a page is open already: page close first");
  std::vector<Control*> controls;
  for (std::size_t i = 3; i < w.size(); ++i) controls.push_back(&Find(w[i]));
  const std::string cls = ToUtf8(w[2]);
  CLSID clsid{};
  bool known = false;
  if (!w[2].empty() && w[2][0] == u'{') {
    if (!GuidFromString(w[2], &clsid)) Fault("\"" + cls + "\" is not a class identity");
    known = true;
  }
  for (const PageName& p : kPageNames)
    if (cls == p.name) {
      clsid = p.clsid;
      known = true;
    }
  if (!known) Fault("unknown page class \"" + cls + "\" (a page class name or a {CLSID})");

  std::unique_ptr<OpenPage, OpenPageDeleter> open(new OpenPage);
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, open->page.put_void());
  if (FAILED(hr)) return PrintFailed("page open failed " + Hr(hr));
  open->site = PageSite::Create();
  std::vector<IUnknown*> objects;
  for (Control* c : controls) objects.push_back(c->holder.unknown());
  PROPPAGEINFO info{};
  if (SUCCEEDED(hr = open->page->SetPageSite(open->site.get())) &&
      SUCCEEDED(hr = open->page->SetObjects(ULONG(objects.size()), objects.data())) &&
      SUCCEEDED(hr = open->page->GetPageInfo(&info))) {
    CoTaskMemFree(info.pszTitle);
    const int cx = std::clamp<int>(int(info.cx), 1, 4096);
    const int cy = std::clamp<int>(int(info.cy), 1, 4096);
    open->frame = CreateTopLevelWindow(cx, cy);
    if (!open->frame) hr = E_OUTOFMEMORY;
    const RECT r{0, 0, cx, cy};
    if (SUCCEEDED(hr)) hr = open->page->Activate(open->frame, &r, FALSE);
    if (SUCCEEDED(hr)) hr = open->page->Show(SW_SHOW);
  }
  if (FAILED(hr)) {
    open->page->SetObjects(0, nullptr);
    open->page->SetPageSite(nullptr);
    if (open->frame) DestroyWindow(open->frame);
    return PrintFailed("page open failed " + Hr(hr));
  }
  OpenPage* raw = open.get();
  SetPromptHandler([raw](HWND, const std::u16string& text) { raw->prompts.push_back(text); });
  page_ = std::move(open);
}

void Host::PageClose() {
  if (!page_) return;
  if (page_->inFrame) {
    page_.reset();
    return;
  }
  SetPromptHandler({});
  page_->page->Deactivate();
  page_->page->SetObjects(0, nullptr);
  page_->page->SetPageSite(nullptr);
  page_->page.reset();
  if (page_->frame) DestroyWindow(page_->frame);
  page_.reset();
  CoFreeUnusedLibraries();
}

HWND Host::PageItem(const std::u16string& word, std::initializer_list<const char*> kinds, const char* what) {
  const std::int64_t id = Integer(word, -32768, 65535, "ITEM");
  HWND item = GetDlgItem(page_->Dialog(), int(id));
  if (!item) Fault("the page has no item " + ToUtf8(word));
  const std::string kind = DialogItemKindName(item);
  if (kinds.size() != 0 && std::none_of(kinds.begin(), kinds.end(), [&](const char* k) { return kind == k; }))
    Fault("item " + ToUtf8(word) + " is " + KindPhrase(kind) + ", not " + what);
  // Only what a person could reach: a hidden or disabled item takes no input.
  if (!IsWindowVisible(item)) Fault("item " + ToUtf8(word) + " is hidden");
  if (!IsWindowEnabled(item)) Fault("item " + ToUtf8(word) + " is disabled");
  return item;
}

void Host::PageShow() {
  for (HWND item : GetDialogItems(page_->Dialog())) {
    const std::string kind = DialogItemKindName(item);
    std::string line = "item " + ItemId(item) + " " + kind + (IsWindowVisible(item) ? " visible" : " hidden");
    if (kind == "combo") {
      line += " choice " + std::to_string(SendMessage(item, CB_GETCURSEL, 0, 0)) + " entries [";
      const auto entries = GetComboEntries(item);
      for (std::size_t i = 0; i < entries.size(); ++i) line += (i ? ", " : "") + QuoteString(entries[i]);
      line += "]";
    } else if (kind == "swatch") {
      // The pixel at the swatch's centre as it is drawn now.
      RECT r{};
      GetClientRect(item, &r);
      HDC hdc = CreateDIBContext(std::max<int>(1, r.right), std::max<int>(1, r.bottom));
      COLORREF face = CLR_INVALID;
      if (hdc) {
        SendMessage(item, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(hdc), 0);
        face = GetPixel(hdc, int(r.right) / 2, int(r.bottom) / 2);
        DeleteDC(hdc);
      }
      line += " face " + Hex32(face);
    } else {
      line += " text " + QuoteString(GetWindowTextU16(item));
      if (kind == "check") line += " check " + std::to_string(SendMessage(item, BM_GETCHECK, 0, 0));
    }
    Print(line);
  }
}

void Host::PageDraw(const Words& w) {
  Need(w, 3, 4, "page draw FILE.png [LOG]");
  HWND dialog = page_->Dialog();
  RECT r{};
  GetClientRect(dialog, &r);
  std::vector<std::string> log;
  HDC hdc = CreateDIBContext(std::max<int>(1, r.right), std::max<int>(1, r.bottom));
  if (!hdc) Fault("cannot make a picture of the page");
  if (w.size() == 4) SetDrawingLog(hdc, [&log](const std::string& line) { log.push_back(line); });
  PrintDialog(dialog, hdc);
  const PixelBuffer* pixels = GetContextPixels(hdc);
  try {
    if (pixels) WritePngOrFault(ToUtf8(w[2]), *pixels, RECT{0, 0, pixels->width, pixels->height});
  } catch (...) {
    DeleteDC(hdc);
    throw;
  }
  DeleteDC(hdc);
  if (w.size() == 4) WriteLog(ToUtf8(w[3]), log);
}

}  // namespace kivhost

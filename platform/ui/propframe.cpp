// The property frame: its pages and their sites, its buttons, its tabs, and
// OleCreatePropertyFrame handing each new frame to the host's handler.
#include "platform/ui/propframe.h"

#include <algorithm>
#include <new>

#include "platform/com/com.h"
#include "platform/ui/dialog.h"
#include "platform/ui/propframe_p.h"
#include "platform/ui/window_p.h"

using namespace kiv::ui::frame;

namespace {

// A page larger than this is shown in this much: no page of this system
// comes near it, and it bounds the frame's frame buffer.
constexpr LONG kMaxPageSide = 4096;
// The page area of a frame whose pages state no size (a page reports its
// size once its dialog exists): 250 × 110 dialog units of the dialog font.
constexpr SIZE kDefaultPageSize{375, 179};

// The static inside the function is built on first use, so a handler may be set during static
// initialization elsewhere. It stays empty until SetPropertyFrameHandler fills it.
PropertyFrameHandler& Handler() {
  static PropertyFrameHandler handler;
  return handler;
}

// Marks root and every window below it for painting (the platform's own
// repaint, not a redraw request of any window).
void InvalidateTree(HWND root) {
  // An explicit stack replaces recursion. The visiting order doesn't matter here, because windows
  // are only marked and the painting pass picks its own order.
  std::vector<HWND> pending{root};
  while (!pending.empty()) {
    HWND h = pending.back();
    pending.pop_back();
    // A null rectangle stands for the whole client area. This call leaves invalidate_count alone,
    // which InvalidateRect would raise.
    kiv::ui::InvalidateWithoutCounting(h, nullptr, TRUE);
    for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) pending.push_back(c);
  }
}

bool Contains(const RECT& r, LONG x, LONG y) {
  // Right and bottom are excluded, so of two rectangles sharing an edge only one contains a point
  // on it: with tabs at 12..72 and 72..152, x = 72 belongs to the second.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

// ---- the page site ---------------------------------------------------------------------
HRESULT CPropertyPageSite::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
    *ppv = static_cast<IPropertyPageSite*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CPropertyPageSite::AddRef() { return ++refs_; }

ULONG CPropertyPageSite::Release() {
  // The count is copied first, since refs_ no longer exists once the object has deleted itself.
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// The answer is fixed: it follows neither the system's locale nor the one passed to
// OleCreatePropertyFrame, which ignores it.
HRESULT CPropertyPageSite::GetLocaleID(LCID* locale) {
  if (!locale) return E_POINTER;
  *locale = 0x0409;
  return S_OK;
}

HRESULT CPropertyPageSite::GetPageContainer(IUnknown** container) {
  // The out pointer is cleared even though the call fails, so a caller that looks at it finds null
  // rather than garbage.
  if (container) *container = nullptr;
  return E_NOTIMPL;
}

// S_FALSE says the key was not handled here. It is a success code, so a FAILED test doesn't notice
// it.
HRESULT CPropertyPageSite::TranslateAccelerator(MSG*) { return S_FALSE; }

// One per page: the page's notices go to the frame while it is open.
class CPropertyFrame::PageSite final : public CPropertyPageSite {
 public:
  // The frame is not owned. A page may keep its site longer than the frame lives, so Close calls
  // Detach before the pointer can dangle.
  explicit PageSite(CPropertyFrame* frame) : frame_(frame) {}
  void Detach() { frame_ = nullptr; }

  // A notice that arrives after Detach is dropped but still answered with S_OK, so a page closing
  // late sees no error.
  HRESULT OnStatusChange(DWORD flags) override {
    if (frame_) frame_->OnPageStatus(flags);
    return S_OK;
  }

 private:
  // Private, so that the object can only go through Release, whose delete reaches this destructor
  // virtually.
  ~PageSite() override = default;
  CPropertyFrame* frame_;
};

// ---- the buttons -------------------------------------------------------------------------
// OK, Cancel and Apply: child windows that take the focus when pressed and
// report a click (button down, then up over the button) to the frame.
class CPropertyFrame::ButtonWindow final : public WindowHandler {
 public:
  // is_default changes only how the button is drawn. Enter reaches OK through the frame's own
  // WM_KEYDOWN, not through this flag.
  ButtonWindow(CPropertyFrame* frame, FrameButton which, std::u16string text, bool is_default)
      : frame_(frame), which_(which), text_(std::move(text)), default_(is_default) {}

  // The window sends its messages to this object, so the object must outlive it. The frame ensures
  // that: its destructor runs Close, which destroys the windows, before buttons_ is destroyed.
  bool Create(HWND parent, const RECT& r) {
    hwnd_ = CreateChildWindow(parent, r, this);
    return hwnd_ != nullptr;
  }
  HWND hwnd() const { return hwnd_; }
  void Enable(bool enabled) {
    // UpdateApplyButton calls this on each page notice; without the early return an unchanged
    // button would be repainted each time.
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // A press under way is forgotten, so the button-up that follows is not taken for a click.
    if (!enabled_) pressed_ = false;
    kiv::ui::InvalidateWithoutCounting(hwnd_, nullptr, TRUE);
  }

  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps{};
        // BeginPaint clears the invalid area even when it returns null, so a failed paint is not
        // retried until something invalidates the button again.
        if (HDC hdc = BeginPaint(hwnd, &ps)) {
          RECT client{};
          GetClientRect(hwnd, &client);
          // The looks are flags and combine: the OK button held down with the focus is drawn with
          // pressed, focused and default together.
          unsigned look = kButtonNormal;
          if (pressed_) look |= kButtonPressed;
          if (focused_) look |= kButtonFocused;
          if (!enabled_) look |= kButtonDisabled;
          if (default_) look |= kButtonDefault;
          DrawPushButton(hdc, client, text_, look);
          EndPaint(hwnd, &ps);
        }
        return 0;
      }
      case WM_ERASEBKGND:
        // Nonzero makes BeginPaint report fErase as FALSE: the paint itself draws the background.
        return 1;
      case WM_LBUTTONDOWN:
        // A disabled button swallows the press and does not take the focus.
        if (!enabled_) return 0;
        pressed_ = true;
        SetFocus(hwnd);
        kiv::ui::InvalidateWithoutCounting(hwnd, nullptr, TRUE);
        return 0;
      case WM_LBUTTONUP: {
        // A release counts only if the press began on this button.
        if (!pressed_) return 0;
        pressed_ = false;
        kiv::ui::InvalidateWithoutCounting(hwnd, nullptr, TRUE);
        // The client rectangle starts at 0,0 and the coordinate macros yield signed values, so a
        // release at x = -3 falls outside and cancels the click.
        RECT client{};
        GetClientRect(hwnd, &client);
        // The click may close the frame and destroy this window; nothing
        // here touches it afterwards.
        if (enabled_ && Contains(client, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)))
          frame_->OnButtonClicked(which_);
        return 0;
      }
      // Keys act on the way down and never set pressed_. Escape works on a disabled button too,
      // since only the first test looks at enabled_.
      case WM_KEYDOWN:
        // Enter and the space bar press the focused button.
        if (enabled_ && (wParam == VK_RETURN || wParam == VK_SPACE)) frame_->OnButtonClicked(which_);
        else if (wParam == VK_ESCAPE) frame_->OnButtonClicked(FrameButton::Cancel);
        return 0;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        focused_ = msg == WM_SETFOCUS;
        kiv::ui::InvalidateWithoutCounting(hwnd, nullptr, TRUE);
        return 0;
      default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
  }

 private:
  CPropertyFrame* frame_;
  FrameButton which_;
  std::u16string text_;
  bool default_;
  // True at the start, so it is the first UpdateApplyButton in Build that disables Apply when no
  // page is dirty.
  bool enabled_ = true;
  bool pressed_ = false;
  bool focused_ = false;
  HWND hwnd_ = nullptr;
};

// ---- opening and closing ---------------------------------------------------------------
HRESULT CPropertyFrame::Open(const PropertyFrameParams& params, std::unique_ptr<CPropertyFrame>* frame) {
  if (!frame) return E_POINTER;
  // The result is emptied first, so the caller holds null after any failure.
  frame->reset();
  try {
    // If Build fails halfway, f's destructor runs Close on whatever was built, so Build can return
    // at any step without cleaning up.
    std::unique_ptr<CPropertyFrame> f(new CPropertyFrame());
    KIV_RETURN_IF_FAILED(f->Build(params));
    *frame = std::move(f);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The order matters: pages first, because Layout needs their captions and sizes; then the window
// and buttons, placed by Layout; then activation, which needs a parent window.
HRESULT CPropertyFrame::Build(const PropertyFrameParams& params) {
  for (IUnknown* o : params.objects) {
    if (!o) return E_POINTER;
    objects_.emplace_back(o);
  }
  owner_ = params.owner;
  // A caption "Font" becomes "Font Properties"; an empty one leaves just "Properties".
  caption_ = params.caption.empty() ? u"Properties" : params.caption + u" Properties";
  // SetObjects takes an array it could write to, while params is const, so the pointers are copied
  // into a local array.
  std::vector<IUnknown*> objects(params.objects);

  for (const CLSID& clsid : params.pages) {
    Page p;
    p.clsid = clsid;
    KIV_RETURN_IF_FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                          p.page.put_void()));
    // Guards against a class that reports success but hands back no page.
    if (!p.page) return E_NOINTERFACE;
    p.site = ComPtr<PageSite>(new PageSite(this), false);
    // The page joins the list before it is given its site or objects, so that if a later step
    // fails, Close finds it and takes them back.
    pages_.push_back(p);
    Page& page = pages_.back();
    KIV_RETURN_IF_FAILED(page.page->SetPageSite(page.site.get()));
    KIV_RETURN_IF_FAILED(page.page->SetObjects(ULONG(objects.size()), objects.empty() ? nullptr : objects.data()));
    PROPPAGEINFO info{};
    // The size field must be filled in before the call; it tells the page which layout of the
    // structure the caller expects.
    info.cb = sizeof(info);
    KIV_RETURN_IF_FAILED(page.page->GetPageInfo(&info));
    // The title is copied before it is freed. The three strings belong to the caller after
    // GetPageInfo, and CoTaskMemFree accepts null for those a page leaves out.
    if (info.pszTitle) page.caption = info.pszTitle;
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    // A width of 10000 becomes 4096 and a negative one 0, which Layout treats as no size given.
    page.size = SIZE{std::clamp<LONG>(info.cx, 0, kMaxPageSide), std::clamp<LONG>(info.cy, 0, kMaxPageSide)};
  }

  Layout();
  hwnd_ = CreateTopLevelWindow(window_size_.cx, window_size_.cy);
  if (!hwnd_) return E_OUTOFMEMORY;
  SetWindowHandler(hwnd_, this);
  // page_area_.bottom + kBodyPadding is body_.bottom, so the buttons stand one margin below the
  // body, in the space Layout reserved in window_size_.
  const LONG y = page_area_.bottom + kBodyPadding + kMargin;
  // Counted back from the right: three widths and two gaps bring the last button's right edge
  // exactly to body_.right.
  LONG x = body_.right - 3 * kButtonWidth - 2 * kButtonGap;
  const std::pair<FrameButton, const char16_t*> buttons[] = {
      {FrameButton::Ok, u"OK"}, {FrameButton::Cancel, u"Cancel"}, {FrameButton::Apply, u"Apply"}};
  for (const auto& [which, text] : buttons) {
    auto& b = buttons_[int(which)];
    b = std::make_unique<ButtonWindow>(this, which, text, which == FrameButton::Ok);
    if (!b->Create(hwnd_, RECT{x, y, x + kButtonWidth, y + kButtonHeight})) return E_OUTOFMEMORY;
    x += kButtonWidth + kButtonGap;
  }

  // Every page lives in the page area from now until the frame closes; only
  // the chosen one is shown.
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    // Activate does not return the page's window, so the frame's children are listed before and
    // compared after. If a page adds several, the last one found is kept.
    std::vector<HWND> before;
    for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) before.push_back(c);
    KIV_RETURN_IF_FAILED(pages_[i].page->Activate(hwnd_, &page_area_, TRUE));
    for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (std::find(before.begin(), before.end(), c) == before.end()) pages_[i].window = c;
    pages_[i].page->Show(i == 0 ? SW_SHOW : SW_HIDE);
  }
  active_ = pages_.empty() ? -1 : 0;
  // Set only now, so that a notice sent by a page while it is being set up finds UpdateApplyButton
  // returning at once.
  open_ = true;
  apply_enabled_ = true;  // so that the first update settles the button
  UpdateApplyButton();
  return S_OK;
}

// Works from the pages' sizes and captions alone and creates no window, so it can run before the
// frame's window exists and decide its size.
void CPropertyFrame::Layout() {
  SIZE page{0, 0};
  for (const Page& p : pages_) {
    // Width and height are taken separately: pages of 300×100 and 200×150 share an area of
    // 300×150.
    page.cx = std::max(page.cx, p.size.cx);
    page.cy = std::max(page.cy, p.size.cy);
  }
  // One missing side discards the other as well: 300×0 gives the full default of 375×179.
  if (page.cx == 0 || page.cy == 0) page = kDefaultPageSize;

  // The tabs' widths come from their captions.
  HDC measure = CreateCompatibleDC(nullptr);
  std::vector<LONG> widths;
  LONG tabs_width = 4;  // room for the chosen tab to stand out at either end
  for (const Page& p : pages_) {
    // Without a measuring context the text counts as 0 wide, and the tab still gets its padding or
    // 40 pixels, whichever is more.
    widths.push_back(std::max<LONG>(40, (measure ? TextWidth(measure, p.caption, false) : 0) + 2 * kTabPadding));
    tabs_width += widths.back();
  }
  const LONG caption_width = (measure ? TextWidth(measure, caption_, true) : 0) + 40;
  if (measure) DeleteDC(measure);

  // The widest of four needs wins: padded page, tab row, button row and caption. The body can
  // therefore be wider than the page area, which stays at its left.
  const LONG content = std::max({page.cx + 2 * kBodyPadding, tabs_width,
                                 LONG(3 * kButtonWidth + 2 * kButtonGap), caption_width});
  const LONG width = 2 * kEdge + 2 * kMargin + content;
  caption_bar_ = RECT{kEdge, kEdge, width - kEdge, kEdge + kCaptionHeight};
  // The box is 16 pixels wide and 2 inside the bar: a bar ending at 300 gives 282..298.
  close_box_ = RECT{caption_bar_.right - 18, caption_bar_.top + 2, caption_bar_.right - 2,
                    caption_bar_.bottom - 2};
  const LONG tab_top = caption_bar_.bottom + kMargin;
  const LONG left = kEdge + kMargin;
  body_.left = left;
  body_.right = left + content;
  // With no pages there is no tab row, and the body moves up into its place.
  body_.top = pages_.empty() ? tab_top : tab_top + kTabHeight;
  page_area_ = RECT{body_.left + kBodyPadding, body_.top + kBodyPadding,
                    body_.left + kBodyPadding + page.cx, body_.top + kBodyPadding + page.cy};
  body_.bottom = page_area_.bottom + kBodyPadding;
  tabs_.clear();
  // Half of the 4 spare pixels go before the first tab. With left = 10 and widths 60 and 80, the
  // tabs are 12..72 and 72..152; the second, when chosen, reaches 154, which is left plus
  // tabs_width.
  LONG x = left + 2;
  for (LONG w : widths) {
    // The top is 2 below tab_top, so the chosen tab, drawn 2 higher, just reaches the row's top.
    // tabs_ keeps the order of pages_, and Paint uses one index for both.
    tabs_.push_back(RECT{x, tab_top + 2, x + w, body_.top});
    x += w;
  }
  window_size_ = SIZE{width, body_.bottom + kMargin + kButtonHeight + kMargin + kEdge};
}

void CPropertyFrame::Close() {
  // A second call does nothing. The flag drops before the pages are touched, so whatever they call
  // back during the teardown finds the frame closed.
  if (!open_) return;
  open_ = false;
  active_ = -1;
  for (Page& p : pages_) {
    // A frame that failed while opening may hold pages never activated;
    // deactivating those is harmless.
    if (!p.page) continue;
    // The page gives up its window first, then the objects, then the site, while the frame's
    // window, its parent, still exists.
    p.page->Deactivate();
    p.page->SetObjects(0, nullptr);
    p.page->SetPageSite(nullptr);
    if (p.site) p.site->Detach();
  }
  pages_.clear();
  // The buttons' windows are children of this one and go with it.
  if (hwnd_) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  objects_.clear();
  if (on_close_) {
    // The handler runs from a copy because it may replace on_close_ or delete the frame. For the
    // same reason no member is touched after it.
    const std::function<void()> handler = on_close_;
    handler();
  }
}

CPropertyFrame::~CPropertyFrame() {
  // Destroying a frame does not report a close. If it was closed before, the second pass finds no
  // pages and a null hwnd_, and has nothing to do.
  on_close_ = nullptr;
  open_ = true;  // a frame that failed to open tears down what it built
  Close();
}

// ---- pages and tabs ------------------------------------------------------------------------
IPropertyPage* CPropertyFrame::GetPage(int index) const {
  // The pointer is borrowed: no reference is added for the caller, and Close drops the frame's
  // own.
  if (!open_ || index < 0 || index >= GetPageCount()) return nullptr;
  return pages_[std::size_t(index)].page.get();
}

CLSID CPropertyFrame::GetPageClassID(int index) const {
  if (index < 0 || index >= GetPageCount()) return CLSID{};
  return pages_[std::size_t(index)].clsid;
}

HWND CPropertyFrame::GetPageWindow(int index) const {
  if (!open_ || index < 0 || index >= GetPageCount()) return nullptr;
  HWND w = pages_[std::size_t(index)].window;
  // The window belongs to the page, which may have destroyed it on its own, so the stored handle
  // is checked before it is given out.
  return IsWindow(w) ? w : nullptr;
}

std::u16string CPropertyFrame::GetPageCaption(int index) const {
  if (index < 0 || index >= GetPageCount()) return {};
  return pages_[std::size_t(index)].caption;
}

BOOL CPropertyFrame::SetActivePage(int index) {
  if (!open_ || index < 0 || index >= GetPageCount()) return FALSE;
  if (index == active_) return TRUE;
  if (active_ >= 0) {
    // The focus does not stay on a page that is hidden: the frame takes it,
    // as its tabs would.
    HWND old = pages_[std::size_t(active_)].window;
    // The search climbs from the focused window through its parents, so a focused control nested
    // deep in the page is found too.
    for (HWND f = GetFocus(); f; f = GetParent(f))
      if (f == old) {
        SetFocus(hwnd_);
        break;
      }
    pages_[std::size_t(active_)].page->Show(SW_HIDE);
  }
  // Updated before the new page is shown, so that code run by Show already sees the new index.
  active_ = index;
  pages_[std::size_t(index)].page->Show(SW_SHOW);
  // This only marks the windows; the drawing happens in the next painting pass.
  InvalidateAll();
  return TRUE;
}

RECT CPropertyFrame::GetTabRect(int index) const {
  // Paint may pass -1 when no page is active. The empty rectangle it gets contains no point.
  if (index < 0 || std::size_t(index) >= tabs_.size()) return RECT{0, 0, 0, 0};
  // For example {12, 30, 72, 50} becomes {10, 28, 74, 51} when chosen.
  RECT r = tabs_[std::size_t(index)];
  // The chosen tab stands 2 pixels higher and wider, over the body's edge.
  if (index == active_) r = RECT{r.left - 2, r.top - 2, r.right + 2, r.bottom + 1};
  return r;
}

HWND CPropertyFrame::GetButton(FrameButton which) const {
  const auto& b = buttons_[int(which)];
  // The button objects outlive Close but their windows do not, hence the test of open_.
  return open_ && b ? b->hwnd() : nullptr;
}

// ---- apply, OK, Cancel -------------------------------------------------------------------
HRESULT CPropertyFrame::Apply(int* failed_index) {
  // Applies the dirty pages in order and stops at the first that fails. Pages before it stay
  // applied; nothing is rolled back.
  if (failed_index) *failed_index = -1;
  if (!open_) return E_UNEXPECTED;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    IPropertyPage* page = pages_[i].page.get();
    // S_FALSE, meaning clean, is also a success code, so the comparison is with S_OK and not
    // through SUCCEEDED. A page that answers with an error is skipped as well.
    if (page->IsPageDirty() != S_OK) continue;
    const HRESULT hr = page->Apply();
    if (FAILED(hr)) {
      // The failing page is brought to the front so the user sees where the problem is.
      SetActivePage(int(i));
      if (failed_index) *failed_index = int(i);
      UpdateApplyButton();
      return hr;
    }
  }
  UpdateApplyButton();
  return S_OK;
}

HRESULT CPropertyFrame::OK(int* failed_index) {
  // On failure the frame stays open on the failing page. After Close the frame may have been
  // deleted by its close handler, so only the local hr is used.
  const HRESULT hr = Apply(failed_index);
  if (SUCCEEDED(hr)) Close();
  return hr;
}

// Edits not yet applied are dropped. The close handler is called just as after OK and is not told
// which of the two it was.
void CPropertyFrame::Cancel() { Close(); }

// The results are not needed here: a failed Apply has already shown its page.
void CPropertyFrame::OnButtonClicked(FrameButton which) {
  switch (which) {
    case FrameButton::Ok:
      OK();
      break;
    case FrameButton::Cancel:
      Cancel();
      break;
    case FrameButton::Apply:
      Apply();
      break;
  }
}

void CPropertyFrame::OnPageStatus(DWORD flags) {
  // Only the validate flag is counted, but any notice leads to a fresh look at the pages.
  if (flags & PROPPAGESTATUS_VALIDATE) ++validate_notices_;
  UpdateApplyButton();
}

// Asks the pages themselves instead of relying on the notice's flags: one clean page must not
// disable Apply while another is still dirty.
void CPropertyFrame::UpdateApplyButton() {
  if (!open_) return;
  bool dirty = false;
  for (const Page& p : pages_)
    if (p.page && p.page->IsPageDirty() == S_OK) dirty = true;
  apply_enabled_ = dirty;
  if (const auto& b = buttons_[int(FrameButton::Apply)]) b->Enable(dirty);
}

// ---- painting and the mouse ------------------------------------------------------------------
void CPropertyFrame::InvalidateAll() {
  if (hwnd_) InvalidateTree(hwnd_);
}

// Unlike InvalidateAll, this also paints before it returns.
void CPropertyFrame::Redraw() {
  if (!hwnd_) return;
  InvalidateAll();
  PaintPendingWindows(hwnd_);
}

const PixelBuffer* CPropertyFrame::GetSurface() const { return hwnd_ ? GetWindowSurface(hwnd_) : nullptr; }

void CPropertyFrame::Paint(HDC hdc) {
  // Draws the whole frame whatever part is invalid; the context from BeginPaint clips the drawing
  // to the invalid area.
  const RECT client{0, 0, window_size_.cx, window_size_.cy};
  kiv::ui::FillSolid(hdc, client, kFace);
  DrawWindowEdge(hdc, client);
  DrawCaptionBar(hdc, caption_bar_, caption_, close_box_, close_pressed_);
  // Later drawing covers earlier: the other tabs first, then the body, then the chosen tab, which
  // overlaps both its neighbours and the body's top edge.
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    if (int(i) != active_) DrawTab(hdc, tabs_[i], pages_[i].caption, false);
  const RECT chosen = GetTabRect(active_);
  DrawTabBody(hdc, body_, active_ >= 0 ? &chosen : nullptr);
  if (active_ >= 0) DrawTab(hdc, chosen, pages_[std::size_t(active_)].caption, true);
  if (pages_.empty()) {
    DrawCentredText(hdc, page_area_,
                    objects_.size() > 1 ? u"The selected objects have no property pages in common."
                                        : u"There are no property pages to show.",
                    kText);
  }
}

LRESULT CPropertyFrame::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      // Marking the children works within one pass: PaintPendingWindows sends the frame its
      // WM_PAINT first and checks each child only when its turn comes. The frame itself is left
      // out of the marking, or it would be invalid again after each paint.
      PAINTSTRUCT ps{};
      if (HDC hdc = BeginPaint(hwnd, &ps)) {
        Paint(hdc);
        EndPaint(hwnd, &ps);
      }
      // The frame's paint covers its children; they paint again after it.
      for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) InvalidateTree(c);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN: {
      const LONG x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      if (Contains(close_box_, x, y)) {
        // As with the buttons, the press only arms the box; the release inside it closes the
        // frame.
        close_pressed_ = true;
        kiv::ui::InvalidateWithoutCounting(hwnd, &caption_bar_, TRUE);
        return 0;
      }
      // The chosen tab overlaps its neighbours: it is hit first.
      if (active_ >= 0 && Contains(GetTabRect(active_), x, y)) return 0;
      for (int i = 0; i < GetPageCount(); ++i)
        if (Contains(GetTabRect(i), x, y)) {
          SetActivePage(i);
          break;
        }
      return 0;
    }
    case WM_KEYDOWN:
      // The frame's own keys: Enter is OK, Escape is Cancel.
      if (wParam == VK_RETURN) OK();
      else if (wParam == VK_ESCAPE) Cancel();
      return 0;
    case WM_LBUTTONUP: {
      if (!close_pressed_) return 0;
      // Cleared and repainted before Cancel, which may destroy the window and the frame; after it
      // there is only the return.
      close_pressed_ = false;
      kiv::ui::InvalidateWithoutCounting(hwnd, &caption_bar_, TRUE);
      if (Contains(close_box_, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))) Cancel();
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// ---- OleCreatePropertyFrame ------------------------------------------------------------------
void SetPropertyFrameHandler(PropertyFrameHandler handler) { Handler() = std::move(handler); }

// The position, the locale and the reserved arguments are ignored.
HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT, UINT, LPCOLESTR lpszCaption, ULONG cObjects,
                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID, DWORD,
                               void*) {
  // A null array is accepted as long as its count is zero.
  if ((cObjects && !ppUnk) || (cPages && !pPageClsID)) return E_POINTER;
  // A copy, so that a handler may replace itself while it runs.
  PropertyFrameHandler handler = Handler();
  // Checked before any page is created, so without a handler no page object comes into being.
  if (!handler) return E_NOTIMPL;
  std::unique_ptr<CPropertyFrame> frame;
  try {
    PropertyFrameParams params;
    params.owner = hwndOwner;
    if (lpszCaption) params.caption = lpszCaption;
    params.objects.assign(ppUnk, ppUnk + cObjects);
    params.pages.assign(pPageClsID, pPageClsID + cPages);
    KIV_RETURN_IF_FAILED(CPropertyFrame::Open(params, &frame));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Ownership passes to the handler, and its result becomes the result of the call. If it doesn't
  // keep the frame, the frame is torn down here.
  return handler(std::move(frame));
}

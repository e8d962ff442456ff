// The property frame against small pages of its own: what each page is
// told and in which order, tabs and their mouse clicks, Apply driven by the
// pages' notices, a failing apply, OK, Cancel and the close box, a page that
// cannot be made, the empty frame, its pixels, and the pages a selection
// shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/selection.h"
#include "platform/ui/propframe.h"

namespace {

// Drives property frames through real class registration and checks them by what the pages report.
// The fixture registers three factories; opening a frame creates pages through them, and pages and
// factories append their calls to one shared journal. A test drains the journal before the step it
// examines and compares what has gathered afterwards, so order is checked as well as content. The
// fixture also hands out the live page behind a class, to make it dirty or failing, while the
// stack objects' reference counts show what a frame holds. The final test exercises the page site
// alone, without a frame.
constexpr CLSID kPageA = MakeGuid("{5F3A0001-0000-4000-8000-00000000F001}");
constexpr CLSID kPageB = MakeGuid("{5F3A0002-0000-4000-8000-00000000F002}");
constexpr CLSID kPageC = MakeGuid("{5F3A0003-0000-4000-8000-00000000F003}");
constexpr CLSID kNotRegistered = MakeGuid("{5F3A00FF-0000-4000-8000-00000000F0FF}");

// One static list shared by pages and factories, so entries from different objects keep their
// relative order. It outlives a single test, so it has to be emptied between them.
std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}

// A page whose window is a plain fill of its colour while shown; it can be
// made dirty (telling its site) and made to fail its apply.
class TestPage final : public IPropertyPage, public WindowHandler {
 public:
  TestPage(std::string name, COLORREF color, SIZE size) : name_(std::move(name)), color_(color), size_(size) {}

  // Both accepted interfaces yield the same IPropertyPage pointer, and success adds a reference
  // the caller must release. A refusal nulls the output.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPage) {
      *ppv = static_cast<IPropertyPage*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ no longer exists once the page has deleted
    // itself. The journal entry is likewise written before the delete, while name_ is still alive.
    const ULONG n = --refs_;
    if (n == 0) {
      Journal().push_back(name_ + " released");
      delete this;
    }
    return n;
  }

  HRESULT SetPageSite(IPropertyPageSite* site) override {
    Journal().push_back(name_ + (site ? " site" : " site none"));
    // The new site gains its reference before the old one loses its own, so setting the same site
    // twice cannot drop it to zero in between. A null site only detaches the old one.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  // Creates the window but leaves shown_ alone, so a freshly activated page paints nothing until
  // Show is called with a non-zero command. The rectangle is copied into area_ for the tests to
  // compare.
  HRESULT Activate(HWND parent, const RECT* r, BOOL) override {
    Journal().push_back(name_ + " activate");
    area_ = *r;
    hwnd_ = CreateChildWindow(parent, *r, this);
    return hwnd_ ? S_OK : E_FAIL;
  }
  HRESULT Deactivate() override {
    Journal().push_back(name_ + " deactivate");
    if (hwnd_) DestroyWindow(hwnd_);
    // With the handle cleared, a later Show does not invalidate a destroyed window and a second
    // Deactivate destroys nothing.
    hwnd_ = nullptr;
    return S_OK;
  }
  // The title is allocated with CoTaskMemAlloc because, by COM convention, the caller frees it.
  // The extra element holds the terminator: "Alpha" takes 5 + 1 characters. Widening name_ char by
  // char is enough for the ASCII names used here. Only the title and the size are filled in.
  HRESULT GetPageInfo(PROPPAGEINFO* info) override {
    const std::u16string title(name_.begin(), name_.end());
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc((title.size() + 1) * sizeof(OLECHAR)));
    std::copy(title.begin(), title.end(), info->pszTitle);
    info->pszTitle[title.size()] = 0;
    info->cx = size_.cx;
    info->cy = size_.cy;
    return S_OK;
  }
  // Only the count is recorded; the pointers are neither stored nor referenced. An object's
  // reference count in these tests therefore reflects the frame and not the pages. A count of 0
  // marks the objects being taken away.
  HRESULT SetObjects(ULONG count, IUnknown**) override {
    Journal().push_back(name_ + " objects " + std::to_string(count));
    return S_OK;
  }
  HRESULT Show(UINT cmd) override {
    // Visibility is a flag that painting consults, not the window's own show state: SW_HIDE is 0
    // and hides, other commands show. The invalidation makes the change reach the next paint.
    shown_ = cmd != 0;
    if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
    return S_OK;
  }
  HRESULT Move(const RECT*) override { return S_OK; }
  HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
  // The attempt is journalled before the failure check, so a failing page still leaves an "apply"
  // entry. On failure dirty_ stays set and no notice is sent, which leaves the page due for
  // another attempt.
  HRESULT Apply() override {
    Journal().push_back(name_ + " apply");
    if (fail_) return E_FAIL;
    // Cleared before the notice, so a site that answers by asking IsPageDirty already gets
    // S_FALSE.
    dirty_ = false;
    if (site_) site_->OnStatusChange(PROPPAGESTATUS_CLEAN);
    return S_OK;
  }
  HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
    PAINTSTRUCT ps{};
    // BeginPaint and EndPaint run for a hidden page too, since they validate the update region;
    // only the fill is skipped, leaving whatever lies beneath.
    if (HDC hdc = BeginPaint(hwnd, &ps)) {
      if (shown_) {
        RECT client{};
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(color_);
        FillRect(hdc, &client, brush);
        DeleteObject(brush);
      }
      EndPaint(hwnd, &ps);
    }
    return 0;
  }

  // Simulates a user's edit. The flag is set before the site hears of it, so a query from inside
  // the notice sees the page as dirty.
  void MakeDirty() {
    dirty_ = true;
    if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
  }
  bool shown() const { return shown_; }
  bool fail_ = false;
  RECT area_{};

 private:
  // Private, so a page can only end through Release. It gives back the site's reference if the
  // page was never detached with a null site.
  ~TestPage() {
    if (site_) site_->Release();
  }
  std::string name_;
  COLORREF color_;
  SIZE size_;
  ULONG refs_ = 1;
  IPropertyPageSite* site_ = nullptr;
  HWND hwnd_ = nullptr;
  bool shown_ = false;
  bool dirty_ = false;
};

// Makes the test pages by class; the last page of each class stays reachable.
class PageFactory final : public IClassFactory {
 public:
  PageFactory(std::string name, COLORREF color, SIZE size) : name_(std::move(name)), color_(color), size_(size) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    Journal().push_back(name_ + " created");
    // The page starts with one reference, a successful QueryInterface makes it two, and the
    // Release leaves one, which belongs to the caller. If the interface is refused, that same
    // Release deletes the page.
    last = new TestPage(name_, color_, size_);
    const HRESULT hr = last->QueryInterface(riid, ppv);
    last->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  // Not an owning pointer: it may be used only while someone else, normally the open frame, keeps
  // the page alive. It is null until the first page is made.
  TestPage* last = nullptr;

 private:
  std::string name_;
  COLORREF color_;
  SIZE size_;
  ULONG refs_ = 1;
};

// An object with a page list, as a control hands it out.
class Selectable final : public ISpecifyPropertyPages {
 public:
  explicit Selectable(std::vector<CLSID> pages) : pages_(std::move(pages)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISpecifyPropertyPages) {
      *ppv = static_cast<ISpecifyPropertyPages*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  HRESULT GetPages(CAUUID* out) override {
    out->cElems = ULONG(pages_.size());
    // An empty list still asks for room for one GUID, so the allocation size is never zero; cElems
    // alone tells how many entries count. The caller owns the block under the usual COM rule.
    out->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * std::max<std::size_t>(1, pages_.size())));
    std::copy(pages_.begin(), pages_.end(), out->pElems);
    return S_OK;
  }
  ULONG refs() const { return refs_; }

 private:
  std::vector<CLSID> pages_;
  ULONG refs_ = 1;
};

// Swapping with a fresh vector returns the entries and empties the journal in one step, so the
// next call sees only what happened since. Calling it and dropping the result serves as a reset.
std::vector<std::string> Take() {
  std::vector<std::string> j;
  j.swap(Journal());
  return j;
}

LPARAM CentreOf(const RECT& r) { return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// Sends press and release to the same window at the same point, given in that window's client
// coordinates.
void Click(HWND hwnd, LPARAM at) {
  SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessage(hwnd, WM_LBUTTONUP, 0, at);
}

// The button is a window of its own, so its client rectangle starts at (0, 0) and the centre is
// relative to the button, not the frame.
void ClickButton(CPropertyFrame& frame, FrameButton which) {
  HWND b = frame.GetButton(which);
  RECT r{};
  GetClientRect(b, &r);
  Click(b, CentreOf(r));
}

// Pixels are stored row by row: in a surface 300 wide, (6, 6) is element 6 * 300 + 6 = 1806. The
// mask drops the top byte so that only the colour is compared. There is no range check, so the
// point must lie on the surface.
std::uint32_t PixelAt(const CPropertyFrame& frame, LONG x, LONG y) {
  const PixelBuffer* s = frame.GetSurface();
  return s->pixels[std::size_t(y) * std::size_t(s->width) + std::size_t(x)] & 0xFFFFFF;
}

class PropertyFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops entries an earlier test may have left in the static journal.
    Take();
    Register(kPageA, "Alpha", 0x000000FF, SIZE{200, 100});
    Register(kPageB, "Beta", 0x0000FF00, SIZE{240, 90});
    // With a size of 0 by 0 this page cannot influence the common page area, yet it must still be
    // given the full one.
    Register(kPageC, "Gamma", 0x00FF0000, SIZE{0, 0});
  }
  void TearDown() override {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    // Test bodies install handlers that capture their locals by reference. Those locals are gone
    // by now, so the handler must not outlive the test.
    SetPropertyFrameHandler({});
    SetFocus(nullptr);
  }
  void Register(const CLSID& clsid, std::string name, COLORREF color, SIZE size) {
    auto* f = new PageFactory(std::move(name), color, size);
    factories_.emplace_back(clsid, f);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    // The registration holds its own reference, so dropping the creating one leaves the class
    // table as owner. The raw pointer in factories_ stays usable until TearDown revokes the
    // cookie.
    f->Release();
    cookies_.push_back(cookie);
  }
  TestPage* Last(const CLSID& clsid) {
    for (const auto& [c, f] : factories_)
      if (c == clsid) return f->last;
    return nullptr;
  }
  std::unique_ptr<CPropertyFrame> Open(std::vector<CLSID> pages, std::vector<IUnknown*> objects) {
    PropertyFrameParams p;
    p.caption = u"Thing";
    p.objects = std::move(objects);
    p.pages = std::move(pages);
    std::unique_ptr<CPropertyFrame> frame;
    // A failed open is recorded without ending the test, and the returned pointer may then be
    // null; tests that need to stop there assert on it themselves.
    EXPECT_EQ(CPropertyFrame::Open(p, &frame), S_OK);
    return frame;
  }

  // Its own page list is empty, which does not matter where the pages are passed explicitly; it is
  // there as an object whose reference count can be watched.
  Selectable object_{{}};
  std::vector<std::pair<CLSID, PageFactory*>> factories_;
  std::vector<DWORD> cookies_;
};

TEST_F(PropertyFrameTest, OpeningMakesEveryPageGivesItSiteAndObjectsAndShowsTheFirst) {
  // Declared before the frame, so it is destroyed after it: the frame still has to release its
  // reference to this object.
  Selectable second{{}};
  auto frame = Open({kPageA, kPageB, kPageC}, {&object_, &second});
  ASSERT_TRUE(frame && frame->IsOpen());
  // Each page is created, sited and given its objects before the next is made, but activation
  // waits for the last one. The shared area depends on the sizes of all the pages, so it is not
  // known earlier.
  EXPECT_EQ(Take(), (std::vector<std::string>{"Alpha created", "Alpha site", "Alpha objects 2",
                                              "Beta created", "Beta site", "Beta objects 2",
                                              "Gamma created", "Gamma site", "Gamma objects 2",
                                              "Alpha activate", "Beta activate", "Gamma activate"}));
  EXPECT_EQ(frame->GetCaption(), u"Thing Properties");
  ASSERT_EQ(frame->GetPageCount(), 3);
  EXPECT_EQ(frame->GetPageCaption(1), u"Beta");
  EXPECT_EQ(frame->GetPageClassID(2), kPageC);
  EXPECT_EQ(frame->GetActiveIndex(), 0);
  EXPECT_TRUE(Last(kPageA)->shown());
  EXPECT_FALSE(Last(kPageB)->shown());
  EXPECT_FALSE(Last(kPageC)->shown());
  EXPECT_FALSE(frame->IsApplyEnabled());
  // Every page gets the same area, as large as the largest page.
  const RECT a = Last(kPageA)->area_, c = Last(kPageC)->area_;
  // The maximum is taken for each dimension separately: the width 240 comes from Beta (240 x 90)
  // and the height 100 from Alpha (200 x 100), so the area matches neither page exactly.
  EXPECT_EQ(a.right - a.left, 240);
  EXPECT_EQ(a.bottom - a.top, 100);
  EXPECT_EQ(std::vector<LONG>({a.left, a.top, a.right, a.bottom}), std::vector<LONG>({c.left, c.top, c.right, c.bottom}));
  // The frame holds the objects while it is open.
  EXPECT_EQ(object_.refs(), 2u);
}

TEST_F(PropertyFrameTest, ClosingDeactivatesAndReleasesEveryPageAndTheObjects) {
  auto frame = Open({kPageA, kPageB}, {&object_});
  int closed = 0;
  frame->SetCloseHandler([&] { ++closed; });
  Take();
  // Fetched while the frame is open, so that the destruction of this very window can be checked
  // afterwards.
  HWND hwnd = frame->GetSafeHwnd();
  frame->Cancel();
  // Every page is deactivated, stripped of its objects and detached from its site before the first
  // one is released.
  EXPECT_EQ(Take(), (std::vector<std::string>{"Alpha deactivate", "Alpha objects 0", "Alpha site none",
                                              "Beta deactivate", "Beta objects 0", "Beta site none",
                                              "Alpha released", "Beta released"}));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(frame->IsOpen());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(frame->GetPage(0), nullptr);
  EXPECT_EQ(frame->Apply(), E_UNEXPECTED);
  EXPECT_EQ(object_.refs(), 1u);
  frame.reset();
  // Destroying a frame that is already closed must not run the page teardown a second time.
  EXPECT_TRUE(Take().empty());
}

TEST_F(PropertyFrameTest, ATabClickShowsItsPageAndHidesTheOther) {
  auto frame = Open({kPageA, kPageB, kPageC}, {&object_});
  ASSERT_NE(frame->GetPageWindow(0), nullptr);
  // The focus is placed inside the page about to be hidden, so that the test can see it being
  // moved out.
  SetFocus(frame->GetPageWindow(0));
  Click(frame->GetSafeHwnd(), CentreOf(frame->GetTabRect(2)));
  EXPECT_EQ(frame->GetActiveIndex(), 2);
  EXPECT_FALSE(Last(kPageA)->shown());
  EXPECT_TRUE(Last(kPageC)->shown());
  // The focus left the hidden page for the frame.
  EXPECT_EQ(GetFocus(), frame->GetSafeHwnd());
  // A click beside the tabs changes nothing.
  Click(frame->GetSafeHwnd(), MAKELPARAM(1, 1));
  EXPECT_EQ(frame->GetActiveIndex(), 2);
  // Valid indices here are 0 to 2. A refused index leaves the current page in place.
  EXPECT_FALSE(frame->SetActivePage(3));
  EXPECT_FALSE(frame->SetActivePage(-1));
  EXPECT_TRUE(frame->SetActivePage(1));
  EXPECT_TRUE(Last(kPageB)->shown());
  EXPECT_FALSE(Last(kPageC)->shown());
}

TEST_F(PropertyFrameTest, ApplyFollowsThePagesNoticesAndAppliesOnlyDirtyPagesInTabOrder) {
  auto frame = Open({kPageA, kPageB, kPageC}, {&object_});
  Last(kPageC)->MakeDirty();  // edits pending on a hidden tab
  EXPECT_TRUE(frame->IsApplyEnabled());
  Last(kPageA)->MakeDirty();
  Take();
  ClickButton(*frame, FrameButton::Apply);
  // Gamma became dirty first, yet Alpha is applied first: tab order decides, not the order of the
  // notices. Beta is clean and is not asked to apply.
  EXPECT_EQ(Take(), (std::vector<std::string>{"Alpha apply", "Gamma apply"}));
  EXPECT_FALSE(frame->IsApplyEnabled());
  EXPECT_TRUE(frame->IsOpen());
  // A disabled Apply button does nothing when clicked.
  ClickButton(*frame, FrameButton::Apply);
  EXPECT_TRUE(Take().empty());
}

// Alpha applies and becomes clean, Beta fails at index 1, and Gamma is not tried. The frame stays
// open on Beta with Apply enabled. The second OK therefore starts at Beta, since Alpha has nothing
// left to apply, and the failed index goes back to -1.
TEST_F(PropertyFrameTest, AFailingPageStopsTheApplyAndIsShown) {
  auto frame = Open({kPageA, kPageB, kPageC}, {&object_});
  for (const CLSID& c : {kPageA, kPageB, kPageC}) Last(c)->MakeDirty();
  Last(kPageB)->fail_ = true;
  Take();
  int failed = -1;
  EXPECT_EQ(frame->OK(&failed), E_FAIL);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Alpha apply", "Beta apply"}));
  EXPECT_TRUE(frame->IsOpen());
  EXPECT_EQ(frame->GetActiveIndex(), 1);
  EXPECT_TRUE(frame->IsApplyEnabled());
  // Corrected, OK applies what is left and closes.
  Last(kPageB)->fail_ = false;
  EXPECT_EQ(frame->OK(&failed), S_OK);
  EXPECT_EQ(failed, -1);
  const std::vector<std::string> j = Take();
  ASSERT_GE(j.size(), 2u);
  // Only the first two entries are compared, because a successful OK also closes the frame and the
  // teardown entries follow.
  EXPECT_EQ(std::vector<std::string>(j.begin(), j.begin() + 2), (std::vector<std::string>{"Beta apply", "Gamma apply"}));
  EXPECT_FALSE(frame->IsOpen());
}

TEST_F(PropertyFrameTest, OkCancelAndTheCloseBoxAreClickable) {
  // Three ways to close a frame with a pending edit: 0 is OK, which applies it once; 1 is Cancel
  // and 2 the close box, which both discard it. Each must call the close handler exactly once.
  for (int which = 0; which < 3; ++which) {
    auto frame = Open({kPageA}, {&object_});
    Last(kPageA)->MakeDirty();
    int closed = 0;
    frame->SetCloseHandler([&] { ++closed; });
    Take();
    if (which == 0) ClickButton(*frame, FrameButton::Ok);
    if (which == 1) ClickButton(*frame, FrameButton::Cancel);
    if (which == 2) {
      // The close box is the caption bar's right end.
      const PixelBuffer* s = frame->GetSurface();
      // Measured from the surface's right edge, so the point follows the frame's width: a width of
      // 300 gives (286, 13).
      Click(frame->GetSafeHwnd(), MAKELPARAM(s->width - 4 - 10, 4 + 9));
    }
    const std::vector<std::string> j = Take();
    EXPECT_EQ(closed, 1) << which;
    EXPECT_EQ(std::count(j.begin(), j.end(), "Alpha apply"), which == 0 ? 1 : 0) << which;
    EXPECT_FALSE(frame->IsOpen());
  }
}

TEST_F(PropertyFrameTest, APageThatCannotBeMadeFailsTheFrameAndReleasesTheOthers) {
  PropertyFrameParams p;
  p.objects = {&object_};
  // The unregistered class sits in the middle on purpose: the page before it has to be released
  // again, and the one after it must never be created.
  p.pages = {kPageA, kNotRegistered, kPageB};
  std::unique_ptr<CPropertyFrame> frame;
  EXPECT_EQ(CPropertyFrame::Open(p, &frame), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(frame, nullptr);
  const std::vector<std::string> j = Take();
  EXPECT_NE(std::find(j.begin(), j.end(), "Alpha released"), j.end());
  EXPECT_EQ(std::find(j.begin(), j.end(), "Beta created"), j.end());
  EXPECT_EQ(object_.refs(), 1u);
}

TEST_F(PropertyFrameTest, AnEmptyFrameSaysSoAndCanBeClosed) {
  Selectable second{{}};
  auto frame = Open({}, {&object_, &second});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->GetPageCount(), 0);
  EXPECT_EQ(frame->GetActiveIndex(), -1);
  std::vector<std::string> log;
  SetGlobalDrawingLog([&](const std::string& line) { log.push_back(line); });
  frame->Redraw();
  // The logging callback refers to the local vector, so it is removed before that vector goes
  // away.
  SetGlobalDrawingLog({});
  const bool said = std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find("no property pages in common") != std::string::npos;
  });
  EXPECT_TRUE(said);
  // With no pages there is nothing to apply, which counts as success, so OK can go on to close the
  // frame.
  EXPECT_EQ(frame->Apply(), S_OK);
  EXPECT_EQ(frame->OK(), S_OK);
  EXPECT_FALSE(frame->IsOpen());
}

TEST_F(PropertyFrameTest, DrawnTheShownPageFillsThePageAreaUnderTheCaptionAndTabs) {
  auto frame = Open({kPageA, kPageB}, {&object_});
  frame->Redraw();
  const RECT area = Last(kPageA)->area_;
  const LONG cx = (area.left + area.right) / 2, cy = (area.top + area.bottom) / 2;
  // PixelBuffer holds 0x00RRGGBB: COLORREF 0x000000FF (red) is 0xFF0000.
  EXPECT_EQ(PixelAt(*frame, cx, cy), 0xFF0000u);
  EXPECT_EQ(PixelAt(*frame, 6, 6), 0x000080u);              // the caption's left end
  EXPECT_EQ(PixelAt(*frame, area.left - 2, cy), 0xC0C0C0u);  // the body around the page
  frame->SetActivePage(1);
  frame->Redraw();
  // Green reads the same in both byte orders, so unlike Alpha's red this value needs no swapping.
  EXPECT_EQ(PixelAt(*frame, cx, cy), 0x00FF00u);
  // The page's area outside the shown page stays the face colour.
  const RECT tab0 = frame->GetTabRect(0), tab1 = frame->GetTabRect(1);
  EXPECT_LT(tab0.top, area.top);
  EXPECT_LT(tab1.top, tab0.top);  // the chosen tab stands higher
}

TEST_F(PropertyFrameTest, OleCreatePropertyFrameHandsTheFrameToTheHostsHandler) {
  IUnknown* objects[1] = {&object_};
  const CLSID pages[2] = {kPageA, kPageB};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 2, pages, 0, 0, nullptr), E_NOTIMPL);
  EXPECT_TRUE(Take().empty());  // without a host nothing is made
  std::unique_ptr<CPropertyFrame> kept;
  // Ownership moves into the handler. Keeping the frame in a local is what leaves it open after
  // the call returns; its result is passed on as the call's result.
  SetPropertyFrameHandler([&](std::unique_ptr<CPropertyFrame> f) {
    kept = std::move(f);
    return S_OK;
  });
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 2, pages, 0, 0, nullptr), S_OK);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetPageCount(), 2);
  EXPECT_EQ(kept->GetCaption(), u"x Properties");
  // A null page array with a count of 2 is refused, and so are null arrays with counts of zero,
  // even though a handler is installed.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 2, nullptr, 0, 0, nullptr), E_POINTER);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, nullptr, 0, nullptr, 0, 0, nullptr), E_POINTER);
  kept.reset();
}

// Each case pairs the objects' page lists with the expected result. The first list gives the
// order, so {C, A} with {A, B, C} yields {C, A}. Repeats collapse: {A, A, B} with {B, A} yields
// {A, B}. One empty list empties the result, and a selection of no objects succeeds with no pages.
TEST_F(PropertyFrameTest, ASelectionSharesThePagesEveryObjectListsInTheFirstObjectsOrder) {
  struct Case {
    std::vector<std::vector<CLSID>> lists;
    std::vector<CLSID> common;
  };
  const Case cases[] = {
      {{{kPageA, kPageB, kPageC}}, {kPageA, kPageB, kPageC}},
      {{{kPageA, kPageB, kPageC}, {kPageC, kPageA}}, {kPageA, kPageC}},
      {{{kPageC, kPageA}, {kPageA, kPageB, kPageC}}, {kPageC, kPageA}},
      {{{kPageA, kPageA, kPageB}, {kPageB, kPageA}}, {kPageA, kPageB}},
      {{{kPageA}, {kPageB}}, {}},
      {{{kPageA}, {}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // Holding the objects through pointers keeps their addresses stable while this vector grows,
    // so the entries in raw stay valid.
    std::vector<std::unique_ptr<Selectable>> objects;
    std::vector<IUnknown*> raw;
    for (const auto& l : c.lists) {
      objects.push_back(std::make_unique<Selectable>(l));
      raw.push_back(objects.back().get());
    }
    // Starts with an unrelated entry, so the cases expecting an empty result prove that the output
    // is replaced and not appended to.
    std::vector<CLSID> common{kNotRegistered};
    EXPECT_EQ(GetCommonPropertyPages(ULONG(raw.size()), raw.data(), &common), S_OK);
    EXPECT_EQ(common, c.common);
  }
  EXPECT_EQ(GetCommonPropertyPages(1, nullptr, nullptr), E_POINTER);
}

TEST_F(PropertyFrameTest, TheFrameOnASelectionWithoutCommonPagesOpensEmpty) {
  Selectable a{{kPageA}}, b{{kPageB}};
  IUnknown* objects[2] = {&a, &b};
  std::unique_ptr<CPropertyFrame> kept;
  SetPropertyFrameHandler([&](std::unique_ptr<CPropertyFrame> f) {
    kept = std::move(f);
    return S_OK;
  });
  // The two page lists have nothing in common, which is not an error: the host still receives a
  // frame, with no pages but with both objects.
  EXPECT_EQ(OleCreatePropertyFrameOnSelection(nullptr, nullptr, 2, objects), S_OK);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetPageCount(), 0);
  EXPECT_EQ(kept->GetObjects().size(), 2u);
  EXPECT_EQ(kept->GetCaption(), u"Properties");
  kept.reset();
}

}  // namespace

// The site a holder builds on: the holder hears the notices; the rest is
// answered alike for every holder, and the last Release deletes it.
TEST(PropertyPageSite, AnswersForEveryHolderAndPassesNoticesToItsOwn) {
  struct Recording final : CPropertyPageSite {
    HRESULT OnStatusChange(DWORD flags) override {
      // Flags accumulate, so the later comparison shows that no other bit has arrived in any
      // notice so far.
      heard |= flags;
      return S_OK;
    }
    // Reports the deletion through a variable outside the object, which can still be read
    // afterwards. The pointer must be set before the last Release, since it is followed without a
    // check.
    ~Recording() override { *gone = true; }
    DWORD heard = 0;
    bool* gone = nullptr;
  };
  bool gone = false;
  auto* site = new Recording;
  site->gone = &gone;

  IPropertyPageSite* asked = nullptr;
  EXPECT_EQ(site->QueryInterface(IID_IPropertyPageSite, reinterpret_cast<void**>(&asked)), S_OK);
  EXPECT_EQ(asked, site);
  // Preset to a non-null value so that the check below proves a refused query clears it; container
  // is prepared the same way further down.
  void* other = site;
  EXPECT_EQ(site->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  EXPECT_EQ(asked->OnStatusChange(PROPPAGESTATUS_DIRTY), S_OK);
  EXPECT_EQ(site->heard, DWORD(PROPPAGESTATUS_DIRTY));
  LCID locale = 0;
  EXPECT_EQ(site->GetLocaleID(&locale), S_OK);
  EXPECT_EQ(locale, LCID(0x0409));
  EXPECT_EQ(site->GetLocaleID(nullptr), E_POINTER);
  IUnknown* container = site;
  EXPECT_EQ(site->GetPageContainer(&container), E_NOTIMPL);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(site->TranslateAccelerator(nullptr), S_FALSE);

  // The count stands at 2: one from creation and one from the successful query, while the refused
  // query added none. The first Release leaves 1 and the object alive; the second reaches 0 and
  // deletes it.
  EXPECT_EQ(asked->Release(), 1u);
  EXPECT_FALSE(gone);
  EXPECT_EQ(site->Release(), 0u);
  EXPECT_TRUE(gone);
}

// The property frame: the platform's window that shows a set of property
// pages for a set of objects, one tab per page, with OK, Cancel and Apply.
// It is a top-level window of its own (its own frame buffer), so a host can
// draw it, stream it and drive it with mouse messages like any window.
//
// Nothing here blocks: OleCreatePropertyFrame opens the frame and hands it to
// the handler the host installed, which keeps it until it closes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kivcontrol/platform/com/interfaces.h>
#include <kivcontrol/platform/ui/ui.h>

class CPropertyFrame;

// A property page's site for whoever holds a page (the frame gives one to
// each of its pages; a host may hold a page of its own): it answers in US
// English, has no page container and leaves every key to the page; what a
// page's status notice means is the holder's, so OnStatusChange is left to
// the subclass. It starts with the one reference its creator holds and
// deletes itself when the last one goes.
class KIV_PLATFORM_API CPropertyPageSite : public IPropertyPageSite {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetLocaleID(LCID* locale) override;
  HRESULT GetPageContainer(IUnknown** container) override;
  HRESULT TranslateAccelerator(MSG* msg) override;

 protected:
  CPropertyPageSite() = default;
  virtual ~CPropertyPageSite() = default;

 private:
  ULONG refs_ = 1;
};

// What a frame is opened with: the objects every page edits and the page
// classes, one tab each, in order.
struct PropertyFrameParams {
  HWND owner = nullptr;
  std::u16string caption;  // the objects' name; the caption bar adds " Properties"
  std::vector<IUnknown*> objects;
  std::vector<CLSID> pages;
};

// The frame's buttons.
enum class FrameButton { Ok, Cancel, Apply };

class KIV_PLATFORM_API CPropertyFrame final : private WindowHandler {
 public:
  // Creates every page from its class, gives it its site and the objects,
  // asks its caption and size and activates it in the frame's page area;
  // the first page is shown, the others hidden. A page that cannot be made
  // fails the whole frame (everything made so far is released). No pages
  // gives an empty frame that says so.
  static HRESULT Open(const PropertyFrameParams& params, std::unique_ptr<CPropertyFrame>* frame);
  // Closes the frame as Cancel does, if it is still open.
  ~CPropertyFrame();
  CPropertyFrame(const CPropertyFrame&) = delete;
  CPropertyFrame& operator=(const CPropertyFrame&) = delete;

  HWND GetSafeHwnd() const { return hwnd_; }
  BOOL IsOpen() const { return open_; }
  // The caption bar's text.
  const std::u16string& GetCaption() const { return caption_; }
  const std::vector<ComPtr<IUnknown>>& GetObjects() const { return objects_; }

  int GetPageCount() const { return int(pages_.size()); }
  // Null outside 0 .. count − 1, and after the frame closed.
  IPropertyPage* GetPage(int index) const;
  CLSID GetPageClassID(int index) const;
  std::u16string GetPageCaption(int index) const;
  // The window the page made in the frame when it was activated (its
  // dialog); null when it made none.
  HWND GetPageWindow(int index) const;
  // The page shown; −1 in an empty or closed frame.
  int GetActiveIndex() const { return open_ ? active_ : -1; }
  // Shows page index and hides the one shown before, as a click on its tab.
  BOOL SetActivePage(int index);
  // Where the tab of page index lies (frame coordinates); empty outside.
  RECT GetTabRect(int index) const;
  HWND GetButton(FrameButton which) const;
  // Apply is enabled while any page reports changes to apply.
  BOOL IsApplyEnabled() const { return apply_enabled_; }
  // How many times a page told its site that it may be applied now; whether
  // that leads to an apply is the host's decision.
  int GetValidateNotices() const { return validate_notices_; }

  // The Apply button: every page with changes applies, in tab order. At the
  // first that fails its tab is shown, *failed_index (if given) is set to it
  // and its result returned; the pages after it are not applied.
  HRESULT Apply(int* failed_index = nullptr);
  // The OK button: applies as Apply does and closes the frame when every
  // page applied.
  HRESULT OK(int* failed_index = nullptr);
  // The Cancel button (and the caption's close box): closes without applying.
  void Cancel();
  // Runs once the frame has closed (OK or Cancel, by a call or a click). The
  // frame object stays valid; its owner deletes it later, never from inside
  // this handler.
  void SetCloseHandler(std::function<void()> handler) { on_close_ = std::move(handler); }

  // Invalidates the whole frame with every page and paints it now; the
  // pixels are then in GetSurface().
  void Redraw();
  const PixelBuffer* GetSurface() const;

 private:
  class PageSite;
  class ButtonWindow;
  struct Page {
    ComPtr<IPropertyPage> page;
    ComPtr<PageSite> site;
    CLSID clsid{};
    std::u16string caption;
    SIZE size{0, 0};
    HWND window = nullptr;
  };

  CPropertyFrame() = default;
  HRESULT Build(const PropertyFrameParams& params);
  void Layout();
  void Close();
  void OnPageStatus(DWORD flags);
  void UpdateApplyButton();
  void OnButtonClicked(FrameButton which);
  void InvalidateAll();
  void Paint(HDC hdc);
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  std::u16string caption_;
  std::vector<ComPtr<IUnknown>> objects_;
  std::vector<Page> pages_;
  int active_ = -1;
  bool open_ = false;
  bool apply_enabled_ = false;
  bool close_pressed_ = false;
  int validate_notices_ = 0;
  std::function<void()> on_close_;

  // Geometry, in frame coordinates.
  SIZE window_size_{0, 0};
  RECT caption_bar_{};
  RECT close_box_{};
  std::vector<RECT> tabs_;
  RECT body_{};
  RECT page_area_{};
  std::unique_ptr<ButtonWindow> buttons_[3];
};

// Receives every frame that OleCreatePropertyFrame opens; the frame is the
// handler's to keep. Its result is OleCreatePropertyFrame's.
using PropertyFrameHandler = std::function<HRESULT(std::unique_ptr<CPropertyFrame> frame)>;

// Installs the handler (an empty one removes it). Without one there is no
// one to run a frame, and OleCreatePropertyFrame answers E_NOTIMPL.
KIV_PLATFORM_API void SetPropertyFrameHandler(PropertyFrameHandler handler);

// Opens the property frame on the objects with the given pages (x, y, the
// locale and the reserved arguments are accepted and unused: the frame is a
// window of its own).
KIV_PLATFORM_API HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y,
                                                LPCOLESTR lpszCaption, ULONG cObjects,
                                                IUnknown** ppUnk, ULONG cPages,
                                                const CLSID* pPageClsID, LCID lcid,
                                                DWORD dwReserved, void* pvReserved);

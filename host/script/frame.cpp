// Design time: a control's pages, the properties verb and the property
// frame on one control or a selection.
#include "host/script/host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "host/design/design.h"
#include "container/persist.h"
#include "container/text.h"
#include "host/script/words.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/fileio.h"
#include "platform/com/typelib.h"
#include "platform/ui/selection.h"
#include "platform/ui/dialog.h"
#include "platform/ui/propframe.h"

namespace kivhost {
namespace {

// Drives property pages at design time, for one control or several together. A request to open a
// frame goes out through COM, and the frame comes back through OnFrameOpened, the handler that the
// Host constructor registers. It is then held in frame_, where the later frame commands reach it
// through OpenFrame. Commands that may close the frame end with DropFrameIfClosed, which clears
// the state tied to it, so a new one can be opened.
std::string Guid(const GUID& g) { return ToUtf8(GuidToString(g)); }

}  // namespace

// ---- design time ---------------------------------------------------------------------------
void Host::CmdPages(const Words& w) {
  Control& c = Find(w[1]);
  ComPtr<ISpecifyPropertyPages> spp;
  // Starts out empty, so the loop and the free below have defined values to work on.
  CAUUID pages{0, nullptr};
  HRESULT hr = c.holder.unknown()->QueryInterface(IID_ISpecifyPropertyPages, spp.put_void());
  if (SUCCEEDED(hr)) hr = spp->GetPages(&pages);
  if (FAILED(hr)) return PrintFailed(c.name + " pages failed " + Hr(hr));
  for (ULONG i = 0; i < pages.cElems && pages.pElems; ++i) Print("page " + Guid(pages.pElems[i]));
  // By the COM contract the caller owns the array that GetPages allocated.
  CoTaskMemFree(pages.pElems);
}

void Host::CmdVerb(const Words& w) {
  Control& c = Find(w[1]);
  if (ToUtf8(w[2]) != "properties") Fault("the only verb is properties, not \"" + ToUtf8(w[2]) + "\"");
  RefuseSecondFrame();
  RECT pos = c.rect;
  const HRESULT hr = c.holder.ole()->DoVerb(OLEIVERB_PROPERTIES, nullptr, c.holder.site(), 0, top_, &pos);
  if (FAILED(hr)) PrintFailed(c.name + " verb failed " + Hr(hr));
}

// ---- the property frame ----------------------------------------------------------------------
void Host::RefuseSecondFrame() {
  // Tests that a frame is held, not that it is still open, so a path that closes one must call
  // DropFrameIfClosed before the next can open.
  if (frame_) Fault("a property frame is open already (frame ok or frame cancel closes it)");
  if (page_) Fault("a page is open: page close first");
}

void Host::DropFrameIfClosed() {
  if (!frame_ || frame_->IsOpen()) return;
  // The page goes first, as it may be a view of a page inside the frame that is destroyed below.
  PageClose();
  // The handler writes to frame_prompts_, so it is removed together with the frame. Prompts not
  // yet taken are lost here.
  SetPromptHandler({});
  frame_prompts_.clear();
  frame_.reset();
}

// Takes ownership of the frame. For controls a and b it prints "frame a,b" followed by the class
// ID of each page they share.
HRESULT Host::OnFrameOpened(std::unique_ptr<CPropertyFrame> frame) {
  if (!frame) return E_POINTER;
  std::string names;
  for (const ComPtr<IUnknown>& o : frame->GetObjects()) {
    if (!names.empty()) names += ',';
    names += NameOf(o.get());
  }
  if (names.empty()) names = "?";
  std::string line = "frame " + names;
  for (int i = 0; i < frame->GetPageCount(); ++i) line += " " + Guid(frame->GetPageClassID(i));
  Print(line);
  if (frame->GetPageCount() == 0)
    Print(frame->GetObjects().size() > 1 ? "  no pages in common" : "  no pages");
  frame_ = std::move(frame);
  SetPromptHandler([this](HWND, const std::u16string& text) { frame_prompts_.push_back(text); });
  return S_OK;
}

// The reference is good only until DropFrameIfClosed destroys the frame, so callers use it before
// that call.
CPropertyFrame& Host::OpenFrame() {
  if (!frame_ || !frame_->IsOpen()) Fault("no property frame is open (verb NAME properties or frame open opens one)");
  return *frame_;
}

void Host::CmdFrame(const Words& w) {
  const std::string sub = ToUtf8(w[1]);
  if (sub == "open") {
    Need(w, 3, 1u << 20, "frame open NAME [NAME ...]");
    RefuseSecondFrame();
    std::vector<IUnknown*> objects;
    // The pointers are borrowed from the holders. An unknown name faults here, before a frame is
    // asked for, while a refusal by COM below is only a failed line.
    for (std::size_t i = 2; i < w.size(); ++i) objects.push_back(Find(w[i]).holder.unknown());
    const HRESULT hr = OleCreatePropertyFrameOnSelection(top_, nullptr, ULONG(objects.size()), objects.data());
    if (FAILED(hr)) PrintFailed("frame open failed " + Hr(hr));
    return;
  }
  if (sub == "tab") {
    Need(w, 3, 3, "frame tab N");
    CPropertyFrame& f = OpenFrame();
    // Checked first because the range 1 to 0 would admit no N at all.
    if (f.GetPageCount() == 0) Fault("the frame has no tabs");
    const int n = int(Integer(w[2], 1, f.GetPageCount(), "N"));
    // As a click on the tab.
    const RECT r = f.GetTabRect(n - 1);
    // The middle of the tab: edges at 10 and 70 give x = 40. N counts from 1, the frame's tabs
    // from 0.
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessage(f.GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessage(f.GetSafeHwnd(), WM_LBUTTONUP, 0, at);
    DropFrameIfClosed();
    return;
  }
  if (sub == "apply" || sub == "ok") {
    Need(w, 2, 2, sub == "ok" ? "frame ok" : "frame apply");
    CPropertyFrame& f = OpenFrame();
    int failed = -1;
    // Drops older prompts, so that those printed below belong to this attempt.
    frame_prompts_.clear();
    const HRESULT hr = sub == "ok" ? f.OK(&failed) : f.Apply(&failed);
    if (SUCCEEDED(hr)) {
      Print("frame apply ok");
    } else {
      // The frame counts pages from 0 and the script from 1, so page index 0 prints as 1, and an
      // untouched -1 prints as 0.
      PrintFailed("frame apply failed " + std::to_string(failed + 1));
      PrintPromptsAndFocus(frame_prompts_, f.GetPageWindow(failed));
    }
    DropFrameIfClosed();
    return;
  }
  if (sub == "cancel") {
    Need(w, 2, 2, "frame cancel");
    OpenFrame().Cancel();
    DropFrameIfClosed();
    return;
  }
  if (sub == "draw") {
    Need(w, 3, 3, "frame draw FILE.png");
    CPropertyFrame& f = OpenFrame();
    f.Redraw();
    const PixelBuffer& fb = *f.GetSurface();
    WritePngOrFault(ToUtf8(w[2]), fb, RECT{0, 0, fb.width, fb.height});
    return;
  }
  Fault("unknown frame command \"" + sub + "\" (open, tab, apply, ok, cancel or draw)");
}

HRESULT Host::OpenPropertyFrame(const std::vector<std::string>& names) {
  // PropertyFrame() first drops a frame that has closed, so only one still open refuses the call.
  if (PropertyFrame() || page_) return E_ACCESSDENIED;
  std::vector<Control*> chosen;
  // All names are resolved before anything opens, so one unknown name leaves the host as it was.
  for (const std::string& n : names) {
    Control* c = FindControl(n);
    if (!c) return DISP_E_UNKNOWNNAME;
    chosen.push_back(c);
  }
  if (chosen.empty()) return E_INVALIDARG;
  HRESULT hr = S_OK;
  // A single control opens its own frame through its verb; several share one made for the
  // selection.
  if (chosen.size() == 1) {
    RECT pos = chosen[0]->rect;
    hr = chosen[0]->holder.ole()->DoVerb(OLEIVERB_PROPERTIES, nullptr, chosen[0]->holder.site(), 0, Window(), &pos);
    if (FAILED(hr)) PrintFailed(chosen[0]->name + " verb failed " + Hr(hr));
  } else {
    std::vector<IUnknown*> objects;
    for (Control* c : chosen) objects.push_back(c->holder.unknown());
    hr = OleCreatePropertyFrameOnSelection(Window(), nullptr, ULONG(objects.size()), objects.data());
    if (FAILED(hr)) PrintFailed("frame open failed " + Hr(hr));
  }
  return hr;
}

CPropertyFrame* Host::PropertyFrame() {
  DropFrameIfClosed();
  return frame_.get();
}

std::vector<std::u16string> Host::TakeFramePrompts() {
  std::vector<std::u16string> prompts;
  // The swap empties the member, so each prompt is handed out once.
  prompts.swap(frame_prompts_);
  return prompts;
}

}  // namespace kivhost

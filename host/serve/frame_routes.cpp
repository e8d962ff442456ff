// The property frame in the browser: its requests and its stream.
#include "host/serve/frame_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "container/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/propframe.h"

namespace kivhost::serve {
namespace {

using Json = nlohmann::json;
using http::Request;
using http::Response;

// What the browsers were last shown of the frame (user-interface thread).
class FrameView {
 public:
  // Both pointers are borrowed and must outlive the view. The fields have no lock, so the methods
  // have to run on the user-interface thread, where the routes send them with OnUi.
  FrameView(Runtime* host, EventHub* hub) : host_(host), hub_(hub) {}

  // A frame just opened: drawn whole, and announced.
  void Opened() {
    if (CPropertyFrame* f = host_->PropertyFrame()) f->Redraw();
    // Forgetting the last picture makes Update announce this frame even if its pixels equal those
    // of the one before.
    shown_.clear();
    open_ = false;
    Update();
  }

  // Paints what the frame has pending; a change of its pixels, or its
  // closing, is announced.
  void Update() {
    // A prompt is shown before the frame it belongs to, as a message box
    // comes up over its dialog.
    for (const std::u16string& text : host_->TakeFramePrompts())
      hub_->Publish("prompt", Json{{"text", ToUtf8(text)}}.dump(-1, ' ', false, Json::error_handler_t::replace));
    CPropertyFrame* f = host_->PropertyFrame();
    if (!f) {
      // Announced on the change from open to closed, so further calls with no frame stay silent.
      if (open_) hub_->Publish("frame", Json{{"target", "frame"}, {"open", false}}.dump());
      open_ = false;
      shown_.clear();
      return;
    }
    PaintPendingWindows(f->GetSafeHwnd());
    GdiFlush();  // its pixels are read directly below
    const PixelBuffer* fb = f->GetSurface();
    // Without a surface nothing is recorded, and a later call can still announce the frame.
    if (!fb) return;
    // Unchanged pixels publish nothing, so Update may be called as often as needed, also from a
    // plain GET.
    if (open_ && fb->pixels == shown_) return;
    open_ = true;
    shown_ = fb->pixels;
    // The number is not reset when a frame closes or another opens, so a browser can't take a new
    // frame's picture for an old one.
    ++frame_;
    hub_->Publish("frame", Json{{"target", "frame"}, {"open", true}, {"frame", frame_}}.dump());
  }

  // Describes the frame as it stands without painting or announcing; "frame" is the number Update
  // last gave out, so a caller that wants both current calls Update first.
  Json State() {
    CPropertyFrame* f = host_->PropertyFrame();
    if (!f) return Json{{"open", false}};
    // The order is left, top, right, bottom: edges, not a width and height.
    auto rect = [](const RECT& r) { return Json::array({r.left, r.top, r.right, r.bottom}); };
    Json tabs = Json::array();
    for (int i = 0; i < f->GetPageCount(); ++i)
      tabs.push_back(Json{{"caption", ToUtf8(f->GetPageCaption(i))}, {"rect", rect(f->GetTabRect(i))}});
    Json buttons = Json::object();
    const std::pair<const char*, FrameButton> kinds[] = {
        {"ok", FrameButton::Ok}, {"cancel", FrameButton::Cancel}, {"apply", FrameButton::Apply}};
    for (const auto& [key, which] : kinds) {
      RECT r{};
      // A button that doesn't exist is left out of the object, so a reader has to test for its
      // key.
      if (HWND b = f->GetButton(which); b && GetWindowRect(b, &r)) buttons[key] = rect(r);
    }
    // The active page's items: id, kind and where they are.
    Json items = Json::array();
    if (HWND dialog = f->GetPageWindow(f->GetActiveIndex()))
      for (HWND item : GetDialogItems(dialog)) {
        RECT r{};
        // Hidden items are skipped, as their rectangles would invite clicks on something not
        // shown.
        if (!IsWindowVisible(item) || !GetWindowRect(item, &r)) continue;
        items.push_back(Json{{"id", GetDlgCtrlID(item)}, {"kind", DialogItemKindName(item)}, {"rect", rect(r)}});
      }
    const PixelBuffer* fb = f->GetSurface();
    // Where the tabs, items and buttons are lets a program click them as a person would.
    return Json{{"open", true},
                {"caption", ToUtf8(f->GetCaption())},
                {"tabs", tabs},
                {"items", items},
                {"buttons", buttons},
                {"active", f->GetActiveIndex()},
                {"apply", bool(f->IsApplyEnabled())},
                {"size", {fb ? fb->width : 0, fb ? fb->height : 0}},
                {"frame", frame_}};
  }

  std::uint64_t frame() const { return frame_; }

 private:
  Runtime* host_;
  EventHub* hub_;
  std::vector<std::uint32_t> shown_;
  bool open_ = false;
  std::uint64_t frame_ = 0;
};

// Invalid UTF-8 in a caption would make a strict dump throw; with replace it becomes a substitute
// character and the answer still goes out.
void SendJson(Response& res, int status, const Json& j) {
  res.status = status;
  res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

}  // namespace

void AddFrameRoutes(Server* server, Runtime* host, EventHub* hub) {
  using M = Server::Method;
  // The handlers hold the view by shared_ptr, so it lives as long as they do and they share one
  // picture and one frame counter. server and host are captured as plain pointers and must outlive
  // the handlers.
  auto view = std::make_shared<FrameView>(host, hub);

  server->AddInputTarget("frame", Server::InputTarget{
      [host] {
        CPropertyFrame* f = host->PropertyFrame();
        return f ? f->GetSafeHwnd() : HWND(nullptr);
      },
      [view] { view->Update(); }});

  server->Route(M::Post, "/api/frame", [server, host, view](const Request& req, Response& res) {
    // With exceptions off, a malformed body gives a discarded value, which fails is_object and
    // ends in the 400 below.
    Json body = Json::parse(req.body, nullptr, false);
    std::vector<std::string> names;
    bool listed = body.is_object() && body.contains("names") && body["names"].is_array();
    if (listed)
      for (const Json& n : body["names"]) {
        // One entry that is not a string refuses the whole request instead of opening the frame on
        // part of the selection.
        if (!n.is_string()) listed = false;
        else names.push_back(n.get<std::string>());
      }
    if (!listed || names.empty())
      return Server::Error(res, 400, "the body needs \"names\": the controls to edit", E_INVALIDARG);
    HRESULT hr = S_OK;
    Json state;
    // Opening, announcing and describing happen in one turn on the user-interface thread, so the
    // state belongs to the frame just opened. The lambda fills locals by reference; they are read
    // only once OnUi has returned true.
    if (!server->OnUi(res, [&] {
          hr = host->OpenPropertyFrame(names);
          if (SUCCEEDED(hr)) view->Opened();
          state = view->State();
        }))
      return;
    // The two codes with a status of their own are tested before FAILED, which would match them as
    // well and answer 422.
    if (hr == E_ACCESSDENIED)
      return Server::Error(res, 409, "a property frame is open already: OK or Cancel closes it", hr);
    if (hr == DISP_E_UNKNOWNNAME) return Server::Error(res, 404, "one of the names is no control", hr);
    if (FAILED(hr)) return Server::Error(res, 422, "the property frame cannot be opened", hr);
    // Opening can succeed and the frame still be gone by the time State looks, so success of hr
    // alone doesn't earn a 201.
    if (!state["open"].get<bool>())
      return Server::Error(res, 422, "the property frame closed at once", E_UNEXPECTED);
    SendJson(res, 201, state);
  });

  server->Route(M::Get, "/api/frame", [server, view](const Request&, Response& res) {
    Json state;
    if (!server->OnUi(res, [&] { state = view->State(); })) return;
    SendJson(res, 200, state);
  });

  // Cancel, as the frame's own button or close box.
  server->Route(M::Delete, "/api/frame", [server, host, view](const Request&, Response& res) {
    bool open = false;
    if (!server->OnUi(res, [&] {
          CPropertyFrame* f = host->PropertyFrame();
          // open records whether there was a frame before Cancel, which decides between 204 and
          // 404. Update follows in the same turn, so the browsers hear of the closing without
          // waiting for another request.
          if ((open = f != nullptr)) f->Cancel();
          view->Update();
        }))
      return;
    if (!open) return Server::Error(res, 404, "no property frame is open", E_UNEXPECTED);
    res.status = 204;
  });

  server->Route(M::Get, "/frame.png", [server, host, view](const Request&, Response& res) {
    std::string png, error;
    bool open = false, ok = false;
    std::uint64_t frame = 0;
    if (!server->OnUi(res, [&] {
          // Paints and numbers pending changes first, so the pixels encoded below and the number
          // in X-Kiv-Frame belong together. It may close the books on a frame that has gone, hence
          // PropertyFrame is asked again afterwards.
          view->Update();
          CPropertyFrame* f = host->PropertyFrame();
          if (!(open = f != nullptr)) return;
          frame = view->frame();
          const PixelBuffer* fb = f->GetSurface();
          // Encoded within the user-interface turn because the surface is read in place, not
          // copied.
          ok = fb && EncodePng(*fb, nullptr, &png, &error);
        }))
      return;
    if (!open) return Server::Error(res, 404, "no property frame is open", E_UNEXPECTED);
    if (!ok) return Server::Error(res, 500, "the frame cannot be encoded: " + error, E_FAIL);
    res.set_header("X-Kiv-Frame", std::to_string(frame));
    res.set_content(std::move(png), "image/png");
  });
}

}  // namespace kivhost::serve

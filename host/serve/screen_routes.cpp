// The screen's routes: the page and its assets, the window as PNG and the
// event stream.
#include "host/serve/server.h"

#include <limits>
#include <thread>

#include "host/serve/page_files.h"
#include "container/props.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/typelib.h"
#include "platform/ui/dialog.h"

#include "host/serve/route_json.h"

namespace kivhost::serve {

using http::Request;
using http::Response;

void Server::AddScreenRoutes() {
  // ---- the page ----
  // With users, a browser without a session gets the login page; with one,
  // the screen page carrying that session's token.
  Route(Method::Get, "/", [this](const Request& req, Response& res) {
    std::string token = token_;
    const PageFile* page = FindPageFile("index.html");
    if (access_.users) {
      const std::optional<access::Session> session = SessionOf(req, true);
      if (session) token = session->token;
      else page = FindPageFile("login.html");
    }
    std::string html(page->bytes);
    const std::string mark = "@KIV_TOKEN@";
    if (const std::size_t at = html.find(mark); at != std::string::npos) html.replace(at, mark.size(), token);
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob:; connect-src 'self'; "
                   "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    res.set_content(html, std::string(page->type));
  }, kMaxBody, Need::Public);
  Route(Method::Get, R"(/assets/([A-Za-z0-9_.-]+))", [](const Request& req, Response& res) {
    const PageFile* f = FindPageFile(req.matches[1].str());
    if (!f || f->name == "index.html" || f->name == "login.html")
      return Error(res, 404, "no such page file", E_INVALIDARG);
    res.set_content(std::string(f->bytes), std::string(f->type));
  }, kMaxBody, Need::Public);

  // ---- the screen ----
  // The key frame: the window as it is now, pending redraws painted first.
  // Only the painting runs on the user-interface thread; the picture is
  // encoded once per frame by whichever request comes first.
  Route(Method::Get, "/screen.png", [this](const Request&, Response& res) {
    std::uint64_t frame = 0;
    if (!OnUi(res, [&] { frame = loop_->PaintNow(); })) return;
    auto key = loop_->frames().Key(frame, std::chrono::seconds(5));
    if (!key) return Error(res, 503, "the screen cannot be encoded now", E_FAIL);
    res.set_header("X-Kiv-Frame", std::to_string(key->frame));
    res.set_content(key->bytes, "image/png");
  });
  // A delta: the frame N (/frames/N), or the one that follows frame M
  // (/frames/after/M), as changed rectangles. 404 when it is no longer
  // kept or never came: the browser then takes /screen.png.
  auto send_delta = [](Response& res, const std::shared_ptr<const EncodedFrame>& delta) {
    if (!delta) return Error(res, 404, "that frame is not kept: take /screen.png", E_INVALIDARG);
    res.set_header("X-Kiv-Frame", std::to_string(delta->frame));
    res.set_header("X-Kiv-Base", std::to_string(delta->base));
    res.set_content(delta->bytes, "application/octet-stream");
  };
  auto frame_number = [](const std::string& text, std::uint64_t* out) {
    std::int64_t n = 0;
    if (ParseInteger(text, IntegerRange{0, std::numeric_limits<std::int64_t>::max(), 0}, &n) != ParseStatus::Ok)
      return false;
    *out = std::uint64_t(n);
    return true;
  };
  Route(Method::Get, R"(/frames/([0-9]{1,19}))", [this, send_delta, frame_number](const Request& req, Response& res) {
    std::uint64_t n = 0;
    if (!frame_number(req.matches[1].str(), &n)) return Error(res, 400, "no frame number", E_INVALIDARG);
    send_delta(res, loop_->frames().Delta(n, std::chrono::seconds(1)));
  });
  Route(Method::Get, R"(/frames/after/([0-9]{1,19}))", [this, send_delta, frame_number](const Request& req, Response& res) {
    std::uint64_t n = 0;
    if (!frame_number(req.matches[1].str(), &n)) return Error(res, 400, "no frame number", E_INVALIDARG);
    send_delta(res, loop_->frames().After(n, std::chrono::seconds(1)));
  });
  Route(Method::Get, "/events", [this](const Request& req, Response& res) {
    // A stream lasts as long as its session: after a logout, an expiry or
    // the user's removal it sends nothing more.
    std::string session;
    if (access_.users)
      if (auto s = SessionOf(req)) session = s->id;
    auto client = hub_->Join();
    if (!client) return Error(res, 503, "too many event streams are open", E_UNEXPECTED);
    // The stream starts with the frame shown now, so a new page loads it.
    std::uint64_t frame = 0;
    if (!OnUi(res, [&] { frame = loop_->frame(); })) return hub_->Leave(client);
    res.set_header("Cache-Control", "no-store");
    std::string first = "retry: 1000\n\n" + EventHub::Format("frame", std::to_string(frame));
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client, first = std::move(first), session](std::size_t, http::DataSink& sink) mutable {
          if (!first.empty()) {
            const bool ok = sink.write(first.data(), first.size());
            first.clear();
            return ok;
          }
          std::string chunk;
          if (!client->Next(&chunk, std::chrono::seconds(15))) return false;
          if (!session.empty() && !LiveSession(session, false)) return false;
          if (chunk.empty()) chunk = ": keep-alive\n\n";
          return sink.write(chunk.data(), chunk.size());
        },
        [this, client](bool) { hub_->Leave(client); },
        // The page closed the stream: its slot is free at once.
        [this, client] {
          hub_->Leave(client);
          client->End();
        });
  });
}

}  // namespace kivhost::serve

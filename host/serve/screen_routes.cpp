// The screen's routes: the page and its assets, the window as PNG and the
// event stream.
#include "host/serve/server.h"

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
  Route(Method::Get, "/screen.png", [this](const Request&, Response& res) {
    std::string png, error;
    std::uint64_t frame = 0;
    bool ok = false;
    if (!OnUi(res, [&] {
          frame = loop_->PaintNow();
          const PixelBuffer* fb = GetWindowSurface(host_->Window());
          ok = fb && EncodePng(*fb, nullptr, &png, &error);
        }))
      return;
    if (!ok) return Error(res, 500, "the screen cannot be encoded: " + error, E_FAIL);
    res.set_header("X-Kiv-Frame", std::to_string(frame));
    res.set_content(std::move(png), "image/png");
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

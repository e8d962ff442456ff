// Design mode of kivhost serve: the designer's requests.
#include "host/design/design_routes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/design/design.h"
#include "container/text.h"
#include "platform/com/fileio.h"

namespace kivhost::serve {
namespace {

using Json = nlohmann::json;
using http::Request;
using http::Response;

// The request's JSON object, or null after answering 400.
std::optional<Json> Body(const Request& req, Response& res) {
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    Server::Error(res, 400, "the body is not a JSON object", E_INVALIDARG);
    return std::nullopt;
  }
  return j;
}

// A list of names from j[key]; false when it is not one.
bool Names(const Json& j, const char* key, std::vector<std::string>* out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return false;
  for (const Json& n : *it) {
    if (!n.is_string()) return false;
    out->push_back(n.get<std::string>());
  }
  return true;
}

// [l, t, r, b] of whole numbers from j["rect"].
bool Rect(const Json& j, RECT* out) {
  auto it = j.find("rect");
  if (it == j.end() || !it->is_array() || it->size() != 4) return false;
  LONG v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& n = (*it)[i];
    if (!n.is_number()) return false;
    const double d = n.get<double>();
    if (!(d >= -100000 && d <= 100000) || d != std::floor(d)) return false;
    v[i] = LONG(d);
  }
  *out = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

void Answer(Response& res, const DesignResult& r) {
  if (!r.ok()) return Server::Error(res, r.status, r.error, FAILED(r.hr) ? r.hr : E_INVALIDARG);
  res.status = r.status;
}

Json Classes() {
  Json list = Json::array();
  for (const std::u16string& c : Designer::Classes()) list.push_back(ToUtf8(c));
  return list;
}

// Each class's short name, by ProgID: what the page shows and names new
// controls after.
Json ShortNames() {
  Json names = Json::object();
  for (const std::u16string& c : Designer::Classes()) names[ToUtf8(c)] = Designer::ShortName(c);
  return names;
}

}  // namespace

bool CheckDesignFile(const std::string& path, std::string* error) {
  // A save writes where the chain of symbolic links ends: that is the file
  // to check.
  std::string why;
  const std::string target = WriteTargetOf(path, &why);
  if (target.empty()) {
    *error = "--design " + path + ": " + why;
    return false;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return true;
    *error = "--design " + path + " is not a regular file";
    return false;
  }
  if (errno != ENOENT) {
    *error = "--design " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "--design " + path + ": there is no folder " + dir;
    return false;
  }
  return true;
}

void AddDesignRoutes(Server* server, Runtime* host, Designer* designer, EventHub* hub,
                     const std::string& file) {
  using M = Server::Method;
  // Runs one designer operation on the user-interface thread and answers
  // with its outcome; a change is announced to every page.
  auto run = [server, hub](Response& res, const std::function<DesignResult()>& op) {
    DesignResult r;
    if (!server->OnUi(res, [&] { r = op(); })) return;
    Answer(res, r);
    if (r.ok()) hub->Publish("controls", "changed");
  };

  server->Route(M::Get, "/api/design", [server, host, designer](const Request&, Response& res) {
    Json j;
    if (!server->OnUi(res, [&] {
          Designer& d = *designer;
          j = Json{{"window", {host->width(), host->height()}},
                   {"selection", d.selection()},
                   {"undo", d.undo_depth()},
                   {"classes", Classes()},
                   {"names", ShortNames()},
                   {"frame", true}};
        }))
      return;
    res.status = 200;
    res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  });

  server->Route(M::Post, "/api/select", [designer, run](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    std::vector<std::string> names;
    if (!Names(*body, "names", &names))
      return Server::Error(res, 400, "the body needs \"names\": a list of control names", E_INVALIDARG);
    run(res, [&] { return designer->Select(names); });
  });

  server->Route(M::Put, R"(/api/controls/([^/]+)/rect)", [designer, run](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    const auto body = Body(req, res);
    if (!body) return;
    RECT r{};
    if (!Rect(*body, &r))
      return Server::Error(res, 400, "the body needs \"rect\": [l, t, r, b], whole numbers", E_INVALIDARG);
    run(res, [&] { return designer->SetRect(name, r); });
  });

  server->Route(M::Post, "/api/controls", [designer, run](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    RECT r{};
    auto name = body->find("name"), progid = body->find("progid");
    if (name == body->end() || !name->is_string() || progid == body->end() || !progid->is_string() ||
        !Rect(*body, &r))
      return Server::Error(res, 400, "the body needs \"name\", \"progid\" and \"rect\": [l, t, r, b]",
                           E_INVALIDARG);
    const std::string n = name->get<std::string>();
    const std::u16string p = ToUtf16(progid->get<std::string>());
    run(res, [&] { return designer->Add(n, p, r); });
  });

  server->Route(M::Delete, R"(/api/controls/([^/]+))", [designer, run](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    run(res, [&] { return designer->Remove(name); });
  });

  server->Route(M::Post, "/api/undo", [designer, run](const Request&, Response& res) {
    run(res, [&] { return designer->Undo(); });
  });

  // The only write the browser can cause: the file named on the command line.
  server->Route(M::Post, "/api/save", [server, host, designer, file](const Request&, Response& res) {
    DesignResult r;
    if (!server->OnUi(res, [&] {
          r = designer->Save(file);
          if (r.ok()) host->PrintLine("design saved");
          else host->PrintLine("design save failed: " + r.error);
        }))
      return;
    Answer(res, r);
  });
}

}  // namespace kivhost::serve

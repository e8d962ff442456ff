// The runtime's HTTP server: the safety checks every request passes, the
// routing, and the JSON helpers the routes share.
#include "host/serve/server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "container/props.h"
#include "host/serve/page_files.h"
#include "host/serve/route_json.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/typelib.h"
#include "platform/ui/dialog.h"

#include <optional>

namespace kivhost::serve {

using http::Request;
using http::Response;

// Bytes that are not valid UTF-8 become the replacement character here; nlohmann's default handler
// would throw instead, and one odd property or line of text would then cost the whole answer.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Sets the status, the body and its type together; Error ends here too, so failures and results
// have the same JSON form.
void Send(Response& res, int status, const Json& j) {
  res.status = status;
  res.set_content(Dump(j), "application/json");
}

// The body as a JSON object; answers 400 when it is none.
bool BodyObject(const Request& req, Response& res, Json* out) {
  *out = Json::parse(req.body, nullptr, false);
  // With exceptions off, a syntax error comes back as a discarded value. Valid JSON of another
  // kind, such as [1] or 5, is refused as well, so callers can look up members at once. On false
  // the answer is already written and the handler just returns.
  if (out->is_discarded() || !out->is_object()) {
    Server::Error(res, 400, "the body is not a JSON object", E_INVALIDARG);
    return false;
  }
  return true;
}

// A whole number from a JSON number (or its text), within [min, max].
bool IntegerField(const Json& j, const char* key, long min, long max, long* out) {
  // False covers an absent key, a value that is no number, one out of range and one with a
  // fraction, and *out is then left as it was. With a range of 0 to 100, 7 and 7.0 both give 7,
  // while 7.5 and 101 fail.
  auto it = j.find(key);
  if (it == j.end()) return false;
  double d = 0;
  if (it->is_number()) {
    d = it->get<double>();
  } else {
    return false;
  }
  // The range is tested before the cast, because converting a double that long cannot hold is
  // undefined. Written as a negation, the test also turns away NaN, which fails both comparisons.
  if (!(d >= double(min) && d <= double(max)) || d != std::floor(d)) return false;
  *out = long(d);
  return true;
}

// A text member, the fallback when it is absent, and "" when it is no text.
std::string TextField(const Json& j, const char* key, const char* fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  // A null or a number gives "", not the fallback: the fallback stands only for a member that was
  // not sent.
  return it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

// Equal without telling by its timing how much of it was.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the full length with no early exit, so the time taken does not
  // show where the first wrong character is. Only a difference in length returns early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// The host part of a Host header ("name:port", "[v6]:port").
std::string HostPart(const std::string& header) {
  if (!header.empty() && header[0] == '[') {
    const std::size_t close = header.find(']');
    return close == std::string::npos ? header : header.substr(1, close - 1);
  }
  // Without a colon rfind gives npos and substr keeps the whole text, so "localhost" and
  // "localhost:8270" both give "localhost".
  return header.substr(0, header.rfind(':'));
}

}  // namespace

void Server::AddInputTarget(const std::string& name, InputTarget target) {
  targets_[name] = std::move(target);
}

// Fills *out only on success, and leaves its scheme alone. Whether the address is loopback is
// settled here once; RunServe's rule about users and TLS and the Host check in Dispatch both rest
// on it.
bool ListenAddress::Parse(const std::string& text, ListenAddress* out, std::string* error) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) {
      *error = "--listen takes ADDR:PORT or [ADDR]:PORT, not \"" + text + "\"";
      return false;
    }
    // For "[::1]:8270" close is 4: the host is the 3 characters from 1, "::1", and the port starts
    // at 6, "8270".
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    // A second colon means an IPv6 address without brackets, where it is unclear which part is the
    // port, so it is refused.
    if (colon == std::string::npos || text.find(':') != colon) {
      *error = "--listen takes ADDR:PORT or [ADDR]:PORT, not \"" + text + "\"";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::int64_t p = 0;
  if (host.empty() || ParseInteger(port, IntegerRange{0, 65535, 65535}, &p) != ParseStatus::Ok) {
    *error = "--listen \"" + text + "\": the address is empty or the port is not 0..65535";
    return false;
  }
  out->host = host;
  out->port = int(p);
  out->loopback = IsLoopbackHost(host);
  return true;
}

// Takes the port from the caller because --listen may ask for port 0, where the system picks one;
// the number in the text would then be of no use in a URL. An IPv6 host gets its brackets back,
// which Parse took off.
std::string ListenAddress::Origin(int bound_port) const {
  const bool v6 = host.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound_port);
}

// The code alone in "hresult", so a program can compare it; its name and
// meaning beside it (no name for a code this system does not know).
void Server::Error(Response& res, int status, const std::string& what, HRESULT hr) {
  char code[16];
  // The cast makes the negative HRESULT print as its eight hex digits: E_INVALIDARG becomes
  // "0x80070057", 10 characters and the terminator.
  std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
  Json j{{"error", what}, {"hresult", code}};
  if (const char* name = HresultName(hr)) j["hresult_name"] = name;
  const char* meaning = HresultMeaning(hr);
  j["message"] = meaning ? meaning : FAILED(hr) ? "unknown failure code" : "unknown success code";
  Send(res, status, j);
}

Server::Server(Runtime* host, UiLoop* loop, EventHub* hub, CommandBook* book, std::string token)
    : host_(host), loop_(loop), hub_(hub), book_(book), token_(std::move(token)) {
  http::Limits limits;
  limits.max_header_fields = kMaxHeaders;
  limits.max_header_bytes = kMaxHeaderBytes;
  // This is the ceiling for every body, since the engine knows nothing of routes; the smaller
  // limit of a single route is applied in Route.
  limits.max_body = kMaxBagBody;
  limits.per_client = kMaxClientConnections;
  engine_ = std::make_unique<http::Engine>(
      limits, [this](Request& req, Response& res) { Dispatch(req, res); },
      [](Response& res, int status, const std::string& what) { Error(res, status, what, E_INVALIDARG); });

  // Both listeners hold a bare this, and the destructor takes them off again. The host must
  // therefore outlive the server, and it does in RunServe.
  host_->SetLineListener([this](const std::string& line) { OnLine(line); });
  host_->SetCommandListener([this](const CommandOffer& offer) {
    hub_->Publish("command", book_->Offer(offer));
  });
  // Registered in the constructor, these routes stand before any that RunServe adds later, and
  // Dispatch takes the first match: a later route with the same method and path would not be
  // reached.
  AddRuntimeRoutes();
}

Server::~Server() {
  host_->SetLineListener({});
  host_->SetCommandListener({});
}

namespace {

// A data source's line of its connection coming or going ("mqtt connected
// HOST:PORT", "modbus plc lost HOST:PORT; reconnecting"): the source's
// kind, or nothing for any other line.
const char* SourceChangeOf(const std::string& line) {
  const char* kind = line.starts_with("mqtt ") ? "mqtt" : line.starts_with("modbus ") ? "modbus" : nullptr;
  if (!kind) return nullptr;
  // The spaces around the words matter: without them "disconnected" or "reconnected" would pass as
  // " connected ".
  for (const char* what : {" connected ", " lost ", " cannot connect "})
    if (line.find(what) != std::string::npos) return kind;
  return nullptr;
}

}  // namespace

// Passes a line on to up to four places: stdout is flushed, the journal gets it if it tells of a
// source, a running OnUi call collects it, and the hub publishes it. A journal that cannot be
// written is reported on stderr and does not hold the line back.
void Server::OnLine(const std::string& line) {
  std::fflush(stdout);
  // A data source's connection coming and going is the journal's too.
  if (const char* kind = access_.journal ? SourceChangeOf(line) : nullptr) {
    std::string why;
    if (!access_.journal->Add({0, {}, "source", "", "", kind, line, "", ""}, &why))
      std::fprintf(stderr, "kivhost: %s\n", why.c_str());
  }
  if (capture_) capture_->push_back(line);
  hub_->Publish("line", line);
}

// The pointers in the setup are kept, not owned. No users means that everyone is an engineer, no
// sessions that no cookie is looked at, and no journal that nothing is recorded. It takes no lock,
// so it belongs before Listen.
void Server::SetAccess(const AccessSetup& setup) {
  access_ = setup;
  if (const char* pause = std::getenv("KIVHOST_TEST_PAUSE_BEFORE_PUBLISH_MS")) {
    std::int64_t ms = 0;
    if (ParseInteger(pause, IntegerRange{0, 60000, 60000}, &ms) == ParseStatus::Ok)
      pause_before_publish_ = std::chrono::milliseconds(ms);
  }
}

std::optional<access::Session> Server::SessionOf(const Request& req, bool renew) {
  if (!access_.sessions) return std::nullopt;
  const std::string cookies = req.get_header_value("Cookie");
  // "a=1; kiv_session=ID; b=2"
  const std::string name = std::string(kSessionCookie) + "=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    std::size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(at, end - at);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? std::string() : pair.substr(first);
    // The name includes its "=", so a cookie such as "kiv_session2" does not match. A dead session
    // does not end the search: if the header carries the cookie twice, the first live one counts.
    if (pair.starts_with(name))
      if (auto s = LiveSession(pair.substr(name.size()), renew)) return s;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<access::Session> Server::LiveSession(const std::string& id, bool renew) {
  std::optional<access::Session> s = access_.sessions->Find(id, renew);
  // Without a users file there is nothing to compare with, and the session is good as long as the
  // store finds it.
  if (!s || !access_.users) return s;
  // The users file as it is now: a user removed, or whose password
  // changed, is logged out; a changed role counts at once.
  const std::optional<access::User> u = access_.users->Find(s->user);
  if (u && u->hash == s->hash) {
    s->role = u->role;
    return s;
  }
  // Ended in the store, not just refused, so the same cookie stays useless even if the old
  // password hash should come back.
  access_.sessions->End(s->id);
  return std::nullopt;
}

Caller Server::Who(const Request& req) {
  // Without a users file each caller is the nameless engineer. With one, a caller without a live
  // session is a nameless viewer, so a journal entry can still be made, with the address alone.
  if (!access_.users) return Caller{"", access::Role::Engineer, req.remote_addr};
  if (auto s = SessionOf(req)) return Caller{s->user, s->role, req.remote_addr};
  return Caller{"", access::Role::Viewer, req.remote_addr};
}

void Server::Record(const Request& req, const std::string& kind, const std::string& control,
                    const std::string& choice, const std::string& result, const std::string& detail) {
  if (!access_.journal) return;
  const Caller who = Who(req);
  std::string why;
  if (!access_.journal->Add({0, {}, kind, who.user, who.address, control, choice, result, detail}, &why))
    std::fprintf(stderr, "kivhost: %s\n", why.c_str());
}

// The checks run in order: session (401), token, origin and role (403 each). On false the answer
// is already written. Need::Public skips session, token and role, but a change still has its
// Origin checked.
bool Server::Allowed(const Request& req, Response& res, bool changes, Need need) {
  std::string token = token_;
  access::Role role = access::Role::Engineer;
  if (access_.users && need != Need::Public) {
    // What changes something is the person's doing, and keeps the session.
    const std::optional<access::Session> session = SessionOf(req, changes);
    if (!session) {
      Error(res, 401, "log in first", E_ACCESSDENIED);
      return false;
    }
    // With users, the token to show is the one of the caller's own session; the one printed at
    // start counts only without a users file.
    token = session->token;
    role = session->role;
  }
  if (changes && need != Need::Public && !SameSecret(req.get_header_value("X-Kiv-Token"), token)) {
    Error(res, 403, "the X-Kiv-Token header is missing or wrong", E_ACCESSDENIED);
    return false;
  }
  if (changes && req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    if (origin != address_.scheme + "://" + req.get_header_value("Host") && origin != address_.Origin(port_)) {
      Error(res, 403, "requests from " + origin + " are not accepted", E_ACCESSDENIED);
      return false;
    }
  }
  if (need == Need::Default) need = changes ? Need::Engineer : Need::Viewer;
  const access::Role least = need == Need::Engineer   ? access::Role::Engineer
                             : need == Need::Operator ? access::Role::Operator
                                                      : access::Role::Viewer;
  // The comparison relies on access::Role being declared from the least role to the greatest:
  // Viewer, Operator, Engineer.
  if (need != Need::Public && role < least) {
    Error(res, 403, std::string("the role ") + access::RoleName(role) + " may not do this (it needs " +
                        access::RoleName(least) + ")",
          E_ACCESSDENIED);
    return false;
  }
  return true;
}

namespace {

// The changes that the journal keeps beyond commands, logins and sources.
struct Journaled {
  Server::Method method;
  const char* pattern;
  const char* kind;
};
// Patterns are compared as text with the one given to Route, not matched against a path. A route
// whose pattern is changed must be changed here too, or its changes silently drop out of the
// journal.
constexpr Journaled kJournaled[] = {
    {Server::Method::Put, R"(/api/controls/([^/]+)/properties/([^/]+))", "write"},
    {Server::Method::Put, R"(/api/controls/([^/]+)/bag)", "bag"},
    {Server::Method::Post, "/api/save", "save"},
};

const char* JournalKindOf(Server::Method method, const std::string& pattern) {
  for (const Journaled& j : kJournaled)
    if (j.method == method && pattern == j.pattern) return j.kind;
  return nullptr;
}

// What a journaled change did, in words: "PROP=VALUE", "a bag of N bytes".
std::string ChoiceOf(const std::string& kind, const Request& req) {
  // A PUT to /api/controls/Tank/properties/Level with {"value": 5} gives "Level=5". Text goes in
  // without quotes, other values as JSON, and a long value is cut so that one entry stays small.
  if (kind == "write") {
    const Json body = Json::parse(req.body, nullptr, false);
    std::string value;
    if (body.is_object() && body.contains("value"))
      value = body["value"].is_string() ? body["value"].get<std::string>() : Dump(body["value"]);
    if (value.size() > 256) value = value.substr(0, 256) + "...";
    return req.matches.size() > 2 ? req.matches[2].str() + "=" + value : value;
  }
  if (kind == "bag") return "a bag of " + std::to_string(req.body.size()) + " bytes";
  return {};
}

}  // namespace

void Server::Route(Method method, const std::string& pattern, Handler handler, std::size_t max_body, Need need) {
  const bool changes = method != Method::Get;
  const char* journal_kind = JournalKindOf(method, pattern);
  // The checks are wrapped around the handler once, at registration, so no route can go without
  // them. The size is looked at after Allowed: a caller without rights gets 401 or 403, not 413.
  auto checked = [this, changes, max_body, need, journal_kind, handler = std::move(handler)](const Request& req,
                                                                                              Response& res) {
    if (!Allowed(req, res, changes, need)) return;
    if (req.body.size() > max_body) {
      Error(res, 413, "the body is larger than " + std::to_string(max_body) + " bytes", E_INVALIDARG);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    handler(req, res);
    // Recorded after the handler, because the result is read from its answer; a failure takes the
    // "error" text that Error wrote. Requests that Allowed or the size check turned away never get
    // here.
    if (journal_kind) {
      const int status = res.status <= 0 ? 200 : res.status;
      std::string detail;
      if (status >= 300) {
        const Json body = Json::parse(res.body, nullptr, false);
        detail = body.is_object() && body.contains("error") && body["error"].is_string()
                     ? body["error"].get<std::string>()
                     : "HTTP status " + std::to_string(status);
      }
      Record(req, journal_kind, req.matches.size() > 1 ? req.matches[1].str() : std::string(),
             ChoiceOf(journal_kind, req), status < 300 ? "done" : "failed", detail);
    }
  };
  routes_.push_back({method, std::regex(pattern), std::move(checked)});
}

bool Server::OnUi(Response& res, const std::function<void()>& fn, std::vector<std::string>* lines) {
  // fn runs on the user-interface thread, and lines, when given, collects what OnLine hears
  // meanwhile. When the loop no longer takes calls, the 503 is written here and the handler must
  // add nothing to it.
  const bool ran = loop_->Call([&] {
    capture_ = lines;
    fn();
    capture_ = nullptr;
    std::fflush(stdout);
  });
  if (!ran) Error(res, 503, "the server is stopping", E_UNEXPECTED);
  return ran;
}

void Server::Dispatch(Request& req, Response& res) {
  // On loopback only names of this machine reach the server: a page whose
  // own name was made to point here gets nothing.
  if (address_.loopback && !IsLoopbackHost(HostPart(req.get_header_value("Host")))) {
    Error(res, 403, "the Host header does not name this machine", E_ACCESSDENIED);
    return;
  }
  std::optional<Method> method;
  if (req.method == "GET" || req.method == "HEAD") method = Method::Get;
  else if (req.method == "PUT") method = Method::Put;
  else if (req.method == "POST") method = Method::Post;
  else if (req.method == "DELETE") method = Method::Delete;
  else if (req.method == "PATCH") method = Method::Patch;
  bool found = false;
  if (method) {
    for (const RouteEntry& route : routes_) {
      // The captures in req.matches point into req.path, so a handler must not change the path
      // while it uses them. A path known only under another method ends as 404.
      if (route.method != *method || !std::regex_match(req.path, req.matches, route.pattern)) continue;
      route.handler(req, res);
      found = true;
      break;
    }
  }
  if (!found) res.status = 404;
  // Gives a JSON body to a handler that set only an error status. An answer with a body or a
  // provider of its own is left as it is.
  if (res.status >= 400 && res.body.empty() && !res.provider)
    Error(res, res.status, res.status == 404 ? std::string("no such resource") : "HTTP status " + std::to_string(res.status),
          res.status == 404 ? DISP_E_MEMBERNOTFOUND : E_FAIL);
}

bool Server::UseTls(const std::string& cert_file, const std::string& key_file, std::string* error) {
  if (!engine_->UseTls(cert_file, key_file, error)) return false;
  address_.scheme = "https";
  return true;
}

int Server::Bind(const ListenAddress& address) {
  // UseTls comes before Bind and has set the scheme here; the caller's address would overwrite it,
  // and the Origin check in Allowed would then compare with the wrong one.
  const std::string scheme = address_.scheme;
  address_ = address;
  address_.scheme = scheme;
  port_ = engine_->Bind(address.host, address.port, kListenBacklog);
  return port_;
}

void Server::Listen() { engine_->Run(); }

void Server::Stop() {
  // RunServe calls this before it joins the thread in Listen, which waits for the engine's Run to
  // return.
  hub_->Close();
  engine_->Stop();
}

void Server::AddRuntimeRoutes() {
  AddScreenRoutes();
  AddControlRoutes();
  AddInputRoutes();
  AddCommandRoutes();
  AddAccessRoutes();
}

}  // namespace kivhost::serve

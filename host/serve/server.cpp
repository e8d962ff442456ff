// The runtime's HTTP server: safety checks, the routes of the screen and of
// the control API.
#include "host/serve/server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <thread>
#include <nlohmann/json.hpp>

#include "container/props.h"
#include "host/serve/page_files.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/typelib.h"
#include "platform/ui/dialog.h"

namespace kivhost::serve {
namespace {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void Send(Response& res, int status, const Json& j) {
  res.status = status;
  res.set_content(Dump(j), "application/json");
}

// Equal without telling by its timing how much of it was.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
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
  return header.substr(0, header.rfind(':'));
}

// A property value as JSON, typed: booleans, integers and doubles as such
// (non-finite doubles as their text), colours as "0x" and eight hex digits.
Json ValueJson(const VARIANT& v, bool is_color) {
  switch (v.vt) {
    case VT_BOOL: return v.boolVal != 0;
    case VT_BSTR: return ToUtf8(std::u16string_view(v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0));
    case VT_R8:
      if (std::isfinite(v.dblVal)) return v.dblVal;
      return FormatValue(v, false);
    case VT_R4:
      if (std::isfinite(v.fltVal)) return double(v.fltVal);
      return FormatValue(v, false);
    case VT_I1: case VT_I2: case VT_I4: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
      if (is_color) return FormatValue(v, true);
      switch (v.vt) {
        case VT_I1: return int(v.cVal);
        case VT_I2: return int(v.iVal);
        case VT_UI1: return unsigned(v.bVal);
        case VT_UI2: return unsigned(v.uiVal);
        case VT_UI4: case VT_UINT: return std::uint32_t(v.ulVal);
        default: return std::int32_t(v.lVal);
      }
    default: return FormatValue(v, is_color);
  }
}

Json ControlJson(Control& c) {
  Json j{{"name", c.name}, {"class", nullptr}, {"clsid", nullptr}, {"progid", nullptr},
         {"rect", {c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}}};
  ComPtr<IProvideClassInfo> pci;
  ComPtr<ITypeInfo> cls;
  if (SUCCEEDED(c.holder.unknown()->QueryInterface(IID_IProvideClassInfo, pci.put_void())) &&
      SUCCEEDED(pci->GetClassInfo(cls.put())) && cls) {
    BSTR name = nullptr;
    if (SUCCEEDED(cls->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) && name)
      j["class"] = ToUtf8(std::u16string_view(name, SysStringLen(name)));
    SysFreeString(name);
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(cls->GetTypeAttr(&attr)) && attr) {
      const CLSID clsid = attr->guid;
      cls->ReleaseTypeAttr(attr);
      j["clsid"] = ToUtf8(GuidToString(clsid));
      LPOLESTR progid = nullptr;
      if (SUCCEEDED(ProgIDFromCLSID(clsid, &progid)) && progid) j["progid"] = ToUtf8(progid);
      CoTaskMemFree(progid);
    }
  }
  return j;
}

// The body as a JSON object; answers 400 when it is none.
bool BodyObject(const Request& req, Response& res, Json* out) {
  *out = Json::parse(req.body, nullptr, false);
  if (out->is_discarded() || !out->is_object()) {
    Server::Error(res, 400, "the body is not a JSON object", E_INVALIDARG);
    return false;
  }
  return true;
}

// A whole number from a JSON number (or its text), within [min, max].
bool IntegerField(const Json& j, const char* key, long min, long max, long* out) {
  auto it = j.find(key);
  if (it == j.end()) return false;
  double d = 0;
  if (it->is_number()) {
    d = it->get<double>();
  } else {
    return false;
  }
  if (!(d >= double(min) && d <= double(max)) || d != std::floor(d)) return false;
  *out = long(d);
  return true;
}

// A text member, the fallback when it is absent, and "" when it is no text.
std::string TextField(const Json& j, const char* key, const char* fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  return it->is_string() ? it->get<std::string>() : std::string();
}

struct NamedKey {
  std::string_view name;  // the browser's KeyboardEvent.key
  WPARAM vk;
  char16_t ch;            // the character it types, 0 for none
};
constexpr NamedKey kKeys[] = {
    {"Enter", VK_RETURN, u'\r'},  {"Escape", VK_ESCAPE, 0x1B}, {"Backspace", VK_BACK, 0x08},
    {"Tab", VK_TAB, u'\t'},       {"Delete", VK_DELETE, 0},    {"ArrowLeft", VK_LEFT, 0},
    {"ArrowUp", VK_UP, 0},        {"ArrowRight", VK_RIGHT, 0}, {"ArrowDown", VK_DOWN, 0},
    {"Home", VK_HOME, 0},         {"End", VK_END, 0},          {"PageUp", VK_PRIOR, 0},
    {"PageDown", VK_NEXT, 0},     {" ", VK_SPACE, u' '},
};

// The window under (x, y) of the host window: the deepest, and of siblings
// the one created last (it paints over the others).
HWND WindowAt(HWND top, int x, int y) {
  HWND hit = top;
  while (true) {
    HWND inner = nullptr;
    for (HWND c = GetWindow(hit, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      // A hidden window takes no pointer (the property frame's other pages).
      if (!IsWindowVisible(c)) continue;
      RECT r{};
      GetWindowRect(c, &r);
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) inner = c;
    }
    if (!inner) return hit;
    hit = inner;
  }
}

// The window an input request names with "target" ("screen" or absent:
// the host window); false after answering when it names none.
bool InputTargetOf(const Json& body, const std::map<std::string, Server::InputTarget>& targets,
                   Response& res, const Server::InputTarget** out) {
  *out = nullptr;
  auto t = body.find("target");
  if (t == body.end() || *t == "screen") return true;
  if (t->is_string())
    if (auto it = targets.find(t->get<std::string>()); it != targets.end()) {
      *out = &it->second;
      return true;
    }
  Server::Error(res, 422, "\"target\" is \"screen\"" + std::string(targets.empty() ? "" : " or \"frame\""),
                E_INVALIDARG);
  return false;
}

bool Within(HWND w, HWND ancestor) {
  for (; w; w = GetParent(w))
    if (w == ancestor) return true;
  return false;
}

}  // namespace

void Server::AddInputTarget(const std::string& name, InputTarget target) {
  targets_[name] = std::move(target);
}

bool ListenAddress::Parse(const std::string& text, ListenAddress* out, std::string* error) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) {
      *error = "--listen takes ADDR:PORT or [ADDR]:PORT, not \"" + text + "\"";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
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

std::string ListenAddress::Origin(int bound_port) const {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound_port);
}

void Server::Error(Response& res, int status, const std::string& what, HRESULT hr) {
  Send(res, status, Json{{"error", what}, {"hresult", Hr(hr)}});
}

Server::Server(Runtime* host, UiLoop* loop, EventHub* hub, CommandBook* book, std::string token)
    : host_(host), loop_(loop), hub_(hub), book_(book), token_(std::move(token)) {
  // Each event stream holds a thread for as long as it is open.
  http_.new_task_queue = [] { return new httplib::ThreadPool(kMaxEventClients + 32); };
  http_.set_payload_max_length(kMaxBagBody);
  http_.set_keep_alive_timeout(2);
  // A response is written as headers, then body: without this the body
  // waits for the client's delayed acknowledgement (40 ms) on a kept-alive
  // connection.
  http_.set_tcp_nodelay(true);
  http_.set_read_timeout(5, 0);
  http_.set_write_timeout(5, 0);
  // SO_REUSEADDR only: a restart binds at once, but a second server on the
  // same port fails instead of sharing it (the library's default,
  // SO_REUSEPORT, would let two servers split the browsers between them).
  // The socket is kept to widen its backlog once it listens.
  http_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_socket_ = sock;
  });
  http_.set_pre_routing_handler([this](const Request& req, Response& res) {
    if (req.headers.size() > kMaxHeaders) {
      Error(res, 431, "more than " + std::to_string(kMaxHeaders) + " header fields", E_INVALIDARG);
      return httplib::Server::HandlerResponse::Handled;
    }
    // On loopback only names of this machine reach the server: a page
    // whose own name was made to point here gets nothing.
    if (address_.loopback && !IsLoopbackHost(HostPart(req.get_header_value("Host")))) {
      Error(res, 403, "the Host header does not name this machine", E_ACCESSDENIED);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http_.set_error_handler([](const Request&, Response& res) {
    if (res.body.empty())
      Error(res, res.status, res.status == 404 ? std::string("no such resource") : "HTTP status " + std::to_string(res.status),
            res.status == 404 ? DISP_E_MEMBERNOTFOUND : E_FAIL);
  });

  host_->SetLineListener([this](const std::string& line) { OnLine(line); });
  host_->SetCommandListener([this](const CommandOffer& offer) {
    hub_->Publish("command", book_->Offer(offer));
  });
  AddRuntimeRoutes();
}

Server::~Server() {
  host_->SetLineListener({});
  host_->SetCommandListener({});
}

void Server::OnLine(const std::string& line) {
  std::fflush(stdout);
  if (capture_) capture_->push_back(line);
  hub_->Publish("line", line);
}

bool Server::Allowed(const Request& req, Response& res, bool changes) {
  if (!changes) return true;
  if (!SameSecret(req.get_header_value("X-Kiv-Token"), token_)) {
    Error(res, 403, "the X-Kiv-Token header is missing or wrong", E_ACCESSDENIED);
    return false;
  }
  if (req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    if (origin != "http://" + req.get_header_value("Host") && origin != address_.Origin(port_)) {
      Error(res, 403, "requests from " + origin + " are not accepted", E_ACCESSDENIED);
      return false;
    }
  }
  return true;
}

void Server::Route(Method method, const std::string& pattern, Handler handler, std::size_t max_body) {
  const bool changes = method != Method::Get;
  auto checked = [this, changes, max_body, handler = std::move(handler)](const Request& req, Response& res) {
    if (!Allowed(req, res, changes)) return;
    if (req.body.size() > max_body) {
      Error(res, 413, "the body is larger than " + std::to_string(max_body) + " bytes", E_INVALIDARG);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    handler(req, res);
  };
  switch (method) {
    case Method::Get: http_.Get(pattern, checked); break;
    case Method::Put: http_.Put(pattern, checked); break;
    case Method::Post: http_.Post(pattern, checked); break;
    case Method::Delete: http_.Delete(pattern, checked); break;
  }
}

bool Server::OnUi(Response& res, const std::function<void()>& fn, std::vector<std::string>* lines) {
  const bool ran = loop_->Call([&] {
    capture_ = lines;
    fn();
    capture_ = nullptr;
    std::fflush(stdout);
  });
  if (!ran) Error(res, 503, "the server is stopping", E_UNEXPECTED);
  return ran;
}

int Server::Bind(const ListenAddress& address) {
  address_ = address;
  port_ = address.port == 0 ? http_.bind_to_any_port(address.host)
                            : (http_.bind_to_port(address.host, address.port) ? address.port : -1);
  // The library listens with a backlog of 5: a hundred browsers connecting
  // at once would wait seconds for their connections to be retried.
  if (port_ > 0 && listen_socket_ >= 0) ::listen(listen_socket_, kListenBacklog);
  return port_;
}

void Server::Listen() {
  http_.listen_after_bind();
  listen_ended_ = true;
}

void Server::Stop() {
  hub_->Close();
  // stop() only reaches a server that is already listening: a stop that
  // comes first waits for it to start.
  while (!http_.is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_.stop();
}

void Server::AddRuntimeRoutes() {
  // ---- the page ----
  Route(Method::Get, "/", [this](const Request&, Response& res) {
    const PageFile* page = FindPageFile("index.html");
    std::string html(page->bytes);
    const std::string mark = "@KIV_TOKEN@";
    if (const std::size_t at = html.find(mark); at != std::string::npos) html.replace(at, mark.size(), token_);
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob:; connect-src 'self'; "
                   "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    res.set_content(html, std::string(page->type));
  });
  Route(Method::Get, R"(/assets/([A-Za-z0-9_.-]+))", [](const Request& req, Response& res) {
    const PageFile* f = FindPageFile(req.matches[1].str());
    if (!f || f->name == "index.html") return Error(res, 404, "no such page file", E_INVALIDARG);
    res.set_content(std::string(f->bytes), std::string(f->type));
  });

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
  Route(Method::Get, "/events", [this](const Request&, Response& res) {
    auto client = hub_->Join();
    if (!client) return Error(res, 503, "too many event streams are open", E_UNEXPECTED);
    // The stream starts with the frame shown now, so a new page loads it.
    std::uint64_t frame = 0;
    if (!OnUi(res, [&] { frame = loop_->frame(); })) return hub_->Leave(client);
    res.set_header("Cache-Control", "no-store");
    std::string first = "retry: 1000\n\n" + EventHub::Format("frame", std::to_string(frame));
    res.set_chunked_content_provider(
        "text/event-stream",
        [client, first = std::move(first)](std::size_t, httplib::DataSink& sink) mutable {
          if (!first.empty()) {
            const bool ok = sink.write(first.data(), first.size());
            first.clear();
            return ok;
          }
          std::string chunk;
          if (!client->Next(&chunk, std::chrono::seconds(15))) return false;
          if (chunk.empty()) chunk = ": keep-alive\n\n";
          return sink.write(chunk.data(), chunk.size());
        },
        [this, client](bool) { hub_->Leave(client); });
  });

  // ---- controls ----
  Route(Method::Get, "/api/controls", [this](const Request&, Response& res) {
    Json list = Json::array();
    if (!OnUi(res, [&] {
          for (auto& c : host_->controls()) list.push_back(ControlJson(*c));
        }))
      return;
    Send(res, 200, list);
  });
  Route(Method::Get, R"(/api/controls/([^/]+))", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    Json props = Json::object(), errors = Json::object();
    bool found = false;
    HRESULT hr = S_OK;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if (!(found = c != nullptr)) return;
          std::vector<PropertyInfo> list;
          if (FAILED(hr = c->holder.Properties(&list))) return;
          for (const PropertyInfo& p : list) {
            Variant v;
            const HRESULT g = GetProperty(c->holder.dispatch(), p.dispid, &v.v);
            if (FAILED(g))
              errors[ToUtf8(p.name)] = Hr(g);
            else
              props[ToUtf8(p.name)] = ValueJson(v.v, p.type.is_color);
          }
        }))
      return;
    if (!found) return Error(res, 404, "unknown control \"" + name + "\"", E_INVALIDARG);
    if (FAILED(hr)) return Error(res, 500, name + " dump failed", hr);
    Json j{{"name", name}, {"properties", props}};
    if (!errors.empty()) j["errors"] = errors;
    Send(res, 200, j);
  });
  Route(Method::Put, R"(/api/controls/([^/]+)/properties/([^/]+))", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str(), prop = req.matches[2].str();
    Json body;
    if (!BodyObject(req, res, &body)) return;
    auto it = body.find("value");
    if (it == body.end() || !(it->is_string() || it->is_number() || it->is_boolean()))
      return Error(res, 400, "the body needs \"value\": a text (or a number or boolean)", E_INVALIDARG);
    const std::string value = it->is_string() ? it->get<std::string>() : it->dump();
    bool found = false;
    HRESULT hr = S_OK;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if ((found = c != nullptr)) hr = host_->Set(*c, ToUtf16(prop), ToUtf16(value));
        }))
      return;
    if (!found) return Error(res, 404, "unknown control \"" + name + "\"", E_INVALIDARG);
    if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)
      return Error(res, 404, name + " has no property \"" + prop + "\"", hr);
    if (FAILED(hr)) return Error(res, 422, name + "." + prop + " refused \"" + value + "\"", hr);
    res.status = 204;
  });
  Route(Method::Get, R"(/api/controls/([^/]+)/bag)", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    std::string bag;
    bool found = false;
    HRESULT hr = S_OK;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if ((found = c != nullptr)) hr = host_->SaveBag(*c, &bag);
        }))
      return;
    if (!found) return Error(res, 404, "unknown control \"" + name + "\"", E_INVALIDARG);
    if (FAILED(hr)) return Error(res, 500, name + " save failed", hr);
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
        std::string::npos)
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".bag\"");
    res.set_content(bag, "text/plain; charset=utf-8");
  });
  Route(Method::Put, R"(/api/controls/([^/]+)/bag)", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    bool found = false;
    HRESULT hr = S_OK;
    std::string error;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if (!(found = c != nullptr)) return;
          hr = host_->LoadBag(*c, req.body, &error);
          if (FAILED(hr)) host_->PrintLine(name + " reload failed " + Hr(hr));
        }))
      return;
    if (!found) return Error(res, 404, "unknown control \"" + name + "\"", E_INVALIDARG);
    if (FAILED(hr)) return Error(res, 422, error.empty() ? name + " refused the bag" : error, hr);
    res.status = 204;
  }, kMaxBagBody);

  // ---- input ----
  Route(Method::Post, "/api/pointer", [this](const Request& req, Response& res) {
    Json body;
    if (!BodyObject(req, res, &body)) return;
    long x = 0, y = 0;
    const std::string button = TextField(body, "button", "left");
    const std::string action = TextField(body, "action", "");
    if (!IntegerField(body, "x", -100000, 100000, &x) || !IntegerField(body, "y", -100000, 100000, &y) ||
        (button != "left" && button != "right") || (action != "down" && action != "up"))
      return Error(res, 400, "the body needs \"x\", \"y\" (whole numbers), \"button\": left|right, "
                             "\"action\": down|up", E_INVALIDARG);
    const InputTarget* other = nullptr;
    if (!InputTargetOf(body, targets_, res, &other)) return;
    std::vector<std::string> lines;
    bool inside = true, shown = true;
    if (!OnUi(res, [&] {
          HWND top = other ? other->window() : host_->Window();
          if (!(shown = top != nullptr)) return;
          const PixelBuffer* fb = GetWindowSurface(top);
          if (!(inside = fb && x >= 0 && y >= 0 && x < fb->width && y < fb->height)) return;
          HWND target = WindowAt(top, int(x), int(y));
          RECT r{};
          GetWindowRect(target, &r);
          const LPARAM at = MAKELPARAM(int(x) - r.left, int(y) - r.top);
          const bool left = button == "left";
          if (action == "down")
            SendMessage(target, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, left ? MK_LBUTTON : MK_RBUTTON, at);
          else
            SendMessage(target, left ? WM_LBUTTONUP : WM_RBUTTONUP, 0, at);
          if (other && other->after) other->after();
        }, &lines))
      return;
    if (!shown) return Error(res, 409, "that window is not open", E_UNEXPECTED);
    if (!inside) return Error(res, 422, "the point lies outside the host window", E_INVALIDARG);
    Send(res, 200, Json{{"lines", lines}});
  });
  Route(Method::Post, "/api/key", [this](const Request& req, Response& res) {
    Json body;
    if (!BodyObject(req, res, &body)) return;
    std::u16string text;
    const NamedKey* named = nullptr;
    if (auto k = body.find("key"); k != body.end() && k->is_string()) {
      const std::string key = k->get<std::string>();
      for (const NamedKey& n : kKeys)
        if (n.name == key) named = &n;
      const std::u16string units = ToUtf16(key);
      if (!named && (units.empty() || units.size() > 2 || (units.size() == 2 && !(units[0] >= 0xD800 && units[0] < 0xDC00))))
        return Error(res, 422, "\"" + key + "\" is no key this server knows", E_INVALIDARG);
      if (!named) text = units;
    } else if (auto t = body.find("text"); t != body.end() && t->is_string()) {
      text = ToUtf16(t->get<std::string>());
    } else {
      return Error(res, 400, "the body needs \"key\" or \"text\"", E_INVALIDARG);
    }
    const InputTarget* other = nullptr;
    if (!InputTargetOf(body, targets_, res, &other)) return;
    std::vector<std::string> lines;
    bool focused = false;
    if (!OnUi(res, [&] {
          HWND focus = GetFocus();
          // Keys for another window go to it only while it holds the focus.
          if (other && !Within(focus, other->window())) focus = nullptr;
          if (!(focused = focus != nullptr)) return;
          if (named) {
            SendMessage(focus, WM_KEYDOWN, named->vk, 1);
            if (named->ch && IsWindow(focus)) SendMessage(focus, WM_CHAR, named->ch, 1);
            if (IsWindow(focus)) SendMessage(focus, WM_KEYUP, named->vk, LPARAM(0xC0000001u));
          } else {
            for (char16_t ch : text) {
              if (!IsWindow(focus)) break;
              SendMessage(focus, WM_CHAR, ch, 1);
            }
          }
          if (other && other->after) other->after();
        }, &lines))
      return;
    Send(res, 200, Json{{"focus", focused}, {"lines", lines}});
  });
  Route(Method::Post, R"(/api/commands/([^/]+))", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    Json body;
    if (!BodyObject(req, res, &body)) return;
    long button = 0;
    const bool by_button = body.contains("button");
    std::string value;
    if (by_button) {
      if (!IntegerField(body, "button", 1, 5, &button))
        return Error(res, 422, "\"button\" is a number from 1 to 5", E_INVALIDARG);
    } else if (auto v = body.find("value"); v != body.end() && (v->is_string() || v->is_number())) {
      value = v->is_string() ? v->get<std::string>() : v->dump();
    } else {
      return Error(res, 400, "the body needs \"button\" or \"value\"", E_INVALIDARG);
    }
    CommandBook::Outcome outcome;
    std::vector<std::string> lines;
    if (!OnUi(res, [&] {
          outcome = by_button ? book_->ChooseButton(name, int(button)) : book_->EnterNumber(name, value);
        }, &lines))
      return;
    if (!outcome.closed.empty()) hub_->Publish("command", outcome.closed);
    if (outcome.status != 200)
      return Error(res, outcome.status, outcome.error, outcome.status == 503 ? E_FAIL : E_INVALIDARG);
    Send(res, 200, Json{{"lines", lines}});
  });
}

}  // namespace kivhost::serve

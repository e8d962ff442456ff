// The runtime's HTTP server: the screen page, the screen, the event stream
// and the control API, with the safety checks every request passes. Routes
// are added through Route, so further modes (design) add their own.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/access/journal.h"
#include "host/access/sessions.h"
#include "host/access/users.h"
#include "host/broker/quality.h"
#include "host/script/runtime.h"
#include "host/serve/commands.h"
#include "host/serve/event_hub.h"
#include "host/serve/http.h"
#include "host/serve/http_engine.h"
#include "host/serve/ui_loop.h"

namespace kivhost::serve {

// Bounds of what a request may carry.
constexpr std::size_t kMaxBody = 1u << 20;
constexpr std::size_t kMaxBagBody = 4u << 20;
constexpr std::size_t kMaxHeaders = 64;
constexpr std::size_t kMaxHeaderBytes = 32u << 10;
constexpr std::size_t kMaxEventClients = 128;
constexpr std::size_t kEventQueueLimit = 256;
// What one stream that does not read may hold queued before it is dropped.
constexpr std::size_t kEventQueueBytes = 1u << 20;
// Connections one client address may hold open at once: the event streams
// of every page of a browser, with room for their requests.
constexpr std::size_t kMaxClientConnections = 2 * kMaxEventClients;
constexpr int kListenBacklog = 256;
// The session cookie's name.
constexpr const char* kSessionCookie = "kiv_session";

struct ListenAddress {
  std::string host;  // as given, without brackets
  int port = 0;
  bool loopback = false;
  std::string scheme = "http";  // "https" when serving TLS
  // "ADDR:PORT" or "[ADDR]:PORT"; false with *error for anything else.
  static bool Parse(const std::string& text, ListenAddress* out, std::string* error);
  std::string Origin(int bound_port) const;  // SCHEME://ADDR:PORT
};

// Who sent a request: the session's user and role (without a users file,
// every client of the loopback server is the one implicit engineer).
struct Caller {
  std::string user;
  access::Role role = access::Role::Engineer;
  std::string address;
};

// What decides who may do what: the users (null: none, the implicit
// engineer), their sessions, and the journal (null: none).
struct AccessSetup {
  access::UserStore* users = nullptr;
  access::Sessions* sessions = nullptr;
  access::Journal* journal = nullptr;
};

class Server {
 public:
  Server(Runtime* host, UiLoop* loop, EventHub* hub, CommandBook* book, std::string token);
  ~Server();

  enum class Method { Get, Put, Post, Delete, Patch };
  using Handler = std::function<void(const http::Request&, http::Response&)>;
  // The least role a route needs. Default: viewer for a Get, engineer for
  // anything that changes something; Public routes (the login page, its
  // assets, the login) need no session.
  enum class Need { Default, Public, Viewer, Operator, Engineer };
  // A request that changes something (Put, Post, Delete, Patch) is checked for the
  // token and its origin before the handler runs; with users, every request
  // for its session (401 without) and role (403 below need); every body is
  // bounded by max_body (413 beyond it).
  void Route(Method method, const std::string& pattern, Handler handler,
             std::size_t max_body = kMaxBody, Need need = Need::Default);

  // Users, sessions and the journal; before Bind.
  void SetAccess(const AccessSetup& setup);
  // The request's caller (its session looked up again).
  Caller Who(const http::Request& req);
  access::Journal* journal() const { return access_.journal; }
  // A journal row for what req did; best effort, as only commands are held
  // back by a journal that cannot be written.
  void Record(const http::Request& req, const std::string& kind, const std::string& control,
              const std::string& choice, const std::string& result, const std::string& detail = {});

  // Serves HTTPS with this certificate and key (PEM); before Bind. False
  // with *error when they cannot be used.
  bool UseTls(const std::string& cert_file, const std::string& key_file, std::string* error);
  // Binds (port 0: a free one); returns the port, or -1.
  int Bind(const ListenAddress& address);
  // Serves until Stop (blocking; on a thread of its own).
  void Listen();
  // Ends every event stream and stops serving.
  void Stop();

  // Runs fn on the user-interface thread; answers 503 when it cannot.
  // Output lines printed meanwhile are collected in *lines when given.
  bool OnUi(http::Response& res, const std::function<void()>& fn,
            std::vector<std::string>* lines = nullptr);

  static void Error(http::Response& res, int status, const std::string& what,
                    HRESULT hr);

  // A window other than the host window that pointer and key requests may
  // name with "target" (design mode's property frame). Both functions run
  // on the user-interface thread: window gives it (null while there is
  // none), after runs once the input was delivered.
  struct InputTarget {
    std::function<HWND()> window;
    std::function<void()> after;
  };
  void AddInputTarget(const std::string& name, InputTarget target);
  // The bound values' quality, given to each control of GET /api/controls.
  void SetQualityBook(const QualityBook* quality) { quality_ = quality; }

 private:
  // The runtime's routes, one file each (screen_routes.cpp, ...).
  void AddRuntimeRoutes();
  void AddScreenRoutes();
  void AddControlRoutes();
  void AddInputRoutes();
  void AddCommandRoutes();
  void AddAccessRoutes();
  bool Allowed(const http::Request& req, http::Response& res, bool changes, Need need);
  // The request's session; renew: see Sessions::Find.
  std::optional<access::Session> SessionOf(const http::Request& req, bool renew = false);
  // The session of id while it lasts, as the users file has its user now.
  std::optional<access::Session> LiveSession(const std::string& id, bool renew);
  // The least role the script's `role` lines give a command tag (default
  // operator); on the user-interface thread.
  access::Role LeastRoleFor(const std::string& tag) const;
  void OnLine(const std::string& line);
  void Dispatch(http::Request& req, http::Response& res);

  Runtime* host_;
  UiLoop* loop_;
  EventHub* hub_;
  CommandBook* book_;
  const QualityBook* quality_ = nullptr;
  const std::string token_;
  ListenAddress address_;
  int port_ = 0;
  struct RouteEntry {
    Method method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<RouteEntry> routes_;  // set before serving
  std::unique_ptr<http::Engine> engine_;
  std::vector<std::string>* capture_ = nullptr;  // user-interface thread only
  std::map<std::string, InputTarget> targets_;   // set before serving
  AccessSetup access_;                           // set before serving
  // Tests only (KIVHOST_TEST_PAUSE_BEFORE_PUBLISH_MS): a pause between a
  // command's journal row and its publishing, to end the process there.
  std::chrono::milliseconds pause_before_publish_{0};
};

}  // namespace kivhost::serve

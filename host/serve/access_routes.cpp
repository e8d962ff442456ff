// Logging in and out, and reading the journal.
#include <semaphore>
#include <thread>

#include "container/values.h"
#include "host/serve/route_json.h"
#include "host/serve/server.h"

namespace kivhost::serve {

using http::Request;
using http::Response;

namespace {

// Argon2id takes 64 MiB a verification: two at a time at most, so a flood
// of logins is slow rather than the end of the machine's memory.
std::counting_semaphore<2> verifying(2);

// What the journal and the server's log say of a name a person typed: the
// name when it is one, else no text of theirs.
std::string Printable(const std::string& user) {
  return access::ValidUserName(user) ? user : std::string("(not a user name)");
}

// Both journal routes build their JSON rows here, so a key renamed or added changes /api/journal
// and /api/journal/recent together. The CSV answer does not pass through it.
Json RowJson(const access::JournalEntry& e) {
  return Json{{"id", e.id},          {"time", e.time},     {"kind", e.kind},
              {"user", e.user},      {"address", e.address}, {"control", e.control},
              {"choice", e.choice},  {"result", e.result}, {"detail", e.detail}};
}

}  // namespace

// Only the login is open to the public; the full journal needs an engineer and the other routes a
// viewer. access_.users and access_.journal may be null, so a handler tests the pointer before it
// uses what stands behind it.
void Server::AddAccessRoutes() {
  Route(Method::Post, "/api/login", [this](const Request& req, Response& res) {
    if (!access_.users) return Error(res, 409, "this server has no users (serve --users FILE)", E_UNEXPECTED);
    Json body;
    if (!BodyObject(req, res, &body)) return;
    const std::string user = TextField(body, "user", "");
    const std::string password = TextField(body, "password", "");
    const std::string address = req.remote_addr;
    const std::string who = Printable(user);
    // Malformed names all count under the one text Printable gives them, so varying such a name
    // does not start a new count. Asking before the password work means that a caller who must
    // wait takes no verification slot.
    const auto wait = access_.sessions->Wait(who, address);
    if (wait.count() > 0) {
      // Rounded up, since Retry-After takes whole seconds: a count of 1 gives 1, 1000 gives 1 and
      // 1001 gives 2. Rounding down would announce 0 seconds while a wait is still due.
      const long seconds = long((wait.count() + 999) / 1000);
      res.set_header("Retry-After", std::to_string(seconds));
      return Error(res, 429, "too many failed logins: try again in " + std::to_string(seconds) + " s",
                   E_ACCESSDENIED);
    }
    bool ok = false;
    const std::optional<access::User> u =
        access::ValidUserName(user) ? access_.users->Find(user) : std::nullopt;
    {
      // Blocks until one of the two slots is free. The guard is declared after this line, so it
      // gives back only a slot that was taken, and does so even if the verification throws. The
      // braces end the hold before the journal and the log are written.
      verifying.acquire();
      struct Release {
        ~Release() { verifying.release(); }
      } release;
      // An unknown name or an overlong password still goes through VerifyNobody, within the same
      // slot, and leaves ok false. Both then end in the same 401 text as a wrong password, which
      // does not tell which part was wrong.
      if (u && password.size() <= access::kMaxPassword) ok = access::VerifyPassword(u->hash, password);
      else access::VerifyNobody(password.substr(0, access::kMaxPassword));
    }
    if (!ok) {
      access_.sessions->Failed(who, address);
      std::fprintf(stderr, "kivhost: login of %s from %s refused\n", who.c_str(), address.c_str());
      if (access_.journal) {
        std::string why;
        access_.journal->Add({0, {}, "login", who, address, "", "", "refused", "wrong user or password"}, &why);
      }
      return Error(res, 401, "the user name or the password is wrong", E_ACCESSDENIED);
    }
    access_.sessions->Succeeded(who, address);
    // ok becomes true only in the branch that tested u, so u holds a value from here on.
    const access::Role role = u->role;
    const std::optional<access::Session> session = access_.sessions->Start(user, role, u->hash);
    if (!session) return Error(res, 503, "no random bits for a session", E_FAIL);
    if (access_.journal) {
      std::string why;
      access_.journal->Add({0, {}, "login", user, address, "", access::RoleName(role), "done", ""}, &why);
    }
    // HttpOnly keeps the session id from the page's scripts, while the token travels in a header
    // that they can read. Secure is added only under https, because a browser does not send such a
    // cookie over plain http.
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session->id +
                                     "; Path=/; HttpOnly; SameSite=Strict" + (address_.scheme == "https" ? "; Secure" : ""));
    res.set_header("X-Kiv-Token", session->token);
    res.status = 204;
  }, kMaxBody, Need::Public);

  Route(Method::Post, "/api/logout", [this](const Request& req, Response& res) {
    if (!access_.users) return Error(res, 409, "this server has no users (serve --users FILE)", E_UNEXPECTED);
    // The caller is read before End, while the session still stands, so that the journal row can
    // name them.
    const Caller who = Who(req);
    if (auto s = SessionOf(req)) access_.sessions->End(s->id);
    if (access_.journal) {
      std::string why;
      access_.journal->Add({0, {}, "logout", who.user, who.address, "", "", "done", ""}, &why);
    }
    // Max-Age=0 makes the browser drop the cookie at once. The name and Path must equal those set
    // at login, or the browser would keep the old cookie beside this one.
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                     (address_.scheme == "https" ? "; Secure" : ""));
    res.status = 204;
  }, kMaxBody, Need::Viewer);

  // Who the page's user is.
  Route(Method::Get, "/api/session", [this](const Request& req, Response& res) {
    const Caller who = Who(req);
    Send(res, 200, Json{{"users", access_.users != nullptr}, {"user", who.user},
                        {"role", access::RoleName(who.role)}});
  }, kMaxBody, Need::Viewer);

  // The whole journal, for an engineer: ?kind=K&user=U&since=T&before=ID&limit=N,
  // newest first (a page's next one: before its last row's id); CSV when
  // asked for.
  Route(Method::Get, "/api/journal", [this](const Request& req, Response& res) {
    if (!access_.journal) return Error(res, 404, "this server keeps no journal", E_UNEXPECTED);
    long limit = 100;
    if (req.has_param("limit")) {
      std::int64_t n = 0;
      if (ParseInteger(req.get_param_value("limit"), IntegerRange{1, 100000, 100000}, &n) != ParseStatus::Ok)
        return Error(res, 400, "limit is a number from 1 to 100000", E_INVALIDARG);
      limit = long(n);
    }
    // Stays 0 when the parameter is absent, a value that a client cannot send itself because the
    // range starts at 1.
    std::int64_t before = 0;
    if (req.has_param("before") &&
        ParseInteger(req.get_param_value("before"), IntegerRange{1, INT64_MAX, std::uint64_t(INT64_MAX)}, &before) !=
            ParseStatus::Ok)
      return Error(res, 400, "before is a row's id, a whole number from 1", E_INVALIDARG);
    std::string error;
    const auto rows = access_.journal->Query(req.get_param_value("kind"), req.get_param_value("user"),
                                             req.get_param_value("since"), before, int(limit), &error);
    // Failure is told by the error text and not by the rows: a query that matches nothing is a
    // normal answer, an empty list.
    if (!error.empty()) return Error(res, 503, error, E_FAIL);
    if (req.get_header_value("Accept").find("text/csv") != std::string::npos) {
      res.set_header("Content-Disposition", "attachment; filename=\"journal.csv\"");
      return res.set_content(access::JournalCsv(rows), "text/csv; charset=utf-8");
    }
    Json list = Json::array();
    for (const auto& e : rows) list.push_back(RowJson(e));
    Send(res, 200, list);
  }, kMaxBody, Need::Engineer);

  // The caller's own last commands, for the page.
  Route(Method::Get, "/api/journal/recent", [this](const Request& req, Response& res) {
    // Without a journal the page gets an empty list here, not the 404 of /api/journal.
    if (!access_.journal) return Send(res, 200, Json::array());
    const Caller who = Who(req);
    std::string error;
    const auto rows = access_.journal->Query("command", who.user, "", 0, 10, &error);
    if (!error.empty()) return Error(res, 503, error, E_FAIL);
    Json list = Json::array();
    for (const auto& e : rows) list.push_back(RowJson(e));
    Send(res, 200, list);
  }, kMaxBody, Need::Viewer);
}

}  // namespace kivhost::serve

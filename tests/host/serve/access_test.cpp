// Users, roles, sessions and the journal, end to end: kivhost user writes
// the users file (checked with libsodium's own verification), a server
// with --users is driven over loopback as browsers of each role would, and
// its journal is read with SQLite as a person would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../broker.h"
#include "serve_fixture.h"

namespace serve_test {
namespace {

using Json = nlohmann::json;

// kivhost ARGS with input on its standard input; exit status, and standard
// output and error together in *out.
int KivhostWithInput(const Workspace& ws, const std::string& args, const std::string& input,
                     std::string* out = nullptr) {
  // The input goes by way of a file because popen opens one direction only, and "r" spends it on
  // the output. Each call names the same stdin.txt, so calls in one workspace must come one after
  // the other.
  const std::string in = ws.Write("stdin.txt", input);
  // The paths are quoted here, but args goes to the shell as it stands, so a caller quotes its own
  // words, as in "user add 'b b'". KIV_REGISTRY is set for this one command and not for the test
  // process.
  const std::string cmd = "KIV_REGISTRY='" + ws.dir() + "/registry' '" + KIVHOST_FILE + "' " + args + " <'" + in +
                          "' 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  // No exit status is negative, so -1 fails every comparison with an expected status.
  if (!p) return -1;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  // Replaced, not appended to, so one string can serve a whole row of calls.
  if (out) *out = text;
  // pclose gives a wait status, not an exit code: WEXITSTATUS means something only after a normal
  // exit, and anything else becomes -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that is not there reads as an empty string, the same as an empty file. Some tests count
// on that, for a design file not yet saved and for a -wal file that SQLite may have removed.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The journal's rows as "kind|user|control|choice|result", oldest first,
// read with SQLite itself (read-only, beside the server).
std::vector<std::string> JournalRows(const std::string& path, const std::string& kind = "") {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing journal is an error and not a new empty database, and the
  // caller gets no rows. That lets a test poll for a row before the server has made the file. A
  // failed open can still leave a handle, hence the close.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  // The server may hold a lock at this moment; wait up to two seconds for it rather than give up
  // at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  // Both places of ?1 take the one value bound below, so an empty kind makes the first condition
  // true for each row and selects the whole journal. If the table does not exist yet, prepare
  // fails, st stays null and the result is empty.
  if (sqlite3_prepare_v2(db,
                         "SELECT kind, user, control, choice, result FROM journal WHERE ?1 = '' OR kind = ?1 "
                         "ORDER BY id",
                         -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < 5; ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        // The bar goes before each column but the first, and SQL NULL counts as empty text. A
        // refused login, which has neither control nor choice, thus becomes
        // "login|olga|||refused".
        row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
      }
      rows.push_back(row);
    }
  }
  // Finalizing a null statement does nothing, so this also serves the path where prepare failed.
  // It must come before the close, which refuses while a statement is open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

constexpr const char* kPlant = R"(window 240 100
create pump Zevro.Indicator.1 0 0 120 100
set pump ControlType 1
set pump ControlButton1Label "Start"
set pump ControlButton1Tag "PUMP1.START"
set pump ControlButton2Label "Stop"
set pump ControlButton2Tag "PUMP1.STOP"
create level Zevro.Readout.1 120 0 240 100
set level Value1 3.5
set level ControlType 2
set level ControlNumericExpression "x*2"
set level ControlNumericTarget "TANK1.SETPOINT"
role engineer PUMP1.START
role operator PUMP1.*
)";

// A browser of one user: its session cookie and token.
struct Browser {
  std::string cookie;  // "kiv_session=..."
  std::string token;
  // Without a cookie or token the header is left out, so a default Browser is a visitor with no
  // session. Reads pass with_token = false, which shows that the cookie alone is enough for them.
  httplib::Headers Headers(bool with_token = true) const {
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    if (with_token && !token.empty()) h.emplace("X-Kiv-Token", token);
    return h;
  }
};

// The users file is made once and shared by the suite, while each test starts its own server. A
// test that adds, removes or damages users therefore works on a file of its own.
class Access : public WorkspaceSuite {
 protected:
  // This hides the base's function of the same name, so the base must be called by hand, and
  // first, because ws_ is used right after. Each password is the user's name with "-pw", which As
  // builds again to log in.
  static void SetUpTestSuite() {
    WorkspaceSuite::SetUpTestSuite();
    // The first element names the type std::pair; the braced ones after it could not be deduced
    // without it.
    for (const auto& [name, role] : {std::pair{"olga", "operator"}, {"vera", "viewer"}, {"erik", "engineer"}})
      ASSERT_EQ(KivhostWithInput(*ws_, std::string("user add ") + name + " --role " + role + " --users '" +
                                            ws_->dir() + "/users'",
                                 std::string(name) + "-pw\n"),
                0);
  }
  // A clean exit with status 0 on SIGTERM is checked after each test that leaves its server
  // running. A test that stops the server itself resets server_, so that it is not stopped twice.
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(SIGTERM), 0);
    }
  }
  // The caller's options come after the standard ones, and tests rely on the later of two winning:
  // one gives a second --users, another a second --listen. A new process is started before the
  // assignment drops an old one, so a test that restarts its server resets server_ first.
  void Serve(std::vector<std::string> more = {}, const std::string& script = kPlant) {
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--users", ws_->dir() + "/users"};
    args.insert(args.end(), more.begin(), more.end());
    server_ = std::make_unique<ServeProcess>(*ws_, script, args);
    ASSERT_TRUE(server_->serving());
  }
  // Returns the bare answer, without checking it, so that tests can look at refusals (401, 403,
  // 429) as well as at the 204 of a success.
  httplib::Result Login(const std::string& user, const std::string& password) {
    return server_->Client().Post("/api/login", Json{{"user", user}, {"password", password}}.dump(),
                                  "application/json");
  }
  // Logs in with the suite's password for the user and keeps what a browser would send back. After
  // a failed login the Browser is empty, and its later requests go out with no session.
  Browser As(const std::string& user) {
    auto r = Login(user, user + "-pw");
    EXPECT_TRUE(r && r->status == 204) << (r ? r->body : "no answer");
    if (!r || r->status != 204) return {};
    const std::string set = r->get_header_value("Set-Cookie");
    // A browser returns only name and value, so the attributes are cut at the first semicolon:
    // "kiv_session=ab; HttpOnly" gives "kiv_session=ab".
    return {set.substr(0, set.find(';')), r->get_header_value("X-Kiv-Token")};
  }
  httplib::Result Post(const Browser& b, const std::string& path, const Json& body) {
    return server_->Client().Post(path.c_str(), b.Headers(), body.dump(), "application/json");
  }
  httplib::Result Put(const Browser& b, const std::string& path, const std::string& body) {
    return server_->Client().Put(path.c_str(), b.Headers(), body, "application/json");
  }
  // Sends the cookie but no token, as a browser does when it simply opens an address; more adds
  // headers such as Accept.
  httplib::Result Get(const Browser& b, const std::string& path, httplib::Headers more = {}) {
    httplib::Headers h = b.Headers(false);
    h.insert(more.begin(), more.end());
    return server_->Client().Get(path.c_str(), h);
  }
  // A tap on the pump, which offers its buttons.
  void TapPump(const Browser& b) {
    // The point (60, 50) is the middle of pump's rectangle. A command is taken only while its
    // control has it on offer, otherwise the answer is 409, so tests call this before they post
    // one.
    for (const char* action : {"down", "up"})
      ASSERT_EQ(Post(b, "/api/pointer", {{"x", 60}, {"y", 50}, {"button", "left"}, {"action", action}})->status,
                200);
  }

  // Null until Serve, and again once a test has stopped the server itself.
  std::unique_ptr<ServeProcess> server_;
};

TEST_F(Access, TheUsersFileHoldsArgon2idHashesThatLibsodiumVerifiesAndIsMode0600) {
  const std::string users = ws_->dir() + "/users";
  struct stat st {};
  ASSERT_EQ(stat(users.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // sodium_init gives 0 the first time, 1 if the library is already set up and -1 on failure, so
  // anything from 0 up will do.
  ASSERT_GE(sodium_init(), 0);
  std::istringstream lines(ReadAll(users));
  std::map<std::string, std::pair<std::string, std::string>> found;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string name, role, hash;
    // The fields of a line are parted by white space, and the hash text has none within it, so
    // three reads take the line apart.
    w >> name >> role >> hash;
    found[name] = {role, hash};
  }
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found["olga"].first, "operator");
  for (const auto& [name, rh] : found) {
    EXPECT_TRUE(rh.second.starts_with("$argon2id$")) << rh.second;
    // The length is that of the name plus the three characters of "-pw", 7 for "olga-pw". The
    // newline that ended the password on standard input is thus shown not to be part of it.
    EXPECT_EQ(crypto_pwhash_str_verify(rh.second.c_str(), (name + "-pw").c_str(), name.size() + 3), 0) << name;
    EXPECT_NE(crypto_pwhash_str_verify(rh.second.c_str(), "wrong", 5), 0) << name;
    // The interactive limits.
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(rh.second.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                             crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
  }
  // No password or hash in the listing.
  std::string out;
  ASSERT_EQ(KivhostWithInput(*ws_, "user list --users '" + users + "'", "", &out), 0);
  // Sorted by name, though the suite added olga, vera and erik in that order.
  EXPECT_EQ(out, "erik engineer\nolga operator\nvera viewer\n");
}

// Each refused command must give its status and reason and leave the file as it was. Status 2
// stands for a command line that makes no sense (a bad role, name or verb), status 1 for one that
// cannot be carried out: a user who exists or does not, or no password.
TEST_F(Access, UserVerbsChangeTheFileAndRefuseWhatCannotBe) {
  const std::string users = "--users '" + ws_->dir() + "/more'";
  std::string out;
  EXPECT_EQ(KivhostWithInput(*ws_, "user add ann --role operator " + users, "one\n"), 0);
  // Taken after ann is added, so that the comparison after the loop covers all the refusals at
  // once, byte for byte.
  const std::string before = ReadAll(ws_->dir() + "/more");
  const struct {
    const char* args;
    const char* input;
    int status;
    const char* says;
  } cases[] = {
      {"user add ann", "x\n", 1, "already a user"},
      {"user add bob --role boss", "x\n", 2, "--role takes viewer, operator or engineer"},
      {"user add 'b b'", "x\n", 2, "is no user name"},
      {"user add bob", "", 1, "no password on standard input"},
      {"user passwd nobody", "x\n", 1, "no user \"nobody\""},
      {"user remove nobody", "", 1, "no user \"nobody\""},
      {"user frobnicate ann", "", 2, "unknown user verb"},
      {"user add ann --role operator", "x\n", 1, "already a user"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KivhostWithInput(*ws_, std::string(c.args) + " " + users, c.input, &out), c.status) << c.args;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
  EXPECT_EQ(ReadAll(ws_->dir() + "/more"), before);
  // passwd with --role changes the password and the role together; the listing of ann alone then
  // shows the role.
  EXPECT_EQ(KivhostWithInput(*ws_, "user passwd ann --role engineer " + users, "two\n"), 0);
  EXPECT_EQ(KivhostWithInput(*ws_, "user list ann " + users, "", &out), 0);
  EXPECT_EQ(out, "ann engineer\n");
  // No --role is given here, and the last listing shows what that means: bob is a viewer.
  EXPECT_EQ(KivhostWithInput(*ws_, "user add bob " + users, "three\n"), 0);
  EXPECT_EQ(KivhostWithInput(*ws_, "user remove ann " + users, ""), 0);
  EXPECT_EQ(KivhostWithInput(*ws_, "user list " + users, "", &out), 0);
  EXPECT_EQ(out, "bob viewer\n");
}

// Each add reads the list and must write it back with one more user. If two of them overlapped
// without waiting for each other, the later write would drop the earlier user and the listing
// would come out short.
TEST_F(Access, UsersAddedAtOnceAreAllKept) {
  const std::string file = ws_->dir() + "/crowd.users";
  // Each add gets its password from a pipe of its own, because the stdin.txt of KivhostWithInput
  // is one file for all. The shell's plain wait returns 0 whatever the background jobs returned,
  // so the listing below is the real check.
  std::string cmd = "cd '" + ws_->dir() + "' && for i in 1 2 3 4 5 6; do (printf 'pw%s\\n' $i | '" +
                    KIVHOST_FILE + "' user add u$i --users '" + file + "') & done; wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string out;
  ASSERT_EQ(KivhostWithInput(*ws_, "user list --users '" + file + "'", "", &out), 0);
  EXPECT_EQ(out, "u1 viewer\nu2 viewer\nu3 viewer\nu4 viewer\nu5 viewer\nu6 viewer\n");
}

// Nine requests are sent by four browsers each. 401 means there is no session, 403 a session whose
// role is too low, and 409 a role that would do while nothing is on offer.
TEST_F(Access, EachRoleMayDoWhatItsRoleAllowsAndNothingElseChanges) {
  Serve();
  const Browser none, viewer = As("vera"), op = As("olga"), eng = As("erik");
  // Fetched while Value1 is still 3.5, so the case that uploads it again sends a valid bag and
  // sets nothing new.
  const std::string bag = Get(eng, "/api/controls/level/bag")->body;
  ASSERT_FALSE(bag.empty());
  struct Case {
    const char* what;
    std::function<httplib::Result(const Browser&)> send;
    int viewer, op, eng;  // the status for each role (401 for no session)
  };
  const Case cases[] = {
      {"GET /api/controls", [&](const Browser& b) { return Get(b, "/api/controls"); }, 200, 200, 200},
      {"GET /screen.png", [&](const Browser& b) { return Get(b, "/screen.png"); }, 200, 200, 200},
      {"POST /api/key",
       [&](const Browser& b) { return Post(b, "/api/key", {{"key", "Tab"}}); }, 403, 200, 200},
      {"POST /api/pointer",
       [&](const Browser& b) {
         // A release with no press before it, inside level: it is accepted from those who may use
         // the pointer, yet puts nothing on offer, which the 409 of the next case needs.
         return Post(b, "/api/pointer", {{"x", 200}, {"y", 90}, {"button", "left"}, {"action", "up"}});
       },
       403, 200, 200},
      {"POST /api/commands/level (nothing on offer)",
       [&](const Browser& b) { return Post(b, "/api/commands/level", {{"value", "1"}}); }, 403, 409, 409},
      {"PUT a live value",
       [&](const Browser& b) { return Put(b, "/api/controls/level/properties/Value1", R"({"value": "7"})"); },
       403, 403, 204},
      {"PUT a bag",
       [&](const Browser& b) { return Put(b, "/api/controls/level/bag", bag); }, 403, 403, 204},
      {"PATCH live values",
       [&](const Browser& b) {
         // Made by hand, as the fixture has helpers for GET, POST and PUT only. PATCH answers 200
         // where the PUT of a single value answers 204.
         return server_->Client().Patch("/api/controls/level/properties", b.Headers(),
                                        R"({"properties": {"Value1": "7"}})", "application/json");
       },
       403, 403, 200},
      {"GET /api/journal", [&](const Browser& b) { return Get(b, "/api/journal"); }, 403, 403, 200},
  };
  for (const Case& c : cases) {
    for (const auto& [b, want, who] : {std::tuple{&none, 401, "no session"}, {&viewer, c.viewer, "viewer"},
                                       {&op, c.op, "operator"}, {&eng, c.eng, "engineer"}}) {
      // Reset by the engineer, so a refused write shows as "nothing changed".
      ASSERT_EQ(Put(eng, "/api/controls/level/properties/Value1", R"({"value": "3.5"})")->status, 204);
      auto r = c.send(*b);
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->status, want) << c.what << " as " << who << ": " << r->body;
      // Only refusals are checked for an unchanged value, since an engineer's write is meant to go
      // through.
      if (r->status == 401 || r->status == 403) {
        auto v = Get(eng, "/api/controls/level");
        // The live value cases try to write 7, so 3.5 means that the refused request did not touch
        // it. The value is written as text but reads back as a number.
        EXPECT_EQ(Json::parse(v->body)["properties"]["Value1"], 3.5) << c.what << " as " << who;
      }
    }
  }
}

TEST_F(Access, LoginLogoutAndTheSessionCookie) {
  Serve();
  // Without a session: the login page and its assets, and nothing else.
  auto page = server_->Client().Get("/");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("login.js"), std::string::npos);
  EXPECT_EQ(server_->Client().Get("/assets/login.js")->status, 200);
  EXPECT_EQ(server_->Client().Get("/api/controls")->status, 401);
  EXPECT_EQ(server_->Client().Get("/events")->status, 401);
  // The start token printed on the console opens nothing.
  EXPECT_EQ(server_->Client().Post("/api/key", server_->Auth(), R"({"key":"Tab"})", "application/json")->status,
            401);

  // (Two failures: a third would slow the next login.)
  for (const auto& [user, password] : {std::pair{"olga", "wrong"}, {"nobody", ""}}) {
    // A wrong password and an unknown name get the same status, and neither gets a cookie.
    auto r = Login(user, password);
    EXPECT_EQ(r->status, 401) << user;
    EXPECT_FALSE(r->has_header("Set-Cookie"));
  }
  auto r = Login("olga", "olga-pw");
  ASSERT_EQ(r->status, 204) << r->body;
  const std::string set = r->get_header_value("Set-Cookie");
  EXPECT_TRUE(set.starts_with("kiv_session=")) << set;
  // "kiv_session=" is 12 characters long, so the semicolon has to stand at index 44 for a value of
  // 32.
  EXPECT_EQ(set.find(';') - std::string("kiv_session=").size(), 32u) << set;  // 128 bits in hex
  EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos) << set;
  EXPECT_EQ(set.find("Secure"), std::string::npos) << set;  // no TLS here
  const Browser olga{set.substr(0, set.find(';')), r->get_header_value("X-Kiv-Token")};
  ASSERT_EQ(olga.token.size(), 32u);
  // The token belongs to the session; it is not the start token of the server, which the checks
  // below treat as a wrong one.
  EXPECT_NE(olga.token, server_->token());

  // The screen page carries the session's token.
  page = Get(olga, "/");
  EXPECT_NE(page->body.find(olga.token), std::string::npos);
  EXPECT_EQ(page->body.find(server_->token()), std::string::npos);
  auto who = Json::parse(Get(olga, "/api/session")->body);
  // The whole object is compared, so a further member in the answer would fail the test as well.
  EXPECT_EQ(who, (Json{{"users", true}, {"user", "olga"}, {"role", "operator"}}));

  // The CSRF rule stays: the session's token, and the server's own origin.
  Browser no_token = olga;
  // The cookie stays valid and only the token is wrong. The answer is therefore 403, not the 401
  // of a missing session.
  no_token.token = server_->token();
  EXPECT_EQ(Post(no_token, "/api/key", {{"key", "Tab"}})->status, 403);
  // Here cookie and token are both right, and the foreign Origin alone is enough for a refusal.
  httplib::Headers foreign = olga.Headers();
  foreign.emplace("Origin", "http://evil.example");
  EXPECT_EQ(server_->Client().Post("/api/key", foreign, R"({"key":"Tab"})", "application/json")->status, 403);
  // A login has no session token to check, so the Origin is what decides, and it does so even with
  // the right password.
  EXPECT_EQ(server_->Client()
                .Post("/api/login", {{"Origin", "http://evil.example"}}, R"({"user":"olga","password":"olga-pw"})",
                      "application/json")
                ->status,
            403);
  // The same session still works, so the refusals above came from the token and the Origin and did
  // not end it.
  EXPECT_EQ(Post(olga, "/api/key", {{"key", "Tab"}})->status, 200);

  // Logging out ends the session for good.
  EXPECT_EQ(Post(olga, "/api/logout", Json::object())->status, 204);
  // This Browser still sends its old cookie and token, so a 401 shows that the server has dropped
  // the session, whatever the browser keeps.
  EXPECT_EQ(Get(olga, "/api/controls")->status, 401);
  EXPECT_EQ(Post(olga, "/api/key", {{"key", "Tab"}})->status, 401);
}

// One server runs throughout while kivhost user changes its file from outside, so each answer
// depends on the file being looked at again without a restart.
TEST_F(Access, AChangedUsersFileCountsFromTheNextRequest) {
  const std::string file = ws_->dir() + "/live.users", users = " --users '" + file + "'";
  ASSERT_EQ(KivhostWithInput(*ws_, "user add ann --role operator" + users, "ann-pw\n"), 0);
  ASSERT_EQ(KivhostWithInput(*ws_, "user add bob" + users, "bob-pw\n"), 0);
  // The fixture has already put --users with the shared file on the command line; this second one
  // has to win.
  Serve({"--users", file});
  // As will not do here, as the passwords change and some logins must fail. A refusal has no
  // Set-Cookie: set is then empty, find gives npos, and substr of the empty text is empty too, so
  // the Browser has no cookie.
  auto login = [&](const std::string& user, const std::string& password) {
    auto r = Login(user, password);
    const std::string set = r->get_header_value("Set-Cookie");
    return std::pair{r->status, Browser{set.substr(0, set.find(';')), r->get_header_value("X-Kiv-Token")}};
  };
  const Browser ann = login("ann", "ann-pw").second, bob = login("bob", "bob-pw").second;
  EXPECT_EQ(Post(ann, "/api/key", {{"key", "Tab"}})->status, 200);
  // Removed: logged out at once, and no new login.
  ASSERT_EQ(KivhostWithInput(*ws_, "user remove ann" + users, ""), 0);
  EXPECT_EQ(Post(ann, "/api/key", {{"key", "Tab"}})->status, 401);
  // The first of two failed logins in this test. Three are needed before logins are made to wait,
  // so bob can log in again right away.
  EXPECT_EQ(login("ann", "ann-pw").first, 401);
  // A new password (and role) ends the old session; the new one has the role.
  ASSERT_EQ(KivhostWithInput(*ws_, "user passwd bob --role operator" + users, "bob-2\n"), 0);
  // Even a read with the old cookie is refused, so the change ends the session itself and does not
  // merely lower its rights.
  EXPECT_EQ(Get(bob, "/api/controls")->status, 401);
  const auto [status, bob2] = login("bob", "bob-2");
  ASSERT_EQ(status, 204);
  EXPECT_EQ(Json::parse(Get(bob2, "/api/session")->body)["role"], "operator");
  // A damaged file: the users as they were go on.
  { std::ofstream(file, std::ios::app) << "not a user line\n"; }
  EXPECT_EQ(Post(bob2, "/api/key", {{"key", "Tab"}})->status, 200);
  // Ann is still unknown after the damage: the server goes on with the last list it could read,
  // not with the one it started with.
  EXPECT_EQ(login("ann", "ann-pw").first, 401);
}

// The event stream of a session, read from a socket of its own: true once
// the server has closed it, within timeout, with frames arriving meanwhile
// (written by more, called every 100 ms).
bool StreamEnds(int port, const std::string& cookie, const std::function<void()>& more,
                std::chrono::milliseconds timeout, std::string* got) {
  // A plain Get returns once the answer is complete, which an open event stream is not, so the
  // bytes are read by hand.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The comma closes the socket before false is returned. A failed connection thus looks like a
  // stream that has not ended.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return close(fd), false;
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
  // With MSG_NOSIGNAL, sending to a closed connection is an error here and not a SIGPIPE that
  // would end the whole test program.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  bool ended = false;
  // The time is checked between polls, so the loop can run over it by one poll of up to 100 ms and
  // one call of more.
  for (const auto end = std::chrono::steady_clock::now() + timeout; !ended && std::chrono::steady_clock::now() < end;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      // 0 is an orderly close by the server and a negative result a broken connection; both count
      // as the end of the stream.
      if (n <= 0) ended = true;
      else got->append(buf, std::size_t(n));
    } else {
      // Reached only after 100 ms with nothing to read. The write made here causes the next event,
      // and a stream whose session is over ends at such an event, so without it the wait could run
      // to the timeout.
      more();
    }
  }
  close(fd);
  return ended;
}

TEST_F(Access, AnEventStreamEndsWithItsSession) {
  Serve();
  const Browser vera = As("vera"), erik = As("erik");
  int value = 0;
  // The counter runs on through both streams and wraps at 50: 1, 2, up to 49, then 0. Neighbouring
  // values differ, so each write is a real change that the stream has to report.
  auto write = [&] {
    Put(erik, "/api/controls/level/properties/Value1", "{\"value\": \"" + std::to_string(++value % 50) + "\"}");
  };
  std::string got;
  // Open, it streams frames; it does not end by itself.
  EXPECT_FALSE(StreamEnds(server_->port(), vera.cookie, write, 1500ms, &got));
  EXPECT_NE(got.find("event: frame"), std::string::npos) << got;
  // Logged out meanwhile: it ends at the next event.
  std::thread out([&] {
    // Gives the stream time to open and bring frames before the logout, which the last check of
    // the test looks for.
    std::this_thread::sleep_for(500ms);
    Post(vera, "/api/logout", Json::object());
  });
  // Emptied, or the frames of the first stream would satisfy the check on the second.
  got.clear();
  EXPECT_TRUE(StreamEnds(server_->port(), vera.cookie, write, 10s, &got));
  // A std::thread destroyed before it is joined ends the program. The check above is an EXPECT,
  // which goes on after a failure, so this line is reached either way.
  out.join();
  EXPECT_NE(got.find("event: frame"), std::string::npos) << got;
}

TEST_F(Access, AnIdleSessionExpiresAndOnlyWhatItsPersonDoesKeepsIt) {
  // Four seconds idle, and each step well inside or past it even when a
  // login (an Argon2id check) is slow, as it is under the sanitizers.
  Serve({"--session-idle", "4"});
  const Browser olga = As("olga"), vera = As("vera");
  // At about 2.4 s both sessions are still inside their four seconds. Olga's key starts her time
  // again; Vera's two reads do not.
  std::this_thread::sleep_for(2400ms);
  // Olga taps a key; Vera's page only watches.
  EXPECT_EQ(Post(olga, "/api/key", {{"key", "Tab"}})->status, 200);
  EXPECT_EQ(Get(vera, "/api/controls")->status, 200);
  EXPECT_EQ(Get(vera, "/screen.png")->status, 200);
  std::this_thread::sleep_for(2400ms);
  // Vera has now been idle for about 4.8 s although her page was read in between. Olga's last key
  // is only 2.4 s old.
  EXPECT_EQ(Get(vera, "/api/controls")->status, 401);
  EXPECT_EQ(Get(olga, "/api/controls")->status, 200);
  // Longer than the limit by itself, so olga's session is over whether or not the read just above
  // had counted.
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(Get(olga, "/api/controls")->status, 401);
  EXPECT_EQ(Post(olga, "/api/key", {{"key", "Tab"}})->status, 401);
}

TEST_F(Access, FailedLoginsAreSlowedPerUserAndPerAddress) {
  const std::string journal = ws_->dir() + "/logins.journal";
  Serve({"--journal", journal});
  // Each of these three is answered at once with 401; the third is what starts the waiting.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login("olga", "guess" + std::to_string(i))->status, 401);
  // Now even the right password waits: per user and, from this address,
  // for every user.
  for (const char* user : {"olga", "vera"}) {
    // Vera has not failed a login, so her 429 can come only from the count for the address, which
    // she shares with olga here.
    auto r = Login(user, std::string(user) + "-pw");
    EXPECT_EQ(r->status, 429) << user;
    EXPECT_EQ(r->get_header_value("Retry-After"), "1") << user;
  }
  // A little longer than the one second that Retry-After asked for, so the next guess is checked
  // and refused with 401, not put off with 429.
  std::this_thread::sleep_for(1100ms);
  // The next failure doubles the wait.
  EXPECT_EQ(Login("olga", "guess3")->status, 401);
  // The fourth failure makes the wait 2 s. This login has the right password but comes too early,
  // so it is put off and the test waits 2.1 s before trying again.
  EXPECT_EQ(Login("olga", "olga-pw")->get_header_value("Retry-After"), "2");
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(Login("olga", "olga-pw")->status, 204);
  // A success clears the count.
  EXPECT_EQ(Login("olga", "guess4")->status, 401);
  // If the success had not cleared the count, guess4 would have been the fifth failure in a row
  // and this login would have had to wait.
  EXPECT_EQ(Login("olga", "olga-pw")->status, 204);
  // Journaled, without the password.
  const auto rows = JournalRows(journal, "login");
  // The seven are guess0 to guess3, the success, guess4 and the second success. The three answers
  // of 429 leave no row.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "login|olga|||refused");
  // The fifth login is the first to succeed. Its choice column holds the role given, which a
  // refused login leaves empty.
  EXPECT_EQ(rows[4], "login|olga||operator|done");
  // Stopped before its files are read, so that the server is done writing them. SQLite normally
  // removes the -wal file on the last close, and ReadAll then finds nothing in it.
  server_->Stop(SIGTERM);
  server_.reset();
  for (const std::string& file : {journal, journal + "-wal"})
    EXPECT_EQ(ReadAll(file).find("guess"), std::string::npos) << file;
}

TEST_F(Access, ARoleLineGuardsItsCommandTagsAndTheRefusalIsJournaled) {
  const std::string journal = ws_->dir() + "/roles.journal";
  Serve({"--journal", journal});
  const Browser op = As("olga"), eng = As("erik"), viewer = As("vera");
  // The offer belongs to the control and not to the browser that tapped: the engineer below sends
  // a command on the strength of this tap by the operator.
  TapPump(op);
  EXPECT_EQ(Post(viewer, "/api/commands/pump", {{"button", 2}})->status, 403);
  // The tag of button 1 is PUMP1.START, which PUMP1.* would allow an operator; the line that names
  // engineer is the one that counts.
  auto r = Post(op, "/api/commands/pump", {{"button", 1}});
  EXPECT_EQ(r->status, 403) << r->body;
  EXPECT_NE(r->body.find("needs the role engineer"), std::string::npos) << r->body;
  // Still on offer: the engineer may send it; the operator may stop.
  EXPECT_EQ(Post(eng, "/api/commands/pump", {{"button", 1}})->status, 200);
  // Tapped anew for a fresh offer, now that the engineer's command has been sent.
  TapPump(op);
  EXPECT_EQ(Post(op, "/api/commands/pump", {{"button", 2}})->status, 200);
  EXPECT_TRUE(server_->WaitForLine("command pump button 2 tag \"PUMP1.STOP\""));
  // A refused command is recorded with its button alone, one that was sent also with its tag. Who
  // was refused is kept too, with the viewer and the operator each in a row of their own.
  EXPECT_EQ(JournalRows(journal, "command"),
            (std::vector<std::string>{"command|vera|pump|button 2|refused", "command|olga|pump|button 1|refused",
                                      "command|erik|pump|button 1 tag \"PUMP1.START\"|sent",
                                      "command|olga|pump|button 2 tag \"PUMP1.STOP\"|sent"}));
  // The operator's page shows the operator's own commands, newest first.
  auto recent = Json::parse(Get(op, "/api/journal/recent")->body);
  // Of the four command rows, olga's two: the stop that was sent and the start that was refused.
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0]["choice"], "button 2 tag \"PUMP1.STOP\"");
  EXPECT_EQ(recent[1]["result"], "refused");
}

TEST_F(Access, TheJournalAnswersByKindTimeAndLimitAsJsonAndCsv) {
  const std::string journal = ws_->dir() + "/query.journal";
  Serve({"--journal", journal});
  const Browser eng = As("erik");
  ASSERT_EQ(Put(eng, "/api/controls/level/properties/Value1", R"({"value": "7"})")->status, 204);
  // Text that is no number for Value1 is refused with 422, but the attempt is journaled all the
  // same, as failed.
  ASSERT_EQ(Put(eng, "/api/controls/level/properties/Value1", R"({"value": "nonsense"})")->status, 422);
  TapPump(eng);
  ASSERT_EQ(Post(eng, "/api/commands/pump", {{"button", 2}})->status, 200);
  auto all = Json::parse(Get(eng, "/api/journal")->body);
  // One login, two writes and one command. The taps on the pump are not journaled.
  ASSERT_EQ(all.size(), 4u) << all.dump();
  EXPECT_EQ(all[0]["kind"], "command");  // newest first
  EXPECT_EQ(all[1]["choice"], "Value1=nonsense");
  EXPECT_EQ(all[1]["result"], "failed");
  EXPECT_EQ(all[2]["choice"], "Value1=7");
  EXPECT_EQ(all[2]["user"], "erik");
  EXPECT_EQ(all[2]["address"], "127.0.0.1");
  EXPECT_EQ(all[3]["kind"], "login");
  // The kind is chosen before the limit is applied; otherwise the newest row, a command, would
  // have used up the one place.
  auto writes = Json::parse(Get(eng, "/api/journal?kind=write&limit=1")->body);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["choice"], "Value1=nonsense");
  EXPECT_EQ(Json::parse(Get(eng, "/api/journal?since=2999-01-01")->body).size(), 0u);
  // A row with exactly the time given is included, so the time of all[1] brings back all[1] and
  // the newer all[0].
  EXPECT_EQ(Json::parse(Get(eng, "/api/journal?since=" + all[1]["time"].get<std::string>())->body).size(), 2u);
  // The next page of two, after the first two.
  auto next = Json::parse(Get(eng, "/api/journal?limit=2&before=" + std::to_string(all[1]["id"].get<long>()))->body);
  // Unlike since, before leaves out the row it names: with the id of all[1] the page begins at
  // all[2].
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0]["id"], all[2]["id"]);
  EXPECT_EQ(next[1]["kind"], "login");
  for (const char* bad : {"limit=0", "limit=x", "before=0", "before=-3"})
    EXPECT_EQ(Get(eng, std::string("/api/journal?") + bad)->status, 400) << bad;
  auto csv = Get(eng, "/api/journal?kind=command", {{"Accept", "text/csv"}});
  EXPECT_TRUE(csv->get_header_value("Content-Type").starts_with("text/csv"));
  EXPECT_TRUE(csv->body.starts_with("id,time,kind,user,address,control,choice,result,detail\r\n")) << csv->body;
  // A field with quotation marks is quoted whole and its inner marks are doubled. Nothing stands
  // between the last comma and the line end because detail is empty. The id and time before the
  // match vary and are left out of it.
  EXPECT_NE(csv->body.find(",command,erik,127.0.0.1,pump,\"button 2 tag \"\"PUMP1.STOP\"\"\",sent,\r\n"),
            std::string::npos)
      << csv->body;
  // A bag upload, with its size.
  const std::string bag = Get(eng, "/api/controls/level/bag")->body;
  ASSERT_EQ(Put(eng, "/api/controls/level/bag", bag)->status, 204);
  auto bags = Json::parse(Get(eng, "/api/journal?kind=bag")->body);
  ASSERT_EQ(bags.size(), 1u);
  // The row gives only the size of the bag, not its contents.
  EXPECT_EQ(bags[0]["choice"], "a bag of " + std::to_string(bag.size()) + " bytes");
  EXPECT_EQ(bags[0]["control"], "level");
  EXPECT_EQ(bags[0]["result"], "done");
  // A cell a spreadsheet would take for a formula is text.
  EXPECT_EQ(Put(eng, "/api/controls/=SUM(A1)/properties/Value1", R"({"value": "1"})")->status, 404);
  csv = Get(eng, "/api/journal?kind=write&limit=1", {{"Accept", "text/csv"}});
  // The apostrophe in front makes a spreadsheet take the cell as text. The write named a control
  // that does not exist, and even so it has a row, marked failed.
  EXPECT_NE(csv->body.find(",'=SUM(A1),Value1=1,failed,"), std::string::npos) << csv->body;
  // A PATCH is journaled as its writes, one row each, in the body's order.
  ASSERT_EQ(server_->Client()
                .Patch("/api/controls/level/properties", eng.Headers(),
                       R"({"properties": {"Value1": "8", "Bogus": "1"}})", "application/json")
                ->status,
            200);
  const auto rows = JournalRows(journal, "write");
  // Stops the test if there are fewer than two rows, since rows.end() - 2 below would then point
  // before the beginning.
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(rows.end() - 2, rows.end()),
            (std::vector<std::string>{"write|erik|level|Value1=8|done", "write|erik|level|Bogus=1|failed"}));
}

TEST_F(Access, AJournalThatCannotBeOpenedStopsCommandsButNotTheScreenUntilItCan) {
  // The journal's folder is not there yet (a disk not mounted).
  const std::string later = ws_->dir() + "/later", journal = later + "/j";
  // The server has to start and serve without its journal; only commands are held back.
  Serve({"--journal", journal});
  const Browser op = As("olga");
  TapPump(op);
  auto r = Post(op, "/api/commands/pump", {{"button", 2}});
  EXPECT_EQ(r->status, 503) << r->body;
  EXPECT_NE(r->body.find("the journal " + journal + " cannot be opened"), std::string::npos) << r->body;
  // The refusal must come before the command goes out, so the console must not show the command
  // either.
  for (const auto& line : server_->Lines()) EXPECT_FALSE(line.starts_with("command pump button 2 tag")) << line;
  EXPECT_EQ(Get(op, "/screen.png")->status, 200);
  // Still on offer; once the folder is there the command goes, journaled.
  ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
  // Neither a restart nor a new tap is needed: the server tries the journal again for this
  // command, and the offer has outlived the refusal.
  EXPECT_EQ(Post(op, "/api/commands/pump", {{"button", 2}})->status, 200);
  // Only the command that went out has a row; at the first try there was no journal to hold the
  // refusal.
  EXPECT_EQ(JournalRows(journal, "command"),
            (std::vector<std::string>{"command|olga|pump|button 2 tag \"PUMP1.STOP\"|sent"}));
}

TEST_F(Access, AJournalOnAFullOrReadOnlyDiskRefusesCommands) {
  const std::string mnt = ws_->dir() + "/small";
  mkdir(mnt.c_str(), 0700);
  // Mounting needs rights that an ordinary user lacks, so the test is skipped where it is not
  // allowed.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    std::string at;
    // Runs on every way out of the test, a failed ASSERT included, and before TearDown has stopped
    // a running server. MNT_DETACH takes the mount away at once even though files on it are still
    // open.
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string journal = mnt + "/j";
  // Taps first each time, so that a command is on offer and the status tells about the journal.
  auto send = [&](const Browser& b) {
    TapPump(b);
    return Post(b, "/api/commands/pump", {{"button", 2}});
  };
  Serve({"--journal", journal});
  Browser op = As("olga");
  ASSERT_EQ(send(op)->status, 200);
  // The disk fills up.
  {
    std::ofstream fill(mnt + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Up to 128 blocks of 4096 bytes are 512 KiB, twice what the disk holds. The loop ends at the
    // first write that fails, and leaving the block closes the file.
    for (int i = 0; i < 128 && fill.write(block.data(), block.size()); ++i) {
    }
  }
  int status = 0;
  std::string body;
  // The first rows may still find room in pages SQLite already has.
  for (int i = 0; i < 200 && status != 503; ++i) {
    auto r = send(op);
    status = r->status;
    body = r->body;
  }
  // If none of the 200 tries was refused, this reports the last answer.
  EXPECT_EQ(status, 503) << body;
  EXPECT_NE(body.find("the journal cannot be written"), std::string::npos) << body;
  // Room again: commands go again.
  std::remove((mnt + "/filler").c_str());
  // The same server goes on, with no restart after the failed writes.
  EXPECT_EQ(send(op)->status, 200);
  EXPECT_EQ(server_->Stop(SIGTERM), 0);
  // The server must be gone before the next step: a file system cannot be made read-only while a
  // file on it is open for writing.
  server_.reset();

  // A journal on a disk that turned read-only.
  ASSERT_EQ(std::system(("mount -o remount,ro '" + mnt + "'").c_str()), 0);
  Serve({"--journal", journal});
  // Logging in still works with a journal that cannot take the row; only commands are refused for
  // it.
  op = As("olga");
  auto r = send(op);
  EXPECT_EQ(r->status, 503) << r->body;
  EXPECT_NE(r->body.find("the journal " + journal + " cannot be written"), std::string::npos) << r->body;
  EXPECT_EQ(Get(op, "/screen.png")->status, 200);
}

TEST_F(Access, ACommandKilledBetweenJournalAndPublishIsMarkedNotSentOnRestart) {
  const std::string journal = ws_->dir() + "/killed.journal";
  // The child takes over the environment when it is started, so the variable is set just for this
  // Serve and removed at once. The second server then runs without the pause.
  setenv("KIVHOST_TEST_PAUSE_BEFORE_PUBLISH_MS", "5000", 1);
  Serve({"--journal", journal});
  unsetenv("KIVHOST_TEST_PAUSE_BEFORE_PUBLISH_MS");
  const Browser op = As("olga");
  TapPump(op);
  // The server holds this request through the pause, so it is sent from a thread of its own while
  // the test watches the journal. Its result does not matter, as the server is killed meanwhile.
  std::thread sender([&] { Post(op, "/api/commands/pump", {{"button", 2}}); });
  // The row is written as pending before the message goes out. Seeing it means that the server is
  // now between the two steps, with up to five seconds left to kill it there.
  const bool pending = kivtest::WaitUntil([&] {
    auto rows = JournalRows(journal, "command");
    return !rows.empty() && rows.back().ends_with("|pending");
  }, 10s);
  // An EXPECT and not an ASSERT: returning here would destroy the sender thread before it is
  // joined and end the whole program.
  EXPECT_TRUE(pending);
  // Stop reports an end by signal as a shell does, 128 plus its number, so 137 for SIGKILL.
  EXPECT_EQ(server_->Stop(SIGKILL), 128 + SIGKILL);
  // Only now: killing the server breaks the connection and so releases the waiting request.
  sender.join();
  server_.reset();
  for (const auto& line : JournalRows(journal)) EXPECT_EQ(line.find("|sent"), std::string::npos) << line;
  Serve({"--journal", journal});
  // On starting, the server finds the row left pending and marks it in place, so there is still
  // one row for the command.
  EXPECT_EQ(JournalRows(journal, "command"),
            (std::vector<std::string>{"command|olga|pump|button 2 tag \"PUMP1.STOP\"|not sent"}));
}

TEST_F(Access, TheDesignerIsTheEngineersAndItsSavesAreJournaled) {
  const std::string file = ws_->dir() + "/designed.kiv", journal = ws_->dir() + "/design.journal";
  Serve({"--design", file, "--journal", journal});
  const Browser viewer = As("vera"), op = As("olga"), eng = As("erik");
  for (const Browser* b : {&viewer, &op}) {
    EXPECT_EQ(Put(*b, "/api/controls/level/rect", R"({"rect": [120, 0, 200, 80]})")->status, 403);
    EXPECT_EQ(Post(*b, "/api/save", Json::object())->status, 403);
  }
  // The file is made only by a save, and the two saves so far were refused.
  EXPECT_EQ(ReadAll(file), "");  // never written
  // Index 1 is level, the second control created. Its rectangle is still that of the script, so
  // the refused requests for [120, 0, 200, 80] changed nothing.
  EXPECT_EQ(Json::parse(Get(eng, "/api/controls")->body)[1]["rect"], (Json{120, 0, 240, 100}));
  EXPECT_EQ(Post(eng, "/api/save", Json::object())->status, 204);
  // The screen's role lines go with it.
  EXPECT_NE(ReadAll(file).find("\nrole engineer PUMP1.START\n"), std::string::npos) << ReadAll(file);
  // A single row: the refused saves of the viewer and the operator are not recorded under this
  // kind.
  EXPECT_EQ(JournalRows(journal, "save"), (std::vector<std::string>{"save|erik|||done"}));
}

TEST_F(Access, RowsOlderThanTheRetentionGoWhenTheJournalOpens) {
  const std::string journal = ws_->dir() + "/kept.journal";
  // This first run is only there to make the journal and its table; the rows are then put in by
  // hand while no server has it open.
  Serve({"--journal", journal});
  server_->Stop(SIGTERM);
  server_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(journal.c_str(), &db), SQLITE_OK);
  // One row has a fixed time long past, the other is always 20 days old, so that the test does not
  // age. Both use the same form, year first and ending in Z, so comparing them as text puts them
  // in order of time.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO journal (time, kind, user, address, control, choice, result, detail) VALUES "
                         "('2001-05-01T10:00:00.000Z', 'command', 'old', '', 'pump', 'button 1', 'sent', ''),"
                         "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-20 days'), 'command', 'recent', '', 'pump', "
                         "'button 1', 'sent', '')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // Kept for ever with 0 days; then 30 days keep the recent row only.
  for (const auto& [days, want] :
       {std::pair{"0", std::vector<std::string>{"command|old|pump|button 1|sent", "command|recent|pump|button 1|sent"}},
        {"30", std::vector<std::string>{"command|recent|pump|button 1|sent"}}}) {
    // The order of the two runs matters: with 0 nothing is deleted, while 30 removes the old row
    // for good. Removal is done by the time the server is serving, so the rows can be read
    // straight away.
    Serve({"--journal", journal, "--journal-days", days});
    EXPECT_EQ(JournalRows(journal, "command"), want) << days;
    server_->Stop(SIGTERM);
    server_.reset();
  }
}

// ---- with a broker: the row is there before the message ----

class JournalCheckingRecorder : public kivhost::mqtt::Consumer {
 public:
  explicit JournalCheckingRecorder(std::string journal) : journal_(std::move(journal)) {}
  // The journal is read before the lock is taken, so a read that waits for the database does not
  // hold up seen().
  void OnMessage(std::string topic, std::string payload) override {
    // Read at the moment the message arrives: the row must already be there.
    const auto rows = JournalRows(journal_, "command");
    std::lock_guard lock(mutex_);
    // One entry holds the message, the number of command rows found and the newest of them, such
    // as "PUMP1.STOP=1 rows 2 command|olga|...".
    seen_.push_back(topic + "=" + payload + " rows " + std::to_string(rows.size()) + " " +
                    (rows.empty() ? std::string() : rows.back()));
  }
  void OnNotice(std::string) override {}
  // Returns a copy made under the lock, so the test can walk through it while messages still come
  // in.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::string journal_;
  // Guards seen_, which OnMessage fills while the test's own thread polls it.
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(Access, ACommandIsInTheJournalBeforeASubscriberSeesIt) {
  kivtest::Broker broker;
  ASSERT_TRUE(broker.Start()) << broker.log();
  const std::string journal = ws_->dir() + "/broker.journal";
  // Declared before the subscriber, which holds a pointer to it, and so destroyed after it.
  JournalCheckingRecorder recorder(journal);
  kivhost::mqtt::Client subscriber(kivtest::TestOptions(broker.port()), &recorder);
  subscriber.Subscribe("PUMP1.STOP");
  std::string error;
  ASSERT_TRUE(subscriber.Start(&error)) << error;
  // The subscription has to be confirmed before any command is sent, or the broker could let the
  // first message go by with nobody to receive it.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return subscriber.counters().subscribed >= 1; }));
  const std::string where = "127.0.0.1:" + std::to_string(broker.port());
  Serve({"--journal", journal, "--broker", where});
  // Likewise the server must be connected first, so that its commands reach the broker.
  ASSERT_TRUE(server_->WaitForLine("mqtt connected " + where));
  const Browser op = As("olga");
  for (int i = 0; i < 3; ++i) {
    TapPump(op);
    ASSERT_EQ(Post(op, "/api/commands/pump", {{"button", 2}})->status, 200);
  }
  // The answer to the POST does not mean that the subscriber has its message yet, so wait for all
  // three.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return recorder.seen().size() >= 3; }));
  const auto seen = recorder.seen();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Message i must have found i + 1 rows: the third, with i = 2, reads "rows 3". The text stops
    // before the result because the row may be pending or already sent when the message arrives.
    const std::string want = "PUMP1.STOP=1 rows " + std::to_string(i + 1) + " command|olga|pump|button 2 tag \"PUMP1.STOP\"|";
    EXPECT_TRUE(seen[i].starts_with(want)) << seen[i];
  }
  EXPECT_EQ(JournalRows(journal, "source").size(), 1u);  // mqtt connected
  server_->Stop(SIGTERM);
  server_.reset();
  subscriber.Stop();
}

// ---- over TLS, beyond loopback ----

// curl ARGS against the server: its exit status, and what it printed
// (with -D -, the answer's header first).
std::pair<int, std::string> Curl(const Workspace& ws, const std::string& args) {
  const std::string out = ws.dir() + "/curl.out";
  // -k accepts the test's self-signed certificate and --max-time keeps a server that does not
  // answer from blocking the test. Each call overwrites curl.out, so calls must not overlap.
  const int status = std::system(("curl -sk --max-time 10 " + args + " >'" + out + "' 2>&1 </dev/null").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out)};
}

TEST_F(Access, OverTlsBeyondLoopbackOnlyLoggedInUsersAreServedAndTheCookieIsSecure) {
  const std::string cert = ws_->dir() + "/cert.pem", key = ws_->dir() + "/key.pem";
  // A certificate signed by its own key and valid for one day. -nodes leaves the key without a
  // passphrase, which nobody would be there to type.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                         "' -out '" + cert + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string journal = ws_->dir() + "/tls.journal";
  // This --listen follows the fixture's loopback one and has to win over it.
  Serve({"--listen", "0.0.0.0:0", "--tls-cert", cert, "--tls-key", key, "--journal", journal});
  // With users and TLS both given there is nothing to warn about, unlike with --insecure.
  for (const auto& line : server_->Lines()) EXPECT_FALSE(line.starts_with("warning:")) << line;
  EXPECT_TRUE(server_->Lines().back().starts_with("serving https://0.0.0.0:")) << server_->Lines().back();
  const std::string base = "https://127.0.0.1:" + std::to_string(server_->port());
  // curl's -d would otherwise announce form data. The Origin is the server's own, https and port
  // included, as a browser on its page would send it.
  const std::string json = " -H 'Content-Type: application/json' -H 'Origin: " + base + "'";

  // Nobody unknown sees the screen; plain HTTP gets nothing.
  EXPECT_EQ(Curl(*ws_, "-o /dev/null -w '%{http_code}' " + base + "/api/controls").second, "401");
  // Plain HTTP to the TLS port may fail in more than one way, so the check is only that nothing of
  // the screen comes back.
  EXPECT_EQ(Curl(*ws_, "http://127.0.0.1:" + std::to_string(server_->port()) + "/api/controls").second.find("pump"),
            std::string::npos);
  // The login: a Secure cookie and the session's token.
  auto [status, head] = Curl(*ws_, "-D - -o /dev/null -X POST" + json +
                                       " -d '{\"user\":\"olga\",\"password\":\"olga-pw\"}' " + base + "/api/login");
  ASSERT_EQ(status, 0) << head;
  EXPECT_NE(head.find(" 204"), std::string::npos) << head;
  std::string cookie, token;
  // The stream has its own copy of the text, so head can be used again here for one line after
  // another.
  for (std::istringstream lines(head); std::getline(lines, head);) {
    // Header lines end in CR LF and getline takes off only the LF; the CR would otherwise end up
    // in the token.
    if (!head.empty() && head.back() == '\r') head.pop_back();
    // Header names may come in any case, so they are compared in lower case. The values are cut
    // from the line as it came, because lowering them could change the cookie or token.
    const std::string lower = [&] { std::string l = head; for (char& c : l) c = char(std::tolower(c)); return l; }();
    if (lower.starts_with("set-cookie: ")) {
      // "set-cookie: " is 12 characters, and the second argument of substr is a length, so the 12
      // is taken off the position of the semicolon too. The token's header name takes 13.
      cookie = head.substr(12, head.find(';') - 12);
      EXPECT_NE(head.find("; Secure"), std::string::npos) << head;
      EXPECT_NE(head.find("HttpOnly"), std::string::npos) << head;
    }
    if (lower.starts_with("x-kiv-token: ")) token = head.substr(13);
  }
  ASSERT_TRUE(cookie.starts_with("kiv_session=")) << cookie;
  const std::string as_olga = " -H 'Cookie: " + cookie + "' -H 'X-Kiv-Token: " + token + "'" + json;
  // Olga taps the pump and stops it; the journal has it with her name.
  for (const char* action : {"down", "up"})
    EXPECT_EQ(Curl(*ws_, "-o /dev/null -w '%{http_code}' -X POST" + as_olga +
                             " -d '{\"x\":60,\"y\":50,\"button\":\"left\",\"action\":\"" + action + "\"}' " + base +
                             "/api/pointer")
                  .second,
              "200");
  EXPECT_EQ(Curl(*ws_, "-o /dev/null -w '%{http_code}' -X POST" + as_olga + " -d '{\"button\":2}' " + base +
                           "/api/commands/pump")
                .second,
            "200");
  // The refused calls without a session leave no command row, so this one row is the whole list.
  EXPECT_EQ(JournalRows(journal, "command"),
            (std::vector<std::string>{"command|olga|pump|button 2 tag \"PUMP1.STOP\"|sent"}));
  // A page of the plain-HTTP origin is another site.
  EXPECT_EQ(Curl(*ws_, "-o /dev/null -w '%{http_code}' -X POST -H 'Cookie: " + cookie + "' -H 'X-Kiv-Token: " +
                           token + "' -H 'Origin: http://127.0.0.1:" + std::to_string(server_->port()) +
                           "' -d '{\"key\":\"Tab\"}' " + base + "/api/key")
                .second,
            "403");
}

// ---- listening beyond loopback ----

TEST_F(Access, BeyondLoopbackNeedsUsersAndTlsOrInsecure) {
  const std::string script = ws_->Write("open.kiv", "window 100 100\n");
  std::string out;
  // Each of these three ends at once with status 2 instead of serving, and its message names just
  // the options still missing: both kinds, then TLS, then users.
  EXPECT_EQ(KivhostWithInput(*ws_, "serve '" + script + "' --listen 0.0.0.0:0", "", &out), 2);
  EXPECT_NE(out.find("needs --users FILE and --tls-cert FILE --tls-key FILE (or --insecure, for a closed test "
                     "bench only)"),
            std::string::npos)
      << out;
  EXPECT_EQ(KivhostWithInput(*ws_, "serve '" + script + "' --listen 0.0.0.0:0 --users '" + ws_->dir() + "/users'",
                             "", &out),
            2);
  EXPECT_NE(out.find("needs --tls-cert FILE --tls-key FILE"), std::string::npos) << out;
  // The test makes no c.pem or k.pem: the missing --users is what gets reported.
  EXPECT_EQ(KivhostWithInput(*ws_, "serve '" + script + "' --listen 0.0.0.0:0 --tls-cert c.pem --tls-key k.pem", "",
                             &out),
            2);
  EXPECT_NE(out.find("needs --users FILE (or --insecure"), std::string::npos) << out;
  // A process of its own and not server_, so TearDown does not see it and its exit is checked
  // here. --insecure takes the place of users and TLS, at the price of a warning as the first
  // line.
  ServeProcess open(*ws_, "window 100 100\n", {"--listen", "0.0.0.0:0", "--insecure"});
  ASSERT_TRUE(open.serving());
  EXPECT_TRUE(open.Lines()[0].starts_with("warning: 0.0.0.0 is not a loopback address and --insecure is given"))
      << open.Lines()[0];
  EXPECT_EQ(open.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace serve_test

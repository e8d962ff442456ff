// The HTTP engine under kivhost serve, driven from outside over raw
// loopback sockets as a hostile or a careless client would: tricklers,
// header floods, pipelining, conflicting lengths, streams that close or do
// not read, shutdown while clients hold connections, and TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "serve_fixture.h"

namespace serve_test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kScreen = R"(window 200 160
create flow Zevro.BarGraph.1 0 0 100 160
set flow MaxCalibration 100
set flow Value1 40
set flow ControlType 1
set flow ControlButton1Tag "valve.open"
)";

// A TCP connection to the server from a loopback address of our choice
// (127.0.0.2 is another client as far as the server can tell).
class Raw {
 public:
  Raw(int port, const char* from = "127.0.0.1", int rcvbuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
  }
  ~Raw() { Close(); }
  Raw(const Raw&) = delete;
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& s) {
    return fd_ >= 0 && send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
  }
  // Reads what comes within timeout; stops early once until is in it, or
  // the server closed (*closed then true).
  std::string Read(std::chrono::milliseconds timeout, const std::string& until = "", bool* closed = nullptr) {
    std::string got;
    const auto end = Clock::now() + timeout;
    if (closed) *closed = false;
    while (fd_ >= 0 && Clock::now() < end) {
      if (!until.empty() && got.find(until) != std::string::npos) break;
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (poll(&p, 1, int(std::max<long>(1, left.count()))) <= 0) continue;
      char buf[65536];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buf, std::size_t(n));
    }
    return got;
  }
  // Whether the server closes the connection within timeout (what it sends
  // meanwhile is read and dropped).
  bool ClosedWithin(std::chrono::milliseconds timeout) {
    bool closed = false;
    Read(timeout, "", &closed);
    return closed;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Answer {
  int status = 0;
  std::string head, body;
};

// The answers in text, in order (bodies by Content-Length).
std::vector<Answer> Answers(std::string text) {
  std::vector<Answer> out;
  while (true) {
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos || !text.starts_with("HTTP/1.1 ")) break;
    Answer a;
    a.head = text.substr(0, end + 2);
    a.status = std::atoi(text.c_str() + 9);
    std::size_t length = 0;
    const std::size_t cl = a.head.find("Content-Length: ");
    if (cl != std::string::npos) length = std::strtoul(a.head.c_str() + cl + 16, nullptr, 10);
    if (text.size() < end + 4 + length) break;
    a.body = text.substr(end + 4, length);
    text.erase(0, end + 4 + length);
    out.push_back(a);
  }
  return out;
}

std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

long RssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

class Engine : public WorkspaceSuite {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServeProcess>(*ws_, kScreen);
    ASSERT_TRUE(server_->serving());
  }
  void TearDown() override { EXPECT_EQ(server_->Stop(SIGTERM), 0); }
  // A GET from another client address answered within the time.
  bool Answered(const char* from = "127.0.0.2", std::chrono::milliseconds within = 2s) {
    Raw r(server_->port(), from);
    if (!r.Send(Get("/api/controls"))) return false;
    const auto a = Answers(r.Read(within, "]"));
    return a.size() == 1 && a[0].status == 200;
  }
  std::string Put(const std::string& value) {
    const std::string body = Json{{"value", value}}.dump();
    return "PUT /api/controls/flow/properties/Value1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kiv-Token: " +
           server_->token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  double Value() {
    auto r = server_->Client().Get("/api/controls/flow");
    return Json::parse(r->body)["properties"]["Value1"].get<double>();
  }
  std::unique_ptr<ServeProcess> server_;
};

// Connections trickling a header byte at a time: one address holds at most
// its bound, each is closed once its header's whole time is up however
// steadily it trickles, and other clients are answered throughout.
TEST_F(Engine, TricklersAreBoundedPerAddressAndInTimeAndOthersAreAnswered) {
  std::vector<std::unique_ptr<Raw>> tricklers;
  for (int i = 0; i < 300; ++i) {
    tricklers.push_back(std::make_unique<Raw>(server_->port()));
    tricklers.back()->Send("GET / HTTP/1.1\r\nX-Slow: ");
  }
  // Beyond 256 from one address: closed at once.
  int refused = 0;
  for (int i = 256; i < 300; ++i) refused += tricklers[std::size_t(i)]->ClosedWithin(2s);
  EXPECT_EQ(refused, 44);
  const auto start = Clock::now();
  int answered = 0, asked = 0;
  while (Clock::now() - start < 13s) {
    for (int i = 0; i < 256; ++i) tricklers[std::size_t(i)]->Send("a");
    ++asked;
    answered += Answered();
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(answered, asked);
  // The header's time (10 s) is up for all of them though each kept sending.
  int closed = 0;
  for (int i = 0; i < 256; ++i) closed += tricklers[std::size_t(i)]->ClosedWithin(100ms);
  EXPECT_EQ(closed, 256);
  EXPECT_TRUE(Answered("127.0.0.1"));
}

// Exactly 64 fields are read; the 65th is refused at once, before the
// header ends, as is a header past its size; nothing of them is kept.
TEST_F(Engine, HeaderFieldsAreCountedAndBoundedWhileTheyAreRead) {
  std::string fields;
  for (int i = 0; i < 63; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
  {
    Raw r(server_->port());
    r.Send(Get("/api/controls", fields));  // Host and 63 more: 64
    const auto a = Answers(r.Read(5s, "]"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 200);
  }
  struct Case {
    const char* what;
    std::string sent;
    const char* error;
  };
  const Case cases[] = {
      {"the 65th field", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "X-F63: v\r\n",
       "more than 64 header fields"},
      {"a field of 40 KiB", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(40 << 10, 'b'),
       "the header is larger than 32768 bytes"},
  };
  for (const Case& c : cases) {
    Raw r(server_->port());
    r.Send(c.sent);  // no blank line: the header has not ended
    bool closed = false;
    const auto a = Answers(r.Read(5s, "}", &closed));
    ASSERT_EQ(a.size(), 1u) << c.what;
    EXPECT_EQ(a[0].status, 431) << c.what;
    EXPECT_EQ(Json::parse(a[0].body)["error"], c.error) << c.what;
    EXPECT_NE(a[0].head.find("Connection: close"), std::string::npos) << c.what;
  }
  // A flood of a million lines costs the server nothing it keeps.
  const long before = RssKiB(server_->pid());
  {
    Raw r(server_->port());
    std::string flood = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 20000; ++i) flood += "X: y\r\n";
    for (int i = 0; i < 50 && r.Send(flood); ++i) {
    }
    EXPECT_TRUE(r.ClosedWithin(5s));
  }
  EXPECT_LT(RssKiB(server_->pid()) - before, 16 * 1024);
  EXPECT_TRUE(Answered());
}

// Requests sent back to back on one connection are each answered, in
// order, and each carried out.
TEST_F(Engine, PipelinedRequestsAreAnsweredInOrder) {
  Raw r(server_->port());
  r.Send(Get("/api/controls") + Put("61") + Get("/api/controls/flow") + Get("/nope") + Put("62") +
         Get("/api/controls/flow", "Connection: close\r\n"));
  bool closed = false;
  const std::string text = r.Read(10s, "", &closed);
  EXPECT_TRUE(closed);
  const auto a = Answers(text);
  ASSERT_EQ(a.size(), 6u) << text;
  const int want[] = {200, 204, 200, 404, 204, 200};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(a[i].status, want[i]) << i;
  EXPECT_EQ(Json::parse(a[2].body)["properties"]["Value1"], 61.0);
  EXPECT_EQ(Json::parse(a[5].body)["properties"]["Value1"], 62.0);
}

// A kept-alive connection serves any number of requests; it closes when
// idle, not after a count.
TEST_F(Engine, KeepAliveIsNotBoundedByCount) {
  Raw r(server_->port());
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(r.Send(Get("/api/controls"))) << i;
    const auto a = Answers(r.Read(5s, "]"));
    ASSERT_EQ(a.size(), 1u) << i;
    EXPECT_EQ(a[0].status, 200);
    EXPECT_NE(a[0].head.find("Connection: keep-alive"), std::string::npos) << i;
  }
}

// Two different lengths: which body is meant cannot be told, so neither
// is used. The same length twice is one length.
TEST_F(Engine, ConflictingContentLengthsAreRefused) {
  const std::string body = R"({"value": "55"})";
  const std::string head = "PUT /api/controls/flow/properties/Value1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kiv-Token: " +
                           server_->token() + "\r\nContent-Type: application/json\r\n";
  const std::string len = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  {
    Raw r(server_->port());
    r.Send(head + len + "Content-Length: 3\r\n\r\n" + body);
    const auto a = Answers(r.Read(5s, "}"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 400);
    EXPECT_EQ(Json::parse(a[0].body)["hresult"], "0x80070057");
  }
  EXPECT_EQ(Value(), 40.0);
  Raw r(server_->port());
  r.Send(head + len + len + "\r\n" + body);
  const auto a = Answers(r.Read(5s, "\r\n\r\n"));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 204);
  EXPECT_EQ(Value(), 55.0);
}

// Error answers: the code alone in "hresult", its name and meaning beside.
TEST_F(Engine, ErrorAnswersCarryTheCodeApartFromItsName) {
  auto r = server_->Client().Put("/api/controls/flow/properties/Nope", server_->Auth(), R"({"value": "1"})",
                                 "application/json");
  ASSERT_EQ(r->status, 404);
  const Json j = Json::parse(r->body);
  EXPECT_EQ(j["hresult"], "0x80020006");
  EXPECT_EQ(j["hresult_name"], "DISP_E_UNKNOWNNAME");
  EXPECT_FALSE(j["message"].get<std::string>().empty());
  EXPECT_FALSE(j["error"].get<std::string>().empty());
}

// All 128 stream slots taken: one page closing its stream frees its slot
// at once, not at the next keep-alive write.
TEST_F(Engine, AStreamClosedByItsClientFreesItsSlotAtOnce) {
  std::vector<std::unique_ptr<EventReader>> streams;
  for (int i = 0; i < 128; ++i) streams.push_back(std::make_unique<EventReader>(server_->port()));
  for (auto& s : streams) ASSERT_TRUE(s->WaitFor([](auto& e) { return e.type == "frame"; }));
  {
    Raw extra(server_->port());
    extra.Send(Get("/events"));
    EXPECT_TRUE(extra.Read(5s, "\r\n").starts_with("HTTP/1.1 503")) << "all slots taken";
  }
  streams.back()->Close();
  const auto start = Clock::now();
  bool got = false;
  while (!got && Clock::now() - start < 2s) {
    Raw again(server_->port());
    again.Send(Get("/events"));
    got = again.Read(2s, "\r\n").starts_with("HTTP/1.1 200");
    if (!got) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(got);
  EXPECT_LT(Clock::now() - start, 1s);
}

// AddressSanitizer keeps freed blocks in a quarantine of 256 MiB before it
// reuses them, which a bound on the server's memory would count as held:
// a server started meanwhile runs without it (elsewhere the setting is
// read by nothing).
class NoQuarantine {
 public:
  NoQuarantine() {
    const char* now = std::getenv("ASAN_OPTIONS");
    if (now) saved_ = now;
    const std::string options = saved_ ? *saved_ + ":quarantine_size_mb=0" : "quarantine_size_mb=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
  ~NoQuarantine() {
    if (saved_) setenv("ASAN_OPTIONS", saved_->c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
  }

 private:
  std::optional<std::string> saved_;
};

// Streams that never read while big events come: each is dropped once its
// queue holds its bytes' worth, and what it held is given back.
TEST(EngineProcess, AStalledStreamIsBoundedByBytes) {
  Workspace ws;
  std::unique_ptr<ServeProcess> server;
  {
    NoQuarantine plain_allocator;
    server = std::make_unique<ServeProcess>(ws, kScreen);
  }
  ASSERT_TRUE(server->serving());
  const std::string label(100000, 'L');
  auto client = server->Client();
  ASSERT_EQ(client.Put("/api/controls/flow/properties/ControlButton1Label", server->Auth(),
                       Json{{"value", label}}.dump(), "application/json")->status, 204);
  std::vector<std::unique_ptr<Raw>> stalled;
  for (int i = 0; i < 10; ++i) {
    stalled.push_back(std::make_unique<Raw>(server->port(), "127.0.0.1", 4096));
    stalled.back()->Send(Get("/events"));
  }
  std::this_thread::sleep_for(300ms);
  const long before = RssKiB(server->pid());
  // Each tap offers the buttons to every stream: a line and an offer of
  // 100 kB each.
  for (int i = 0; i < 40; ++i)
    for (const char* action : {"down", "up"})
      ASSERT_EQ(client.Post("/api/pointer", server->Auth(),
                            Json{{"x", 50}, {"y", 80}, {"button", "left"}, {"action", action}}.dump(),
                            "application/json")->status, 200);
  const long after = RssKiB(server->pid());
  // 10 streams x 40 taps x 200 kB would be 80 MB held.
  EXPECT_LT(after - before, 32 * 1024) << before << " KiB before, " << after << " after";
  // A reading stream still gets everything.
  EventReader reader(server->port());
  EXPECT_TRUE(reader.WaitFor([](auto& e) { return e.type == "frame"; }));
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// SIGTERM ends the process at once though clients trickle and streams are
// open, with status 0.
TEST(EngineProcess, SigtermEndsItWithinABoundedTimeWhileClientsTrickle) {
  Workspace ws;
  ServeProcess server(ws, kScreen);
  ASSERT_TRUE(server.serving());
  std::vector<std::unique_ptr<Raw>> tricklers;
  for (int i = 0; i < 60; ++i) {
    tricklers.push_back(std::make_unique<Raw>(server.port()));
    tricklers.back()->Send("GET / HTTP/1.1\r\nX-Slow: a");
  }
  std::vector<std::unique_ptr<EventReader>> streams;
  for (int i = 0; i < 20; ++i) streams.push_back(std::make_unique<EventReader>(server.port()));
  for (auto& s : streams) ASSERT_TRUE(s->WaitFor([](auto& e) { return e.type == "frame"; }));
  const auto start = Clock::now();
  EXPECT_EQ(server.Stop(SIGTERM, 8s), 0);
  EXPECT_LT(Clock::now() - start, 5s);
  for (auto& s : streams) EXPECT_TRUE(s->WaitEnded(2s));
}

// HTTPS with a certificate made here: a TLS 1.2 client is served, a client
// that only speaks TLS 1.1 is refused, and plain HTTP is not served.
TEST(EngineProcess, ServesHttpsOnlyWithModernProtocols) {
  Workspace ws;
  const std::string cert = ws.dir() + "/cert.pem", key = ws.dir() + "/key.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                           key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ServeProcess server(ws, kScreen, {"--listen", "127.0.0.1:0", "--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(server.serving());
  bool https = false;
  for (const auto& l : server.Lines()) https |= l.starts_with("serving https://127.0.0.1:");
  EXPECT_TRUE(https);
  const std::string port = std::to_string(server.port());
  const std::string out = ws.dir() + "/out.txt";
  auto run = [&](const std::string& cmd) {
    const int status = std::system((cmd + " >" + out + " 2>&1 </dev/null").c_str());
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return std::make_pair(status, ss.str());
  };
  auto [status, body] = run("curl -sk --max-time 10 --tlsv1.2 https://127.0.0.1:" + port + "/api/controls");
  EXPECT_EQ(status, 0) << body;
  EXPECT_NE(body.find("\"flow\""), std::string::npos) << body;
  // The token check and its Origin rule hold over HTTPS too.
  std::tie(status, body) = run("curl -sk --max-time 10 -o /dev/null -w '%{http_code}' -X PUT -H 'X-Kiv-Token: " +
                               server.token() + "' -H 'Origin: https://127.0.0.1:" + port +
                               "' -d '{\"value\":\"9\"}' https://127.0.0.1:" + port +
                               "/api/controls/flow/properties/Value1");
  EXPECT_EQ(body, "204");
  std::tie(status, body) = run("timeout 10 openssl s_client -connect 127.0.0.1:" + port + " -tls1_1");
  EXPECT_NE(status, 0) << body;
  std::tie(status, body) = run("timeout 10 openssl s_client -connect 127.0.0.1:" + port + " -tls1_2 -brief");
  EXPECT_NE(body.find("TLSv1.2"), std::string::npos) << body;
  {
    Raw plain(server.port());
    plain.Send(Get("/api/controls"));
    bool closed = false;
    const std::string got = plain.Read(5s, "", &closed);
    EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;
    EXPECT_EQ(got.find("flow"), std::string::npos);
  }
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(EngineProcess, TlsOptionsGoTogetherAndMustBeUsable) {
  Workspace ws;
  const std::string junk = ws.Write("junk.pem", "not a certificate\n");
  std::string out;
  EXPECT_EQ(ws.Kivhost({"serve", ws.Write("s.kiv", "window 20 20\n"), "--tls-cert", junk}, &out), 2);
  EXPECT_EQ(ws.Kivhost({"serve", ws.Write("s.kiv", "window 20 20\n"), "--listen", "127.0.0.1:0", "--tls-cert",
                        junk, "--tls-key", junk},
                       &out),
            2);
}

}  // namespace
}  // namespace serve_test

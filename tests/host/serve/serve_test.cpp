// kivhost serve end to end: a server on a free loopback port, driven over
// HTTP as a browser or another program would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "serve_fixture.h"

namespace serve_test {
namespace {

using Json = nlohmann::json;

// A bar graph with a button command, a readout with a numeric one, and a
// command control, on a small window.
constexpr const char* kScreen = R"(window 200 160
create flow Zevro.BarGraph.1 0 0 100 160
set flow DeviceName "Flow"
set flow MaxCalibration 100
set flow Value1 40
set flow ControlType 1
set flow ControlButton1Label "Open"
set flow ControlButton1Tag "valve.open"
set flow ControlButton1BackColor 0x0000A000
set flow ControlButton3Label "Close"
set flow ControlButton3Tag "valve.close"
create level Zevro.Readout.1 100 0 200 80
set level Value1 3.5
set level ControlType 2
set level ControlNumericExpression "x*2"
set level ControlNumericTarget "tank.setpoint"
create start Zevro.Command.1 100 80 200 160
)";

// Gives each test a server process of its own, running kScreen, while the directory and registry
// are shared by the suite. A test may therefore change properties or leave offers open without
// disturbing the next one. The helpers open a new connection for each request; Put and Post add
// the token, while Value reads without it.
class Serve : public WorkspaceSuite {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServeProcess>(*ws_, kScreen);
    ASSERT_TRUE(server_->serving());
  }
  // Stop gives 143 when the signal itself kills the process and -1 when the exit takes longer than
  // 20 seconds, so 0 means that the server handled the signal and returned.
  void TearDown() override {
    // Every server ends cleanly on SIGTERM: exit 0 (and, sanitized, no report).
    EXPECT_EQ(server_->Stop(SIGTERM), 0);
  }

  httplib::Result Put(const std::string& path, const std::string& body) {
    return server_->Client().Put(path.c_str(), server_->Auth(), body, "application/json");
  }
  httplib::Result Post(const std::string& path, const std::string& body) {
    return server_->Client().Post(path.c_str(), server_->Auth(), body, "application/json");
  }
  // An answer without a "lines" member gives null here, which callers that expect a refusal have
  // to handle.
  Json Lines(const httplib::Result& r) { return Json::parse(r->body)["lines"]; }
  // Button down and up at the centre of a control of kScreen.
  Json Tap(int x, int y) {
    // The lines of both requests go into one array in order, because a caller cannot tell which of
    // the two steps printed them.
    Json lines = Json::array();
    for (const char* action : {"down", "up"}) {
      auto r = Post("/api/pointer", Json{{"x", x}, {"y", y}, {"button", "left"}, {"action", action}}.dump());
      EXPECT_EQ(r->status, 200) << r->body;
      for (auto& l : Lines(r)) lines.push_back(l);
    }
    return lines;
  }
  // Reads the property back from the server's dump, so it shows what the control holds and not
  // what was sent. It suits numeric properties only: get<double> throws on text.
  double Value(const std::string& name, const std::string& prop) {
    auto r = server_->Client().Get(("/api/controls/" + name).c_str());
    return Json::parse(r->body)["properties"][prop].get<double>();
  }

  std::unique_ptr<ServeProcess> server_;
};

TEST_F(Serve, ListsTheControlsInCreationOrderAndDumpsThemTyped) {
  auto r = server_->Client().Get("/api/controls");
  ASSERT_EQ(r->status, 200);
  const Json list = Json::parse(r->body);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "flow");
  EXPECT_EQ(list[0]["progid"], "Zevro.BarGraph.1");
  // The rectangle is left, top, right, bottom, the same four numbers as in the script's create
  // line.
  EXPECT_EQ(list[0]["rect"], Json({0, 0, 100, 160}));
  EXPECT_EQ(list[1]["name"], "level");
  EXPECT_EQ(list[2]["name"], "start");
  EXPECT_EQ(list[2]["progid"], "Zevro.Command.1");

  r = server_->Client().Get("/api/controls/flow");
  ASSERT_EQ(r->status, 200);
  const Json props = Json::parse(r->body)["properties"];
  EXPECT_EQ(props["DeviceName"], "Flow");
  // Numbers compare by value, so 40 and 40.0 are equal, but the text "40" would fail. Colours are
  // the exception below: they are dumped as hexadecimal text.
  EXPECT_EQ(props["Value1"], 40.0);
  EXPECT_EQ(props["ControlType"], 1);
  EXPECT_EQ(props["ControlButton1BackColor"], "0x0000A000");
  EXPECT_EQ(props["Selected"], 0);
  EXPECT_EQ(props["ControlButton1Label"], "Open");
}

TEST_F(Serve, APutRedrawsAndAnnouncesANewFrame) {
  EventReader events(server_->port());
  ASSERT_TRUE(events.connected());
  auto before = server_->Client().Get("/screen.png");
  ASSERT_EQ(before->status, 200);
  const long frame = std::stol(before->get_header_value("X-Kiv-Frame"));
  // Takes the frame event that opens the stream out of the queue, so the wait after the write
  // looks only at later ones.
  ASSERT_TRUE(events.WaitFor([](auto& e) { return e.type == "frame"; }));

  auto r = Put("/api/controls/flow/properties/Value1", R"({"value": "90"})");
  ASSERT_EQ(r->status, 204) << r->body;
  // The data of a frame event is its number, on the same count as the X-Kiv-Frame header. Asking
  // for a greater number rules out a late notice of the old frame.
  EXPECT_TRUE(events.WaitFor([&](auto& e) { return e.type == "frame" && std::stol(e.data) > frame; }));
  auto after = server_->Client().Get("/screen.png");
  EXPECT_GT(std::stol(after->get_header_value("X-Kiv-Frame")), frame);
  // The decoded pixels are compared, since two PNG files can differ in bytes and still show the
  // same picture.
  EXPECT_NE(DecodePng(after->body).pixels, DecodePng(before->body).pixels);
  EXPECT_EQ(Value("flow", "Value1"), 90.0);

  // A write that changes no pixel makes no frame.
  r = Put("/api/controls/flow/properties/ControlButton1Tag", R"({"value": "other"})");
  ASSERT_EQ(r->status, 204);
  auto same = server_->Client().Get("/screen.png");
  EXPECT_EQ(same->get_header_value("X-Kiv-Frame"), after->get_header_value("X-Kiv-Frame"));
}

TEST_F(Serve, TheScreenEqualsWhatSnapshotWritesForTheSameScript) {
  auto r = server_->Client().Get("/screen.png");
  ASSERT_EQ(r->status, 200);
  const std::string png = ws_->dir() + "/snapshot.png";
  // kScreen ends with a newline, so the added snapshot command stands on a line of its own and the
  // rest of the script is identical.
  const std::string script = ws_->Write("snapshot.kiv", std::string(kScreen) + "snapshot " + png + "\n");
  ASSERT_EQ(ws_->Kivhost({"run", script}), 0);
  std::ifstream in(png, std::ios::binary);
  // The parentheses around the first iterator keep this from being read as a function declaration.
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Picture got = DecodePng(r->body), want = DecodePng(expected);
  // The fixed size comes first because DecodePng returns an empty picture on failure, and two
  // empty pictures would compare equal.
  ASSERT_EQ(got.width, 200);
  ASSERT_EQ(got.height, 160);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_TRUE(got.pixels == want.pixels);
}

TEST_F(Serve, ATapOnABarGraphOffersItsButtonsAndAChoiceCarriesOneOut) {
  EventReader events(server_->port());
  // The stream opens with the current frame: from then on it gets every line.
  ASSERT_TRUE(events.WaitFor([](auto& e) { return e.type == "frame"; }));
  // The point is the centre of flow, whose rectangle runs from 0,0 to 100,160.
  const Json lines = Tap(50, 80);
  // Button 2 has no label in the script and is not offered, so the numbers go from 1 to 3. Button
  // 3 has no back colour set and shows 0x00000000.
  EXPECT_EQ(lines, Json({"event flow OnClick Source=flow", "command flow buttons",
                         "  button 1 \"Open\" tag \"valve.open\" back 0x0000A000 fore 0x00FFFFFF",
                         "  button 3 \"Close\" tag \"valve.close\" back 0x00000000 fore 0x00FFFFFF"}))
      << lines.dump();
  // The lines first, then the offer.
  EXPECT_TRUE(events.WaitFor([](auto& e) { return e.type == "line" && e.data == "command flow buttons"; }));
  // WaitFor has already moved past the text line, so only a command event that came after it can
  // match. Had the offer come first, it would have been skipped and this wait would run out.
  auto offer = events.WaitFor([](auto& e) { return e.type == "command"; });
  ASSERT_TRUE(offer);
  const Json o = Json::parse(offer->data);
  EXPECT_EQ(o["kind"], "buttons");
  ASSERT_EQ(o["buttons"].size(), 2u);
  // Of 0x0000A000 only the middle byte, the green one, is set, which CSS writes as #00a000.
  EXPECT_EQ(o["buttons"][0]["backCss"], "#00a000");
  EXPECT_EQ(o["buttons"][1]["number"], 3);

  // The refusal leaves the offer open: the choice of button 3 that follows needs no second tap.
  auto r = Post("/api/commands/flow", R"({"button": 2})");
  EXPECT_EQ(r->status, 422) << "button 2 has no label";
  r = Post("/api/commands/flow", R"({"button": 3})");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Lines(r), Json({"command flow button 3 tag \"valve.close\""}));
  // The line goes to standard output as well as into the answer. It is waited for, since the pipe
  // is read on another thread.
  EXPECT_TRUE(server_->WaitForLine("command flow button 3 tag \"valve.close\""));
  EXPECT_TRUE(events.WaitFor([](auto& e) { return e.type == "command" && e.data.find("closed") != std::string::npos; }));
  // Carried out: the offer is gone.
  EXPECT_EQ(Post("/api/commands/flow", R"({"button": 1})")->status, 409);
  // The level control was never tapped in this test, so it has no offer to answer.
  EXPECT_EQ(Post("/api/commands/level", R"({"value": "1"})")->status, 409);
}

TEST_F(Serve, ANumericCommandEvaluatesItsExpressionWithTheNumberAsX) {
  // The tap's own lines reach the server's output first (they are read from
  // it on a thread of their own), then nothing more is printed.
  const Json tapped = Tap(150, 40);
  // Calling back() on an empty array is undefined, so the test has to stop here if the tap printed
  // nothing.
  ASSERT_FALSE(tapped.empty());
  ASSERT_TRUE(server_->WaitForLine(tapped.back().get<std::string>()));
  // A preview answers the result, sends and prints nothing, and keeps the offer.
  const std::size_t printed = server_->Lines().size();
  auto r = Post("/api/commands/level", R"({"value": "21", "preview": true})");
  ASSERT_EQ(r->status, 200) << r->body;
  // The expression is x*2, so 21 gives 42. Both the number sent and the result are text in the
  // JSON.
  EXPECT_EQ(Json::parse(r->body), Json({{"result", "42"}}));
  // A preview that fails is refused without closing the offer, for the real command below is still
  // accepted.
  EXPECT_EQ(Post("/api/commands/level", R"({"value": "x", "preview": true})")->status, 422);
  EXPECT_EQ(server_->Lines().size(), printed);
  r = Post("/api/commands/level", R"({"value": "21"})");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Lines(r), Json({"command level numeric x=21 result=42 target \"tank.setpoint\""}));

  struct Case {
    const char* expression;
    const char* value;
    const char* why;  // in the error
  };
  // The reasons fall into two groups: text that the parser rejects, and numbers that are not
  // finite. 21/0 is infinite, the root of -4 is not a number, and 1e999 is beyond the range of a
  // double.
  const Case refused[] = {
      {"x*", "21", "does not parse"},
      {"x/0", "21", "not a finite number"},
      {"sqrt(x)", "-4", "not a finite number"},
      {"_pi*x", "1", "does not parse"},   // no constants
      {"y*2", "1", "does not parse"},     // no variable but x
      {"x*2", "abc", "not a finite number"},
      {"x*2", "1e999", "not a finite number"},
  };
  for (const Case& c : refused) {
    // The property takes any text, even "x*", and answers 204. The expression is judged only when
    // a command is sent.
    ASSERT_EQ(Put("/api/controls/level/properties/ControlNumericExpression",
                  Json{{"value", c.expression}}.dump())->status, 204);
    // A new tap opens an offer for the expression just written. Without an open offer the answer
    // would be 409 and would say nothing about the expression.
    Tap(150, 40);
    r = Post("/api/commands/level", Json{{"value", c.value}}.dump());
    EXPECT_EQ(r->status, 422) << c.expression << " " << c.value;
    EXPECT_NE(Json::parse(r->body)["error"].get<std::string>().find(c.why), std::string::npos)
        << c.expression << ": " << r->body;
    // An error answer may have no lines at all, and the null is then replaced by an empty array so
    // that the loop has nothing to visit.
    for (auto& l : Lines(r).is_null() ? Json::array() : Lines(r))
      EXPECT_EQ(l.get<std::string>().find("result="), std::string::npos);
  }
  // Nothing was carried out for them: only the first command printed a result.
  int results = 0;
  // Each comparison adds 0 or 1, so this counts the lines that report a result over the whole life
  // of the server.
  for (const auto& l : server_->Lines()) results += l.find("result=") != std::string::npos;
  EXPECT_EQ(results, 1);
}

TEST_F(Serve, RefusesWhatItMustAndChangesNothing) {
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // The header sets below start from the valid token and add one header, so a refusal comes from
  // that header and not from a missing token.
  const httplib::Headers token = server_->Auth();
  httplib::Headers wrong_token{{"X-Kiv-Token", std::string(32, '0')}};
  httplib::Headers foreign = token;
  foreign.emplace("Origin", "http://evil.example");
  httplib::Headers own = token;
  own.emplace("Origin", server_->origin());
  httplib::Headers foreign_host = token;
  foreign_host.emplace("Host", "evil.example:80");
  const std::string set = "/api/controls/flow/properties/Value1";
  // The value differs from the 40 in the script, so a refused write that took effect after all
  // would show in the check after the loop.
  const std::string value = R"({"value": "77"})";
  // Both size cases lie just over their limits. The JSON body is 1,048,576 sevens plus 13 bytes of
  // wrapping, and the bag is 4,194,305 bytes, one more than 4 MiB.
  const Case cases[] = {
      {"no token", "PUT", set, {}, value, 403},
      {"a wrong token", "PUT", set, wrong_token, value, 403},
      {"a foreign origin", "PUT", set, foreign, value, 403},
      {"a foreign origin, pointer", "POST", "/api/pointer", foreign, R"({"x":5,"y":5,"action":"down"})", 403},
      {"a name that is not this machine", "GET", "/api/controls", foreign_host, "", 403},
      {"a body over 1 MiB", "PUT", set, token, "{\"value\": \"" + std::string(1 << 20, '7') + "\"}", 413},
      {"a bag over 4 MiB", "PUT", "/api/controls/flow/bag", token, std::string((4 << 20) + 1, 'x'), 413},
      {"an unknown control", "PUT", "/api/controls/nope/properties/Value1", token, value, 404},
      {"an unknown control, dump", "GET", "/api/controls/nope", {}, "", 404},
      {"an unknown property", "PUT", "/api/controls/flow/properties/Nope", token, value, 404},
      {"a value the control refuses", "PUT", set, token, R"({"value": "abc"})", 422},
      {"a body that is no JSON", "PUT", set, token, "value=77", 400},
      {"a pointer outside the window", "POST", "/api/pointer", token, R"({"x":500,"y":5,"action":"down"})", 422},
      {"a pointer without a whole position", "POST", "/api/pointer", token, R"({"x":1.5,"y":5,"action":"down"})", 400},
      {"a pointer button that is no text", "POST", "/api/pointer", token, R"({"x":1,"y":5,"button":2,"action":"down"})", 400},
      {"an unknown key", "POST", "/api/key", token, R"({"key":"Hyper"})", 422},
      {"no such resource", "GET", "/etc/passwd", {}, "", 404},
      {"a page file that is not one", "GET", "/assets/..%2Fserver.cpp", {}, "", 404},
  };
  for (const Case& c : cases) {
    // Each case has a new connection, so one that the server closes after a refusal cannot spoil
    // the next case.
    httplib::Client client = server_->Client();
    // A method that is neither GET nor PUT is sent as POST, so a new kind of request in the table
    // needs a branch here.
    httplib::Result r = std::string(c.method) == "GET" ? client.Get(c.path.c_str(), c.headers)
                        : std::string(c.method) == "PUT"
                            ? client.Put(c.path.c_str(), c.headers, c.body, "application/json")
                            : client.Post(c.path.c_str(), c.headers, c.body, "application/json");
    // An answer must arrive even for an oversized body; a connection cut without a status fails
    // the test.
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
  }
  // Checked once for the whole table, and before the accepted write below changes the value to 77.
  EXPECT_EQ(Value("flow", "Value1"), 40.0);
  // The server's own origin is accepted.
  auto r = server_->Client().Put(set.c_str(), own, value, "application/json");
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(Value("flow", "Value1"), 77.0);
}

TEST_F(Serve, ABagRoundTripsAndABadOneLeavesTheControlAsItWas) {
  auto r = server_->Client().Get("/api/controls/flow/bag");
  ASSERT_EQ(r->status, 200);
  std::string bag = r->body;
  ASSERT_TRUE(bag.starts_with("KivControl property bag\n"));
  const std::size_t at = bag.find("DeviceName=Flow\n");
  ASSERT_NE(at, std::string::npos) << bag;
  // The old text is 16 characters long: 10 for the name, one for the equals sign, 4 for Flow and
  // one for the newline. The newline in the search keeps a longer name that begins with Flow from
  // matching.
  bag.replace(at, 16, "DeviceName=Pump\n");
  EXPECT_EQ(Put("/api/controls/flow/bag", bag)->status, 204);
  auto dump = Json::parse(server_->Client().Get("/api/controls/flow")->body);
  EXPECT_EQ(dump["properties"]["DeviceName"], "Pump");

  // Here the first line is right and a later one is bad, while the next bag fails at its first
  // line. Both must leave the name at Pump, the value from the last good bag.
  r = Put("/api/controls/flow/bag", "KivControl property bag\nno equals sign here\n");
  EXPECT_EQ(r->status, 422) << r->body;
  r = Put("/api/controls/flow/bag", "not a bag at all");
  EXPECT_EQ(r->status, 422) << r->body;
  dump = Json::parse(server_->Client().Get("/api/controls/flow")->body);
  EXPECT_EQ(dump["properties"]["DeviceName"], "Pump");
}

TEST_F(Serve, KeysGoToTheFocusedWindowOnly) {
  auto r = Post("/api/key", R"({"key": "Enter"})");
  ASSERT_EQ(r->status, 200);
  // No control has been tapped, so no window has the focus. The key is still a valid request and
  // gets 200, with the missing focus reported in the body.
  EXPECT_EQ(Json::parse(r->body)["focus"], false);
  r = Post("/api/key", R"({"text": "12"})");
  ASSERT_EQ(r->status, 200);
}

TEST_F(Serve, ServesTheScreenPageWithItsTokenAndNothingFromOutside) {
  auto r = server_->Client().Get("/");
  ASSERT_EQ(r->status, 200);
  // The page carries the token in its text, which is how its own scripts can send requests that
  // change something.
  EXPECT_NE(r->body.find(server_->token()), std::string::npos);
  // Searching for the bare "http" covers https addresses as well.
  EXPECT_EQ(r->body.find("http"), std::string::npos) << "no outside resource";
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  for (const char* f : {"/assets/main.js", "/assets/screen.js", "/assets/api.js", "/assets/commands.js",
                        "/assets/input.js", "/assets/screen.css"}) {
    auto a = server_->Client().Get(f);
    EXPECT_EQ(a->status, 200) << f;
    EXPECT_EQ(a->body.find("http:"), std::string::npos) << f;
  }
}

TEST_F(Serve, AHundredClientsAtOnceAndOneThatLeavesMidStream) {
  {
    // The inner block ends the reader's life: its destructor shuts the connection down while the
    // server still has the stream open.
    EventReader leaving(server_->port());
    ASSERT_TRUE(leaving.WaitFor([](auto& e) { return e.type == "frame"; }));
  }  // gone without a word
  // A hundred browsers: each with its stream open, all asking at once.
  std::vector<std::unique_ptr<EventReader>> streams;
  // All streams are opened before the first is waited for, so the server has to hold a hundred at
  // the same time.
  for (int i = 0; i < 100; ++i) streams.push_back(std::make_unique<EventReader>(server_->port()));
  for (auto& s : streams) ASSERT_TRUE(s->WaitFor([](auto& e) { return e.type == "frame"; }));
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 100; ++i)
    clients.emplace_back([&, i] {
      // Each thread makes its own client, so the requests run on separate connections and do not
      // queue behind one another.
      httplib::Client c = server_->Client();
      // Odd numbers ask for the list and even ones for the picture, fifty of each. The threads
      // only count successes, and the check is made after the join.
      auto r = i % 2 ? c.Get("/api/controls") : c.Get("/screen.png");
      if (r && r->status == 200) ++ok;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 100);
  // A write reaches every stream.
  auto r = server_->Client().Get("/screen.png");
  // The number is read before the write, so a stream passes only with a frame newer than this one.
  const long frame = std::stol(r->get_header_value("X-Kiv-Frame"));
  EXPECT_EQ(Put("/api/controls/flow/properties/Value1", R"({"value": "12"})")->status, 204);
  for (auto& s : streams)
    EXPECT_TRUE(s->WaitFor([&](auto& e) { return e.type == "frame" && std::stol(e.data) > frame; }));
}

TEST_F(Serve, AStreamThatIsNotReadHoldsNothingUp) {
  // A client that asks for the stream and never reads it.
  const int stalled = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  // The small receive buffer is set before connecting, so that the server's sends back up after
  // little data. With a large one the kernel could take in many events on behalf of a client that
  // never reads.
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(server_->port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(stalled, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  EventReader reader(server_->port());
  // Uses up the opening frame; the wait for a frame at the end of the test can then be met only by
  // the later write.
  ASSERT_TRUE(reader.WaitFor([](auto& e) { return e.type == "frame"; }));

  // Each refused write prints a line, an event for every stream.
  httplib::Client c = server_->Client();
  // The 3000 writes share one connection, so the time measured is not spent on opening new ones.
  c.set_keep_alive(true);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3000; ++i) {
    auto r = c.Put("/api/controls/flow/properties/Value1", server_->Auth(), R"({"value": "x"})",
                   "application/json");
    ASSERT_TRUE(r && r->status == 422) << i;
  }
  // Sixty seconds for 3000 writes is 20 ms each on average. A server that waited for the stalled
  // client would go past this or hit the client's 10 second read timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ASSERT_EQ(Put("/api/controls/flow/properties/Value1", R"({"value": "66"})")->status, 204);
  // The reader has to get past the line events of the refused writes to reach this frame, so it
  // also shows that the other stream kept flowing.
  EXPECT_TRUE(reader.WaitFor([](auto& e) { return e.type == "frame"; }));
  close(stalled);
}

TEST(ServeProcessTest, SigintEndsOpenStreamsAndExitsZero) {
  Workspace ws;
  // Locals are destroyed in reverse order: the server is gone before the workspace removes the
  // directory with its script and registry.
  ServeProcess server(ws, kScreen);
  ASSERT_TRUE(server.serving());
  EventReader events(server.port());
  ASSERT_TRUE(events.WaitFor([](auto& e) { return e.type == "frame"; }));
  // The event stream is still open at this point, so a server that waited for its clients to leave
  // would not exit in time, and Stop would return -1.
  EXPECT_EQ(server.Stop(SIGINT), 0);
  EXPECT_TRUE(events.WaitEnded());
}

TEST(ServeProcessTest, AFaultOfTheScriptExitsTwoBeforeServing) {
  Workspace ws;
  ServeProcess server(ws, "create a Zevro.BarGraph.1\nbogus line\n");
  // The output ends without a serving line, which wakes the constructor and leaves the port at -1.
  EXPECT_FALSE(server.serving());
  // Status 2 marks a faulty script, as distinct from the 1 for an address that cannot be used in
  // the next test.
  EXPECT_EQ(server.WaitExit(), 2);
}

TEST(ServeProcessTest, ASecondServerOnTheSamePortFails) {
  Workspace ws;
  ServeProcess first(ws, "window 20 20\n");
  ASSERT_TRUE(first.serving());
  // The first server let the system choose a port by asking for 0; the second is given that same
  // number while the first still holds it.
  ServeProcess second(ws, "window 20 20\n", {"--listen", "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_FALSE(second.serving());
  EXPECT_EQ(second.WaitExit(), 1);
  // The first server must have come through the other's failed attempt and still end cleanly.
  EXPECT_EQ(first.Stop(SIGTERM), 0);
}

// What the operator's page reads first: the screen's name, the lines that
// failed (served all the same), and bound values that are not live while
// no broker feeds them.
TEST(ServeProcessTest, TheStatusNamesTheScreenItsFailedLinesAndTheValuesNotLive) {
  Workspace ws;
  ServeProcess server(ws,
                      "title \"Tank farm\"\n"
                      "create bar Zevro.BarGraph.1 0 0 100 100\n"
                      "set bar NoSuchProperty 1\n"
                      "create cmd Zevro.Command.1 0 100 100 120\n"
                      "bind bar Value1 plant/flow\n"
                      "create nope Zevro.NoSuchClass.1\n");
  ASSERT_TRUE(server.serving());
  auto client = server.Client();
  auto r = client.Get("/api/status");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const Json status = Json::parse(r->body);
  EXPECT_EQ(status["title"], "Tank farm");
  EXPECT_EQ(status["failed_count"], 2);
  ASSERT_EQ(status["failed"].size(), 2u);
  EXPECT_EQ(status["failed"][0]["line"], 3);
  EXPECT_TRUE(status["failed"][0]["text"].get<std::string>().starts_with("bar.NoSuchProperty set failed 0x80020006"))
      << status.dump();
  EXPECT_EQ(status["failed"][1]["line"], 6);
  EXPECT_EQ(status["broker"], false);
  EXPECT_EQ(status["controls"]["bar"]["Value1"]["quality"], "offline");
  // The binding alone is enough to list the mqtt source. With no broker it is not connected, and
  // the time of its last message is null.
  EXPECT_EQ(status["sources"], Json::parse(R"([{"name": "mqtt", "connected": false, "last_message_ms": null}])"));

  r = client.Get("/api/controls");
  ASSERT_TRUE(r);
  const Json controls = Json::parse(r->body);
  // The create line with the unknown class made no control, so only bar and cmd are listed, in
  // script order.
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0]["quality"]["Value1"]["quality"], "offline");
  EXPECT_FALSE(controls[0]["quality"]["Value1"].contains("age_ms")) << "no message came";
  EXPECT_EQ(controls[0]["commandControl"], false);
  EXPECT_EQ(controls[1]["commandControl"], true);
  // Nothing is bound on cmd, so its quality is an empty object; the key is still there.
  EXPECT_EQ(controls[1]["quality"], Json::object());
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ServeProcessTest, AScreenWithNeitherBrokerNorBindingsHasNoSource) {
  Workspace ws;
  ServeProcess server(ws, "window 20 20\n");
  ASSERT_TRUE(server.serving());
  // Past the first quality tick.
  std::this_thread::sleep_for(300ms);
  auto r = server.Client().Get("/api/status");
  ASSERT_TRUE(r);
  // In contrast to the bound screen above, no mqtt entry may appear here.
  EXPECT_EQ(Json::parse(r->body)["sources"], Json::array()) << r->body;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ServeProcessTest, AnAddressOtherThanLoopbackWithInsecureWarnsFirst) {
  Workspace ws;
  ServeProcess server(ws, "window 20 20\n", {"--listen", "0.0.0.0:0", "--insecure"});
  ASSERT_TRUE(server.serving());
  const auto lines = server.Lines();
  ASSERT_GE(lines.size(), 2u);
  // The constructor returns once the serving line has been read, so that line is taken as the last
  // and the warning must stand directly before it. Counting from the end leaves room for other
  // lines ahead of both.
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("warning: 0.0.0.0 is not a loopback address"));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace serve_test

// kivhost serve --broker end to end: a real mosquitto on a free loopback
// port, a server following it, publishers and a subscriber of the test's.
// Bound values reach the controls and make frames; a burst is applied in
// full and in order; commands are published; the broker may go away and
// come back; bad messages are counted and change nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "serve_fixture.h"
#include "tests/host/broker.h"

namespace serve_test {
namespace {

using Json = nlohmann::json;
using kivtest::Broker;
using kivtest::Publisher;
using kivtest::Recorder;

// The broker starts before each test, but the server starts only when the test calls Serve, so a
// test can first set up a subscriber or choose its own script and options. The helpers read the
// server's state over HTTP and so see what a browser would. ws_, the folder and program runner,
// comes from WorkspaceSuite.
class ServeBroker : public WorkspaceSuite {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.Start()) << broker_.log(); }
  void TearDown() override {
    // server_ stays null when a test fails before Serve creates it. Otherwise an exit status other
    // than 0 after SIGTERM fails the test, even if its own checks passed.
    if (server_) {
      EXPECT_EQ(server_->Stop(SIGTERM), 0);
    }
  }

  // The same text goes into --broker and is looked for in the "mqtt connected" and "mqtt lost"
  // lines, so the two must agree. The server gets the address once, at its start, so the restart
  // test relies on the broker coming back on the same port.
  std::string Where() const { return "127.0.0.1:" + std::to_string(broker_.port()); }
  // Serves script with the broker; waits until its `topics` subscriptions
  // are confirmed.
  void Serve(const std::string& script, std::size_t topics, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--broker", Where()};
    // Extra options follow the fixed ones, as --topic-prefix does in the command test.
    args.insert(args.end(), more.begin(), more.end());
    server_ = std::make_unique<ServeProcess>(*ws_, script, args);
    ASSERT_TRUE(server_->serving());
    ASSERT_TRUE(server_->WaitForLine("mqtt connected " + Where()));
    // The connected line comes before the subscriptions are confirmed. A message published in
    // between could miss the server, so tests publish only after this wait.
    ASSERT_TRUE(kivtest::WaitUntil([&] { return State()["subscribed"].get<std::size_t>() >= topics; }));
  }
  // When the request fails, the zero counters let the polls on subscribed and applied try again;
  // get<std::size_t>() on a null value would throw instead.
  Json State() {
    auto r = server_->Client().Get("/api/broker");
    return r && r->status == 200 ? Json::parse(r->body) : Json{{"subscribed", 0}, {"applied", 0}};
  }
  // A failed request gives a null value, so a comparison with an expected property fails instead
  // of throwing.
  Json Properties(const std::string& name) {
    auto r = server_->Client().Get(("/api/controls/" + name).c_str());
    return r && r->status == 200 ? Json::parse(r->body)["properties"] : Json();
  }
  // Reads the frame number from the picture's header and ignores the picture itself. No response
  // gives -1.
  long Frame() {
    auto r = server_->Client().Get("/screen.png");
    return r ? std::stol(r->get_header_value("X-Kiv-Frame")) : -1;
  }
  httplib::Result Post(const std::string& path, const Json& body) {
    return server_->Client().Post(path.c_str(), server_->Auth(), body.dump(), "application/json");
  }
  void Tap(int x, int y) {
    // A tap is two requests, the press and then the release at the same point.
    for (const char* action : {"down", "up"})
      ASSERT_EQ(Post("/api/pointer", {{"x", x}, {"y", y}, {"button", "left"}, {"action", action}})->status, 200);
  }

  // Declared before server_, so it is destroyed after it: the server never outlives its broker
  // object.
  Broker broker_;
  std::unique_ptr<ServeProcess> server_;
};

// Value1 starts at 1.25, so a test can tell an applied message from an untouched control. The
// single bind makes one subscription.
constexpr const char* kReadout = R"(window 120 100
create level Zevro.Readout.1 0 0 120 100
set level Value1 1.25
bind level Value1 plant/level
)";

TEST_F(ServeBroker, ABoundValueReachesItsControlAndMakesAFrame) {
  Serve(kReadout, 1);
  // The event stream is open before anything is published; a frame made earlier than that could be
  // missed.
  EventReader events(server_->port());
  ASSERT_TRUE(events.connected());
  const long frame = Frame();
  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish("plant/level", "3.5"));
  // A frame event's data is a bare number here. Only one above the number read before publishing
  // counts, so an older frame cannot satisfy the wait.
  EXPECT_TRUE(events.WaitFor([&](auto& e) { return e.type == "frame" && std::stol(e.data) > frame; }));
  EXPECT_EQ(Properties("level")["Value1"], 3.5);
  EXPECT_EQ(State()["applied"], 1);
}

TEST_F(ServeBroker, ABurstToATrendPenAndItsClockIsAppliedInFullAndInOrder) {
  // Wide enough to draw all 200 samples the trend keeps.
  const std::string screen =
      "window 1500 240\n"
      "create t Zevro.SimpleTrend.1 0 0 1500 240\n"
      "set t Pen1MaxCalibration 100\n";
  // Two bindings, so Serve waits for two subscriptions before the burst starts.
  Serve(screen + "bind t Pen1Value plant/p1\nbind t Clock plant/clock\n", 2);
  EventReader events(server_->port());
  constexpr int kSamples = 10000;
  std::vector<std::pair<std::string, std::string>> burst;
  std::string csv = "t.Pen1Value,t.Clock\n";
  for (int i = 1; i <= kSamples; ++i) {
    // Gives 37, 74, 10, 47 and so on. As 101 is prime, any 101 samples in a row take each value
    // from 0 to 100 once, which stays within the pen's calibration, and neighbours differ, so a
    // lost or swapped sample changes the curve.
    const std::string value = std::to_string((i * 37) % 101);
    // The pen's value goes before its clock, the same order as the columns of the CSV. Each sample
    // is two messages, 20,000 in all.
    burst.push_back({"plant/p1", value});
    burst.push_back({"plant/clock", std::to_string(i)});
    csv += value + "," + std::to_string(i) + "\n";
  }
  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish(burst, 60s));
  // Waits for at least the full count; the exact comparison below then catches a message applied
  // twice.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return State()["applied"].get<std::size_t>() >= burst.size(); }, 60s))
      << State().dump();
  const Json state = State();
  EXPECT_EQ(state["applied"], burst.size());
  EXPECT_EQ(state["failed"], 0);
  EXPECT_EQ(state["refused"], 0);

  // The samples the served trend holds are those of the same writes made
  // one by one in order (run's feed): the screens are equal pixel for pixel.
  auto served = server_->Client().Get("/screen.png");
  ASSERT_TRUE(served && served->status == 200);
  ws_->Write("burst.csv", csv);
  const std::string png = ws_->dir() + "/burst.png";
  // Uses the same screen text without the bindings, so the two runs differ only in how the values
  // arrive.
  const std::string script =
      ws_->Write("burst.kiv", screen + "feed " + ws_->dir() + "/burst.csv\nsnapshot " + png + "\n");
  ASSERT_EQ(ws_->Kivhost({"run", script}), 0);
  std::ifstream in(png, std::ios::binary);
  const Picture want = DecodePng(std::string(std::istreambuf_iterator<char>(in), {}));
  const Picture got = DecodePng(served->body);
  ASSERT_EQ(got.width, 1500);
  // Compared inside EXPECT_TRUE, so a failure does not print two whole pixel arrays.
  EXPECT_TRUE(got.pixels == want.pixels);
  // The frames coalesced: far fewer than the 10,000 samples, at least one.
  int frames = 0;
  while (events.WaitFor([](auto& e) { return e.type == "frame"; }, 200ms)) ++frames;
  // The count ends at the first 200 ms without a frame event.
  EXPECT_GE(frames, 1);
  EXPECT_LT(frames, 1000);
}

// The pump covers x from 0 to 120 and the level x from 120 to 240, so taps at 60 and 180 hit their
// centres. The pump offers two buttons; the level takes a number, which its expression doubles
// before it is published.
constexpr const char* kCommands = R"(window 240 100
tagprefix "plant/cmd/"
create pump Zevro.Indicator.1 0 0 120 100
set pump ControlType 1
set pump ControlButton1Label "Start"
set pump ControlButton1Tag "PUMP1.START"
set pump ControlButton2Label "Stop"
set pump ControlButton2Tag "PUMP1.STOP"
create level Zevro.Readout.1 120 0 240 100
set level ControlType 2
set level ControlNumericExpression "x*2"
set level ControlNumericTarget "TANK1.SETPOINT"
bind level Value1 plant/level
)";

TEST_F(ServeBroker, ButtonAndNumericCommandsArePublishedToTheirTags) {
  Recorder recorder;
  kivhost::mqtt::Client subscriber(kivtest::TestOptions(broker_.port()), &recorder);
  subscriber.Subscribe("plant/cmd/PUMP1.STOP");
  subscriber.Subscribe("plant/cmd/TANK1.SETPOINT");
  // Nothing should arrive here. If --topic-prefix won over the script, the stop command would come
  // under this topic and spoil the exact list below.
  subscriber.Subscribe("other/PUMP1.STOP");
  std::string error;
  ASSERT_TRUE(subscriber.Start(&error));
  // All three subscriptions are confirmed before the server starts, so no command can go out
  // unseen.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return subscriber.counters().subscribed >= 3; }));
  // The script's tagprefix wins over --topic-prefix.
  Serve(kCommands, 1, {"--topic-prefix", "other/"});

  // The tap opens the pump's choice of buttons; the request after it picks button 2, Stop.
  Tap(60, 50);
  ASSERT_EQ(Post("/api/commands/pump", {{"button", 2}})->status, 200);
  Tap(180, 50);
  // The entered 21 goes through x*2, so 42 is published. The button's payload is 1.
  ASSERT_EQ(Post("/api/commands/level", {{"value", "21"}})->status, 200);
  ASSERT_TRUE(kivtest::WaitUntil([&] { return recorder.count() >= 2; }));
  // Leaves time for an unwanted third message to arrive before the list is compared.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.messages(), (std::vector<std::pair<std::string, std::string>>{
                                     {"plant/cmd/PUMP1.STOP", "1"}, {"plant/cmd/TANK1.SETPOINT", "42"}}));
  // The broker's acknowledgements come back after the messages are sent, so this count is polled.
  EXPECT_TRUE(kivtest::WaitUntil([&] { return State()["acknowledged"] == 2; })) << State().dump();
}

TEST_F(ServeBroker, TheBrokerRestartingKeepsTheScreenAndRenewsTheSubscriptions) {
  Serve(kCommands, 1);
  broker_.Stop();
  ASSERT_TRUE(kivtest::WaitUntil([&] { return !State()["connected"].get<bool>(); }));
  EXPECT_TRUE(kivtest::WaitUntil([&] {
    // Only the start of the line is matched, as the reason after the colon can vary.
    for (const auto& l : server_->Lines())
      if (l.starts_with("mqtt lost " + Where() + ": ")) return true;
    return false;
  }));
  // Still serving; a command meanwhile is not kept to surprise anyone later,
  // and the browser is told it was not sent (the offer stays).
  EXPECT_EQ(Properties("level")["ControlType"], 2);
  Tap(60, 50);
  auto refused = Post("/api/commands/pump", {{"button", 1}});
  ASSERT_EQ(refused->status, 503);
  EXPECT_NE(refused->body.find("not connected to the broker"), std::string::npos) << refused->body;
  EXPECT_TRUE(server_->WaitForLine(
      "mqtt publish to \"plant/cmd/PUMP1.START\" failed: not connected to the broker"));

  ASSERT_TRUE(broker_.Start()) << broker_.log();
  // The counter goes on across connections: one confirmation from the first connection and one
  // from the second make 2.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return State()["subscribed"] == 2; }, 30s)) << State().dump();
  EXPECT_EQ(State()["connects"], 2);
  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish("plant/level", "8.75"));
  EXPECT_TRUE(kivtest::WaitUntil([&] { return Properties("level")["Value1"] == 8.75; }));
  // Still 0 after the reconnection, so the refused START was not queued and sent late.
  EXPECT_EQ(State()["published"], 0);
  // The refused choice was still on offer and goes out now.
  ASSERT_EQ(Post("/api/commands/pump", {{"button", 1}})->status, 200);
  // Exactly one: the new request went out without another tap, and nothing else did.
  EXPECT_EQ(State()["published"], 1);
}

TEST_F(ServeBroker, BadMessagesAreCountedAndPrintedAndChangeNothing) {
  Serve(kReadout, 1);
  const long frame = Frame();
  Publisher pub(broker_.port());
  // Three ways to fail: 66000 bytes is over the 65536 limit, \xC3 begins a UTF-8 sequence that
  // never ends, and "abc" is good text but no number. The first two are refused before any write;
  // the third reaches the control and fails there, hence 2 refused and 1 failed.
  ASSERT_TRUE(pub.Publish({{"plant/level", std::string(66000, '9')},
                           {"plant/level", "1\xC3"},
                           {"plant/level", "abc"}}));
  EXPECT_TRUE(server_->WaitForLine(
      "mqtt refused \"plant/level\": the payload of 66000 bytes is longer than 65536 (1 refused)"));
  EXPECT_TRUE(server_->WaitForLine("mqtt refused \"plant/level\": the payload is not UTF-8 (2 refused)"));
  EXPECT_TRUE(server_->WaitForLine(
      "level.Value1 set failed 0x80020005 DISP_E_TYPEMISMATCH: the value is not of the property's type"));
  // The failed write is counted once the write returns, just after its line.
  EXPECT_TRUE(kivtest::WaitUntil([&] { return State()["failed"] == 1; })) << State().dump();
  EXPECT_EQ(State()["refused"], 2);
  EXPECT_EQ(Properties("level")["Value1"], 1.25);
  // No new frame: neither the refusals nor the failed write repainted the screen.
  EXPECT_EQ(Frame(), frame);
}

TEST_F(ServeBroker, BrokerOptionsAreChecked) {
  const std::string script = ws_->Write("options.kiv", kReadout);
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--broker", "localhost"}, "--broker: the broker address is HOST:PORT"},
      {{"--broker", "localhost:0"}, "--broker: the broker's PORT is a number from 1 to 65535"},
      {{"--broker"}, "--broker needs a value"},
      {{"--topic-prefix", "plant/#"}, "--topic-prefix \"plant/#\" holds an MQTT wildcard (+ or #)"},
  };
  // The script and --listen are valid, so exit status 2 comes from the broker options. The error
  // text only labels a failing case; it is not compared with the output.
  for (const Case& c : cases) {
    std::vector<std::string> args{"serve", script, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ws_->Kivhost(args), 2) << c.error;
  }
}

}  // namespace
}  // namespace serve_test

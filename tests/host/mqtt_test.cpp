// The MQTT client against a real mosquitto: subscriptions and their order,
// a burst in full, a broker that goes away and comes back, refused
// messages, and the checks of topics, payloads and addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "host/broker/mqtt.h"
#include "host/broker/reconnect.h"
#include "tests/host/broker.h"

namespace {

using kivhost::mqtt::Client;
using kivtest::Broker;
using kivtest::Publisher;
using kivtest::Recorder;
using kivtest::TestOptions;
using kivtest::WaitUntil;
using namespace std::chrono_literals;

// Both tables are checked without a broker. The same topic text can pass or fail by its role: the
// empty string is accepted as a prefix and refused as a topic, while a wildcard is refused in
// either.
TEST(MqttChecks, TopicsPrefixesAndPayloadText) {
  struct Case {
    // A std::string rather than a C string, so that the row with an embedded NUL can give its
    // length of 3; built from the literal alone it would end after "a".
    std::string topic;
    bool prefix;
    const char* problem;  // nullptr: accepted
  } cases[] = {
      {"plant/tank1/level", false, nullptr},
      {"plant/", true, nullptr},
      {"", true, nullptr},
      {"", false, "is empty"},
      {"plant/+/level", false, "holds an MQTT wildcard (+ or #)"},
      {"plant/#", false, "holds an MQTT wildcard (+ or #)"},
      {"plant/#", true, "holds an MQTT wildcard (+ or #)"},
      {std::string("a\0b", 3), false, "holds a NUL"},
      {"caf\xC3\xA9/t", false, nullptr},
      {"caf\xE9", false, "is not UTF-8"},
      {std::string(1024, 'a'), false, nullptr},
      {std::string(1025, 'a'), false, "is longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    // An accepted topic yields no problem, so both sides are mapped to "(none)" and compared as
    // text. The failure message is cut to 40 bytes because two rows hold over a thousand.
    const auto problem = kivhost::mqtt::TopicProblem(c.topic, c.prefix);
    EXPECT_EQ(problem.value_or("(none)"), c.problem ? c.problem : "(none)") << c.topic.substr(0, 40);
  }

  // The refused rows sit on the edges of the encoding. C0 AF would decode to 0x2F, which has a
  // one-byte form; ED A0 80 to U+D800, the first surrogate; F4 90 80 80 to 0x110000, one past the
  // last code point.
  struct Text {
    std::string bytes;
    bool utf8;
  } texts[] = {
      {"3.14", true},
      {"\xE2\x82\xAC 5", true},            // euro sign
      {"\xF0\x9F\x92\xA7", true},          // U+1F4A7
      {"\xFF", false},
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xED\xA0\x80", false},             // a surrogate
      {"\xF4\x90\x80\x80", false},         // beyond U+10FFFF
      {"\xE2\x82", false},                 // cut off
      {"\x80", false},                     // continuation alone
  };
  for (const Text& t : texts) EXPECT_EQ(kivhost::mqtt::IsUtf8(t.bytes), t.utf8) << t.bytes;
}

TEST(MqttChecks, BrokerAddresses) {
  std::string error;
  auto a = kivhost::mqtt::ParseAddress("127.0.0.1:1883", &error);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "127.0.0.1");
  EXPECT_EQ(a->port, 1883);
  // An IPv6 host needs brackets, since its own colons would hide where the port starts. Parsing
  // strips them and FormatAddress puts them back, so the text survives the round trip.
  a = kivhost::mqtt::ParseAddress("[::1]:8883", &error);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "::1");
  EXPECT_EQ(kivhost::mqtt::FormatAddress(*a), "[::1]:8883");
  // The ports 0 and 65536 lie just outside the accepted range, and "::1:1883" is an IPv6 host
  // without its brackets.
  for (const char* bad : {"localhost", ":1883", "host:0", "host:65536", "host:18x3", "host:",
                          "::1:1883", "[::1]1883", "host:123456"})
    EXPECT_FALSE(kivhost::mqtt::ParseAddress(bad, &error)) << bad;
}

// A subscriber and a publisher on one broker.
class MqttClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.Start()) << broker_.log(); }

  // The client connected with `topics` subscribed and confirmed.
  void Connect(Client& client, std::initializer_list<std::string> topics) {
    // Topics are registered before Start. The wait for the confirmations matters: a message
    // published before the broker knows the subscription would not be delivered, and the test
    // would wait for it in vain.
    for (const auto& t : topics) client.Subscribe(t);
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return client.counters().subscribed >= topics.size(); }))
        << broker_.log();
  }

  // Each test gets a new broker and recorder. A client made in a test body is destroyed before
  // these members, so the recorder outlives the client that points to it.
  Broker broker_;
  Recorder recorder_;
};

TEST_F(MqttClientTest, SubscribedTopicsArriveInPublishOrder) {
  Client client(TestOptions(broker_.port()), &recorder_);
  Connect(client, {"plant/level", "plant/flow"});
  EXPECT_EQ(recorder_.notices(), std::vector<std::string>{"mqtt connected 127.0.0.1:" +
                                                          std::to_string(broker_.port())});
  std::vector<std::pair<std::string, std::string>> sent, expected;
  for (int i = 0; i < 50; ++i) {
    // Even numbers go to plant/level and odd ones to plant/flow, so the order is checked across
    // two topics. Of the 100 messages sent, 50 are expected.
    sent.push_back({i % 2 ? "plant/flow" : "plant/level", std::to_string(i)});
    expected.push_back(sent.back());
    sent.push_back({"plant/other", std::to_string(i)});  // not subscribed
  }
  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish(sent));
  ASSERT_TRUE(WaitUntil([&] { return recorder_.count() >= expected.size(); }));
  // The wait above ends at the 50th message; the pause gives a stray plant/other message time to
  // show up before the exact comparison.
  std::this_thread::sleep_for(50ms);  // nothing more comes
  EXPECT_EQ(recorder_.messages(), expected);
  EXPECT_EQ(client.counters().received, expected.size());
}

TEST_F(MqttClientTest, ABurstOfTenThousandArrivesInFullAndInOrder) {
  Client client(TestOptions(broker_.port()), &recorder_);
  Connect(client, {"plant/burst"});
  std::vector<std::pair<std::string, std::string>> sent;
  for (int i = 0; i < 10000; ++i) sent.push_back({"plant/burst", std::to_string(i)});
  Publisher pub(broker_.port());
  // Publish returns when the broker has acknowledged the burst, which says nothing about the
  // subscriber, hence the second wait. The broker's queue limit of 100000 leaves room for all
  // 10000.
  ASSERT_TRUE(pub.Publish(sent, 60s));
  ASSERT_TRUE(WaitUntil([&] { return recorder_.count() >= sent.size(); }, 60s))
      << recorder_.count() << " of " << sent.size();
  EXPECT_EQ(recorder_.messages(), sent);
}

TEST_F(MqttClientTest, TheBrokerRestartingRenewsTheSubscriptions) {
  Client client(TestOptions(broker_.port()), &recorder_);
  Connect(client, {"plant/level", "plant/flow"});
  // Stays valid after the restart, because Broker keeps its port once a start has succeeded.
  const std::string where = "127.0.0.1:" + std::to_string(broker_.port());

  broker_.Stop();
  // Stop returns when the broker process has ended; the client learns of the lost connection on
  // its own, a little later.
  ASSERT_TRUE(WaitUntil([&] { return !client.connected(); }));
  EXPECT_NE(client.Publish("plant/cmd", "1"), "");  // refused, not kept for later
  std::this_thread::sleep_for(300ms);                // a few failed attempts
  ASSERT_TRUE(broker_.Start()) << broker_.log();
  // The count runs on across connections: two topics confirmed twice make 4. The broker keeps no
  // state on disk, so the client itself has to subscribe again.
  ASSERT_TRUE(WaitUntil([&] { return client.counters().subscribed >= 4; })) << broker_.log();
  EXPECT_EQ(client.counters().connects, 2u);

  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish({{"plant/level", "7"}, {"plant/flow", "8"}}));
  ASSERT_TRUE(WaitUntil([&] { return recorder_.count() >= 2; }));
  EXPECT_EQ(recorder_.messages(),
            (std::vector<std::pair<std::string, std::string>>{{"plant/level", "7"}, {"plant/flow", "8"}}));
  // One line each for the loss and the return; the failed attempts between
  // print one line for their reason, not one each.
  const auto notices = recorder_.notices();
  // Guards the index below and asks for at least connected, lost and connected again; a line for
  // the failed attempts may stand between.
  ASSERT_GE(notices.size(), 3u);
  EXPECT_TRUE(notices[1].starts_with("mqtt lost " + where + ": ")) << notices[1];
  EXPECT_LE(recorder_.NoticesStarting("mqtt cannot connect to " + where), 1u);
  EXPECT_EQ(notices.back(), "mqtt connected " + where);
}

TEST_F(MqttClientTest, OversizedAndNonUtf8PayloadsAreRefusedAndCounted) {
  Client client(TestOptions(broker_.port()), &recorder_);
  Connect(client, {"plant/level"});
  Publisher pub(broker_.port());
  // The broker keeps the 1 MiB one to itself: the client told it the
  // longest packet it takes. The one just past the payload's bound comes.
  ASSERT_TRUE(pub.Publish({{"plant/level", std::string(66000, '7')},
                           {"plant/level", std::string(1 << 20, '7')},
                           {"plant/level", "\xFF\xFE"},
                           {"plant/level", std::string(65536, '5')},
                           {"plant/level", ""},
                           {"plant/level", "2.5"}}));
  ASSERT_TRUE(WaitUntil([&] { return recorder_.count() >= 3; }));
  const auto messages = recorder_.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].second.size(), 65536u);  // the limit itself passes
  EXPECT_EQ(messages[1].second, "");              // as a retained value's removal comes
  EXPECT_EQ(messages[2].second, "2.5");
  EXPECT_EQ(client.counters().refused, 2u);
  const auto notices = recorder_.notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[1],
            "mqtt refused \"plant/level\": the payload of 66000 bytes is longer than 65536 (1 refused)");
  EXPECT_EQ(notices[2], "mqtt refused \"plant/level\": the payload is not UTF-8 (2 refused)");
}

TEST_F(MqttClientTest, PublishesQoS1AndRefusesBadTopicsAndPayloads) {
  Client watcher(TestOptions(broker_.port()), &recorder_);
  Connect(watcher, {"plant/PUMP1.START"});
  // Keeps the second client's notices and messages apart from the watcher's. It is declared before
  // that client so that it outlives it.
  Recorder quiet;
  Client client(TestOptions(broker_.port()), &quiet);
  std::string error;
  ASSERT_TRUE(client.Start(&error));
  // This client subscribes to nothing, so the connection itself is what to wait for.
  ASSERT_TRUE(WaitUntil([&] { return client.connected(); }));
  // An empty string means the message was taken; otherwise the result is the reason for refusing
  // it.
  EXPECT_EQ(client.Publish("plant/PUMP1.START", "1"), "");
  EXPECT_EQ(client.Publish("plant/+", "1"), "the topic \"plant/+\" holds an MQTT wildcard (+ or #)");
  EXPECT_EQ(client.Publish("plant/x", std::string(65537, 'x')),
            "the payload is longer than 65536 bytes");
  // The delivery to the watcher and the acknowledgement to the sender travel on separate
  // connections and may come in either order, so both are awaited.
  ASSERT_TRUE(WaitUntil([&] { return recorder_.count() >= 1 && client.counters().acknowledged >= 1; }));
  EXPECT_EQ(recorder_.messages()[0], std::make_pair(std::string("plant/PUMP1.START"), std::string("1")));
  // The two refused calls do not count as published.
  EXPECT_EQ(client.counters().published, 1u);
}

TEST(MqttClient, AnAbsentBrokerIsRetriedQuietlyAndStopIsPrompt) {
  // A port where nothing listens, held so that no other test's broker takes it.
  const int held = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the system choose a free one, which getsockname then reads back. Without a listen
  // call, connections to it are refused while the port stays taken.
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  Recorder recorder;
  {
    Client client(TestOptions(port), &recorder);
    std::string error;
    ASSERT_TRUE(client.Start(&error));
    // With retry pauses of 50 to 400 ms, this leaves time for more than one failed attempt.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.Publish("plant/x", "1"), "not connected to the broker");
    const auto start = std::chrono::steady_clock::now();
    client.Stop();
    // The bound leaves room for even the longest retry pause of 400 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  // Read after the client is gone, so the single line covers the repeated failures and the stop as
  // well.
  EXPECT_EQ(recorder.notices(),
            std::vector<std::string>{"mqtt cannot connect to 127.0.0.1:" + std::to_string(port) +
                                     ": Connection refused; retrying"});
  close(held);
}

// A broker that accepts and then sends garbage at once, and one that never
// answers: the client backs off instead of reconnecting at full speed, and
// says what happened in a few lines.
TEST(MqttHostileBroker, GarbageAfterConnackBacksOffAndIsSummarised) {
  kivtest::HostileBroker broker("garbage");
  ASSERT_TRUE(broker.Ready());
  kivhost::mqtt::Options o = TestOptions(broker.port());  // retry 50 ms ... 400 ms
  o.stable_after = 2s;
  Recorder recorder;
  Client client(o, &recorder);
  std::string error;
  ASSERT_TRUE(client.Start(&error)) << error;
  std::this_thread::sleep_for(3s);
  client.Stop();
  // 50 + 100 + 200 + 400 + 400 ... ms between attempts: about 9 in 3 s
  // (a back-off reset by each accepted connection makes 40 or more).
  const int connects = broker.connections() - 1;  // the probe of Ready
  EXPECT_GE(connects, 4);
  EXPECT_LE(connects, 12);
  // The first two connections and losses are printed, the rest held back.
  const std::string where = "127.0.0.1:" + std::to_string(broker.port());
  const auto notices = recorder.notices();
  ASSERT_EQ(notices.size(), 4u) << ::testing::PrintToString(notices);
  EXPECT_EQ(notices[0], "mqtt connected " + where);
  EXPECT_EQ(notices[1].substr(0, notices[1].find(": ")), "mqtt lost " + where);
  EXPECT_EQ(notices[2], notices[0]);
  EXPECT_EQ(notices[3], notices[1]);
  for (const auto& line : notices) {
    EXPECT_EQ(line.find("Unknown error"), std::string::npos) << line;
    EXPECT_EQ(line.find(".;"), std::string::npos) << line;
  }
}

TEST(MqttHostileBroker, ABrokerThatNeverAnswersConnectIsNamedSo) {
  kivtest::HostileBroker broker("silent");
  ASSERT_TRUE(broker.Ready());
  kivhost::mqtt::Options o = TestOptions(broker.port());
  o.keepalive_seconds = 5;  // libmosquitto's least
  Recorder recorder;
  Client client(o, &recorder);
  std::string error;
  ASSERT_TRUE(client.Start(&error)) << error;
  const std::string line = "mqtt cannot connect to 127.0.0.1:" + std::to_string(broker.port()) +
                           ": no CONNACK within 5 s; retrying";
  EXPECT_TRUE(WaitUntil([&] { return recorder.NoticesStarting(line) == 1; }, 10s))
      << ::testing::PrintToString(recorder.notices());
  client.Stop();
  EXPECT_FALSE(client.connected());
}

std::size_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

TEST(MqttHostileBroker, AHugePacketIsRefusedFromItsHeaderWithoutHoldingIt) {
  kivtest::HostileBroker broker("huge");
  ASSERT_TRUE(broker.Ready());
  Recorder recorder;
  Client client(TestOptions(broker.port()), &recorder);
  client.Subscribe("t");
  const std::size_t before = ResidentBytes();
  std::string error;
  ASSERT_TRUE(client.Start(&error)) << error;
  const std::string lost = "mqtt lost 127.0.0.1:" + std::to_string(broker.port()) + ": a packet of 268435460 bytes refused (more than " +
                           std::to_string(kivhost::mqtt::kMaxPacketBytes) + "); reconnecting";
  EXPECT_TRUE(WaitUntil([&] { return recorder.NoticesStarting(lost) == 1; }, 10s))
      << ::testing::PrintToString(recorder.notices());
  // The broker goes on sending 25 MB behind the header; none of it is held.
  std::this_thread::sleep_for(1s);
  EXPECT_LT(ResidentBytes(), before + (4u << 20));
  client.Stop();
  EXPECT_EQ(recorder.count(), 0u);
}

TEST(MqttHostileBroker, ABrokerOfMqtt311OnlyIsSpokenToIn311) {
  kivtest::HostileBroker broker("v311");
  ASSERT_TRUE(broker.Ready());
  Recorder recorder;
  Client client(TestOptions(broker.port()), &recorder);
  client.Subscribe("t");
  std::string error;
  ASSERT_TRUE(client.Start(&error)) << error;
  EXPECT_TRUE(WaitUntil([&] { return client.counters().subscribed >= 1; }));
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.counters().connects, 1u);
  client.Stop();
  // The refused MQTT 5 attempt prints nothing.
  EXPECT_EQ(recorder.notices(), std::vector<std::string>{"mqtt connected 127.0.0.1:" + std::to_string(broker.port())});
}

TEST(MqttHostileBroker, RepeatedLinesOfAStormAreSummarisedAndTheConnectionThatHoldsIsAnnounced) {
  using Clock = kivhost::Reconnection::Clock;
  kivhost::Reconnection r("mqtt", "b:1", {50ms, 400ms, 10s, 60s});
  Clock::time_point t{};
  auto cycle = [&](const std::string& why) {
    std::vector<std::string> lines{r.Connected(t)};
    t += 100ms;
    lines.push_back(r.Lost(why, t));
    t += 1s;
    return lines;
  };
  EXPECT_EQ(cycle("bad packet"), (std::vector<std::string>{"mqtt connected b:1", "mqtt lost b:1: bad packet; reconnecting"}));
  EXPECT_EQ(cycle("bad packet"), (std::vector<std::string>{"mqtt connected b:1", "mqtt lost b:1: bad packet; reconnecting"}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(cycle("bad packet"), (std::vector<std::string>{"", ""})) << i;
  // A minute after the last line about them, one line counts them.
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i)
    for (const std::string& l : cycle("bad packet"))
      if (!l.empty()) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("mqtt lost b:1: bad packet; reconnecting (")) << lines[0];
  // A different end is printed at once.
  EXPECT_EQ(cycle("closed")[1].substr(0, 30), "mqtt lost b:1: closed; reconne");
  cycle("closed");
  EXPECT_EQ(cycle("closed"), (std::vector<std::string>{"", ""}));
  // The connection that holds is announced once it has, with the count.
  EXPECT_EQ(r.Connected(t), "");
  EXPECT_EQ(r.Tick(t + 9s), "");
  EXPECT_EQ(r.Tick(t + 10s), "mqtt connected b:1 (after 1 more connections lost within 10 s: closed)");
  EXPECT_EQ(r.Tick(t + 11s), "");
  // The back-off starts again after a connection that held.
  EXPECT_EQ(r.NextWait() <= 63ms, true);
}

}  // namespace

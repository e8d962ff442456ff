// Live data into the host's controls: the script's bindings followed on a
// real mosquitto, each message written on the thread that drains the link
// (here the test's own, as the user-interface thread is in the runtime),
// in full and in order; refused messages counted and printed; and the
// checks that `bind` and `tagprefix` make of a script.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/script/host.h"
#include "host/broker/live.h"
#include "container/text.h"
#include "host/script/words.h"
#include "platform/com/registry.h"
#include "tests/host/broker.h"
#include "tests/temp_dir.h"

namespace {

using kivtest::Broker;
using kivtest::Publisher;
using kivtest::TestOptions;
using kivtest::WaitUntil;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host on a private registry with the module registered, its output kept.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kivtest::MakeTempDir("kivhost-live");
    ASSERT_FALSE(dir_.empty());
    const std::string registry = dir_ + "/registry";
    ASSERT_EQ(std::system(("'" KIVHOST_FILE "' --registry '" + registry + "' register >/dev/null").c_str()), 0);
    SetRegistryFilePath(registry);
    out_ = open_memstream(&buffer_, &size_);
    host_ = std::make_unique<kivhost::Host>(out_);
  }
  void TearDown() override {
    host_.reset();
    if (out_) std::fclose(out_);
    std::free(buffer_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Runs script lines; a fault fails the test.
  void Run(const std::string& script) {
    std::FILE* in = fmemopen(const_cast<char*>(script.data()), script.size(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(host_->Run(in), 0) << script;
    std::fclose(in);
  }
  // The fault one script line makes, or "(none)".
  std::string FaultOf(const std::string& line) {
    std::vector<std::u16string> words;
    std::string error;
    if (!kivhost::SplitWords(line, &words, &error)) return "split: " + error;
    try {
      host_->Execute(words);
    } catch (const kivhost::ScriptFault& f) {
      return f.what;
    }
    return "(none)";
  }
  // The lines printed since the last call.
  std::vector<std::string> Lines() {
    std::fflush(out_);
    std::vector<std::string> lines;
    std::istringstream in(std::string(buffer_, size_).substr(taken_));
    taken_ = size_;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::string dir_;
  std::FILE* out_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0, taken_ = 0;
  std::unique_ptr<kivhost::Host> host_;
};

TEST_F(HostTest, BindAndTagPrefixCheckTheirWords) {
  Run("create r Zevro.Readout.1\n");
  struct Case {
    const char* line;
    const char* fault;
  } cases[] = {
      {"bind r Value1 plant/level", "(none)"},
      {"bind r value1 plant/flow", "(none)"},  // property names in any case, as set takes them
      {"bind r DeviceName plant/level", "(none)"},  // one topic may drive several properties
      {"bind r VALUE1 plant/level", "r.VALUE1 is already bound to \"plant/level\""},
      {"bind x Value1 plant/level", "unknown control \"x\""},
      {"bind r Nothing plant/level", "r has no property \"Nothing\""},
      {"bind r Value1 plant/+/level", "the topic \"plant/+/level\" holds an MQTT wildcard (+ or #)"},
      {"bind r Value1 plant/#", "the topic \"plant/#\" holds an MQTT wildcard (+ or #)"},
      {"bind r Value1 \"\"", "the topic \"\" is empty"},
      {"bind r Value1 \"a\\u0000b\"", "the topic \"a\\u0000b\" holds a NUL"},
      {"bind r Value1 \"a\\uD800\"", "the topic \"a\\uD800\" is not UTF-8"},
      {"bind r Value1", "usage: bind NAME PROP TOPIC"},
      {"tagprefix plant/cmd/", "(none)"},
      {"tagprefix \"\"", "(none)"},
      {"tagprefix plant/#", "the tag prefix \"plant/#\" holds an MQTT wildcard (+ or #)"},
      {"tagprefix", "usage: tagprefix P"},
  };
  for (const Case& c : cases) EXPECT_EQ(FaultOf(c.line), c.fault) << c.line;
  EXPECT_EQ(FaultOf("bind r Value1 " + std::string(1025, 't')),
            "the topic \"" + std::string(1025, 't') + "\" is longer than 1024 bytes");
  ASSERT_EQ(host_->bindings().size(), 3u);
  EXPECT_EQ(host_->bindings()[1].topic, "plant/flow");
  EXPECT_EQ(host_->tag_prefix(), std::optional<std::string>(""));
  EXPECT_TRUE(Lines().empty());  // without a broker they print nothing
  // A released control takes its bindings with it.
  Run("release r\n");
  EXPECT_TRUE(host_->bindings().empty());
}

// A host whose bindings a link follows on a real broker.
class LiveTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(broker_.Start()) << broker_.log();
  }
  void TearDown() override {
    if (link_) link_->Stop();
    link_.reset();
    HostTest::TearDown();
  }
  void Follow(std::size_t max_queued = kivhost::BrokerLink::kMaxQueued) {
    link_ = std::make_unique<kivhost::BrokerLink>(TestOptions(broker_.port()), [this] {
      std::lock_guard lock(mutex_);
      pending_ = true;
      wake_.notify_one();
    }, max_queued);
    link_->Follow(*host_);
    std::string error;
    ASSERT_TRUE(link_->Start(&error)) << error;
    std::set<std::string> topics;
    for (const auto& b : host_->bindings()) topics.insert(b.topic);
    ASSERT_TRUE(WaitUntil([&] { return link_->counters().client.subscribed >= topics.size(); }));
    link_->Drain(*host_);  // the connected line
  }
  // Drains as the user-interface thread would (on each wake) until done().
  bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, 20ms, [this] { return pending_; });
        pending_ = false;
      }
      link_->Drain(*host_);
    }
    return true;
  }

  Broker broker_;
  std::unique_ptr<kivhost::BrokerLink> link_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
};

TEST_F(LiveTest, ABoundValueArrivesInItsControlAndAsksForAFrame) {
  Run("create r Zevro.Readout.1 0 0 120 100\n"
      "bind r Value1 plant/level\n"
      "bind r DeviceName plant/name\n");
  Follow();
  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish({{"plant/level", "3.5"}, {"plant/name", "Tank 9"}}));
  ASSERT_TRUE(DrainUntil([&] { return link_->counters().applied >= 2; }));
  Run("get r Value1\nget r DeviceName\nredraws r\n");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"mqtt connected 127.0.0.1:" + std::to_string(broker_.port()),
                                               "r.Value1 = 3.5", "r.DeviceName = \"Tank 9\"",
                                               "r redraws 2"}));
}

TEST_F(LiveTest, ABurstToATrendPenAndItsClockIsAppliedInFullAndInOrder) {
  // Two trends wide enough to draw all 200 samples they keep: t follows
  // the broker, ref gets the same writes from a feed.
  Run("window 1500 600\n"
      "create t Zevro.SimpleTrend.1 0 0 1500 300\n"
      "create ref Zevro.SimpleTrend.1 0 300 1500 600\n"
      "bind t Pen1Value plant/p1\n"
      "bind t Clock plant/clock\n");
  Follow();
  constexpr int kSamples = 10000;
  std::vector<std::pair<std::string, std::string>> burst;
  std::string csv = "ref.Pen1Value,ref.Clock\n";
  for (int i = 1; i <= kSamples; ++i) {
    const std::string value = std::to_string((i * 37) % 101);
    burst.push_back({"plant/p1", value});
    burst.push_back({"plant/clock", std::to_string(i)});
    csv += value + "," + std::to_string(i) + "\n";
  }
  std::ofstream(dir_ + "/ref.csv") << csv;
  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish(burst, 60s));
  ASSERT_TRUE(DrainUntil([&] { return link_->counters().applied >= burst.size(); }, 60s))
      << link_->counters().applied << " of " << burst.size();
  EXPECT_EQ(link_->counters().failed, 0u);
  Lines();
  // Every Clock write took its sample (one redraw request each: a clock
  // out of order takes none), and the samples the trends hold are the same.
  Run("redraws t\n"
      "feed " + dir_ + "/ref.csv\n"
      "redraws ref\n"
      "draw t " + dir_ + "/t.png " + dir_ + "/t.log\n"
      "draw ref " + dir_ + "/ref.png " + dir_ + "/ref.log\n");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"t redraws 10000", "ref redraws 10000"}));
  const std::string log = ReadFile(dir_ + "/t.log");
  EXPECT_GT(log.size(), 200u * 40);  // the plot's lines are in it
  EXPECT_EQ(log, ReadFile(dir_ + "/ref.log"));
  EXPECT_EQ(ReadFile(dir_ + "/t.png"), ReadFile(dir_ + "/ref.png"));
}

TEST_F(LiveTest, BadMessagesAreCountedAndPrintedAndChangeNothing) {
  Run("create r Zevro.Readout.1 0 0 120 100\n"
      "set r Value1 1.25\n"
      "redraws r\n"
      "bind r Value1 plant/level\n");
  Follow();
  Lines();
  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish({{"plant/level", std::string(66000, '9')},
                           {"plant/level", "1\xFF"},
                           {"plant/level", "abc"}}));
  ASSERT_TRUE(DrainUntil([&] { return link_->counters().applied >= 1; }));
  Run("get r Value1\nredraws r\n");
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                "mqtt refused \"plant/level\": the payload of 66000 bytes is longer than 65536 (1 refused)",
                "mqtt refused \"plant/level\": the payload is not UTF-8 (2 refused)",
                "r.Value1 set failed 0x80020005 DISP_E_TYPEMISMATCH: the value is not of the property's type",
                "r.Value1 = 1.25", "r redraws 0"}));
  const auto c = link_->counters();
  EXPECT_EQ(c.client.refused, 2u);
  EXPECT_EQ(c.failed, 1u);
}

TEST_F(LiveTest, AStalledScreenHoldsTheNetworkBackAndLosesNothing) {
  Run("create r Zevro.Readout.1\nbind r Value1 plant/level\n");
  Follow(100);
  std::vector<std::pair<std::string, std::string>> burst;
  for (int i = 1; i <= 1000; ++i) burst.push_back({"plant/level", std::to_string(i)});
  Publisher pub(broker_.port());
  ASSERT_TRUE(pub.Publish(burst));
  // Nothing drains: the queue fills to its bound and no further.
  ASSERT_TRUE(WaitUntil([&] { return link_->counters().queued == 100; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(link_->counters().queued, 100u);
  ASSERT_TRUE(DrainUntil([&] { return link_->counters().applied >= burst.size(); }));
  EXPECT_EQ(link_->counters().applied, 1000u);
  EXPECT_EQ(link_->counters().failed, 0u);
  Lines();
  Run("get r Value1\n");
  EXPECT_EQ(Lines(), std::vector<std::string>{"r.Value1 = 1000"});
}

TEST_F(LiveTest, ThePlantSimulatorDrivesThePlantScreen) {
  Run(ReadFile(KIV_SOURCE_DIR "/examples/plant.kiv"));
  Follow();
  const std::string broker = "127.0.0.1:" + std::to_string(broker_.port());
  ASSERT_EQ(std::system(("'" PLANTSIM_FILE "' --broker " + broker +
                         " --rate 100 --count 100 2>/dev/null").c_str()),
            0);
  // Six topics a tick, every value one its control takes.
  ASSERT_TRUE(DrainUntil([&] { return link_->counters().applied >= 600; }))
      << link_->counters().applied;
  EXPECT_EQ(link_->counters().failed, 0u);
  Lines();
  Run("get level Value1\nget pump Indicator1Activated\nget pump Indicator2Activated\n");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  const double level = std::stod(lines[0].substr(std::string("level.Value1 = ").size()));
  EXPECT_TRUE(level >= 0 && level <= 10 && level != 4.0) << lines[0];
  auto value = [](const std::string& line) { return line.substr(line.find(" = ")); };
  EXPECT_NE(value(lines[1]), value(lines[2])) << lines[1];  // stopped or running, never both
}

}  // namespace

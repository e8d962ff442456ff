// kivhost serve with Modbus TCP sources, end to end: Debian's pymodbus
// server (tests/host/modbus/server.py) on a free loopback port with a
// datastore the test fills, a server polling it, and Debian's mbpoll
// reading back what the commands wrote. Every wait is bounded.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "serve_fixture.h"
#include "tests/host/broker.h"

// Runs a Modbus server and kivhost serve as separate processes and checks each through the other.
// A test fills and starts ModbusServer first, then calls Serve, which puts the chosen port into
// the script, and waits on /api/modbus until the tags have the expected quality. Values are then
// read over HTTP, while commands go the other way and are read back from the registers with
// mbpoll. Faults, logs and the list of requests pass through files in a folder of the test's own.
// The variable declared here is the environment handed to the spawned programs; POSIX leaves its
// declaration to the program.
extern char** environ;

namespace serve_test {
namespace {

using Json = nlohmann::json;

using kivtest::Accepts;

// The pymodbus server, its datastore and its control folder.
class ModbusServer {
 public:
  explicit ModbusServer(const std::string& dir) : dir_(dir), port_(kivtest::Broker::FreePort()) {}
  ~ModbusServer() { Stop(); }
  int port() const { return port_; }
  std::string Where() const { return "127.0.0.1:" + std::to_string(port_); }
  // The path of a control file. The tests raise a fault by creating the file and end it by
  // removing it.
  std::string Control(const std::string& name) const { return dir_ + "/" + name; }

  // Starts the server; a first start whose port was taken meanwhile (the
  // free port is only free when it is chosen) tries again on another, and a
  // restart on the same port waits out the old one's close. A start that
  // fails says what the server printed.
  bool Start(const Json& datastore) {
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the server is started to read it.
    std::ofstream(dir_ + "/datastore.json") << datastore.dump();
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (Spawn()) {
        // From here on the port is kept. A running kivhost has the address in its script and could
        // not follow a restart to another port.
        started_ = true;
        return true;
      }
      // Ends a process that is still running but never accepted. When the process has already
      // ended this does nothing.
      Stop();
      if (!started_) port_ = kivtest::Broker::FreePort();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::ifstream in(dir_ + "/server.log");
    ADD_FAILURE() << "the Modbus server did not start: " << std::string(std::istreambuf_iterator<char>(in), {});
    return false;
  }
  // One server process; true once it accepts, false if it ended first.
  bool Spawn() {
    const std::string script = std::string(KIV_SOURCE_DIR) + "/tests/host/modbus/server.py";
    const std::string port = std::to_string(port_), fill = dir_ + "/datastore.json", log = dir_ + "/server.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams append to one file, so neither overwrites the other and the output of earlier
    // attempts stays for the failure message.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Debian's own interpreter, whose modules python3-pymodbus installs (a
    // python3 earlier on PATH may not have them).
    std::vector<std::string> args{"/usr/bin/python3", script, port, fill, dir_};
    // The pointers lead into the strings of args, which must not change or go away before
    // posix_spawn returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      // After a failed spawn the pid has no dependable value, so it is set back to what Stop
      // ignores.
      pid_ = -1;
      return false;
    }
    bool ended = false;
    const bool up = kivtest::WaitUntil(
        [&] {
          // Looks for the end of the process before trying the port. WNOHANG returns at once while
          // it runs; once it has ended the call also reaps it, and the pid must be forgotten
          // because the system may give it to another process.
          if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            ended = true;
          }
          return ended || Accepts(port_);
        },
        30s);
    // The wait also succeeds when the process ended, to save the rest of the 30 seconds, so that
    // case has to be taken out here.
    return up && !ended;
  }
  void Stop() {
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Waits until the process is really gone, so a restart on the same port does not meet the old
    // one still running.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The read requests it answered, one "KIND ADDRESS COUNT" each.
  std::vector<std::string> Requests() const {
    // Before the first request there may be no file; the list is then empty.
    std::ifstream in(dir_ + "/requests");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
  bool started_ = false;
};

// mbpoll's reading of one value: TYPE 0 coil, 4 holding (1-based reference).
std::string Mbpoll(int port, int type, int address) {
  // The tests count addresses from 0 and mbpoll counts from 1, so coil 7 is asked for as 8 and
  // found in the output after "[8]:". Standard error is joined in, so that a failed read explains
  // itself.
  const std::string cmd = "mbpoll -m tcp -a 1 -t " + std::to_string(type) + " -r " + std::to_string(address + 1) +
                          " -c 1 -1 -p " + std::to_string(port) + " 127.0.0.1 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  const std::string key = "[" + std::to_string(address + 1) + "]:";
  const auto at = out.find(key);
  // Returns the whole output instead of a value. It equals no expected number and shows the reason
  // in the failed comparison.
  if (at == std::string::npos) return "mbpoll: " + out;
  std::istringstream rest(out.substr(at + key.size()));
  std::string value;
  // Reading by word skips the blanks before the value and stops after it.
  rest >> value;
  return value;
}

class ServeModbus : public WorkspaceSuite {
 protected:
  void SetUp() override {
    // The counter gives each test a new folder, so that a fault file or a list of requests cannot
    // carry over from the one before.
    dir_ = ws_->dir() + "/mb" + std::to_string(++n_);
    std::filesystem::create_directories(dir_);
    server_ = std::make_unique<ModbusServer>(dir_);
  }
  void TearDown() override {
    // There is no server to stop in a test that never called Serve, such as RunChecksTheTagTable.
    if (serve_) {
      EXPECT_EQ(serve_->Stop(SIGTERM), 0);
    }
    // The Modbus server goes after kivhost has ended, so the clean exit is checked while the
    // source is as the test left it.
    server_.reset();
  }
  // Serves script (SERVER in it replaced by the server's address).
  void Serve(std::string script) {
    // Searches from the start after each replacement. This ends because the address put in does
    // not contain the word itself.
    for (std::size_t at; (at = script.find("SERVER")) != std::string::npos;) script.replace(at, 6, server_->Where());
    serve_ = std::make_unique<ServeProcess>(*ws_, script);
    // An ASSERT in a helper returns from the helper only; the test goes on after a failure here.
    ASSERT_TRUE(serve_->serving());
  }
  Json Source() {
    auto r = serve_->Client().Get("/api/modbus");
    return r && r->status == 200 ? Json::parse(r->body)["sources"][0] : Json{{"connected", false}, {"tags", {}}};
  }
  bool AllTags(const std::string& quality) {
    const Json s = Source();
    // Without this an empty table would count as having every quality asked for, and a wait would
    // end before the first answer.
    if (s["tags"].empty()) return false;
    for (const auto& [tag, q] : s["tags"].items())
      if (q != quality) return false;
    return true;
  }
  // The quality the operator's page shows for r.Value1.
  std::string Quality() {
    auto r = serve_->Client().Get("/api/controls");
    if (!r || r->status != 200) return "";
    for (const auto& c : Json::parse(r->body))
      if (c["name"] == "r") return c["quality"]["Value1"].value("quality", "");
    return "";
  }
  Json Properties(const std::string& name) {
    auto r = serve_->Client().Get(("/api/controls/" + name).c_str());
    // A failed request gives null. Indexing it gives null again, which differs from the number a
    // test waits for, so the wait goes on.
    return r && r->status == 200 ? Json::parse(r->body)["properties"] : Json();
  }
  httplib::Result Post(const std::string& path, const Json& body) {
    return serve_->Client().Post(path.c_str(), serve_->Auth(), body.dump(), "application/json");
  }
  void Tap(int x, int y) {
    // A tap is a press and a release at the same point. The tests tap a control before each
    // command they post for it.
    for (const char* action : {"down", "up"})
      ASSERT_EQ(Post("/api/pointer", {{"x", x}, {"y", y}, {"button", "left"}, {"action", action}})->status, 200);
  }

  static inline int n_ = 0;
  std::string dir_;
  std::unique_ptr<ModbusServer> server_;
  std::unique_ptr<ServeProcess> serve_;
};

TEST_F(ServeModbus, EachTypeAndWordOrderIsReadAndScaled) {
  struct Case {
    // The words after the tag's name in the script. Without a type a register is read as int16,
    // which is why holding 20, 0xFFFE, gives -2.
    const char* tag;  // KIND ADDRESS [TYPE] [order ORDER] [scale A B]
    double value;
  };
  // Holding 0-1: 0x4049 0x0FDB (float32 3.1415927 big-endian); 10-11 the
  // same words swapped; 20: 0xFFFE; 30-31: 0x0001 0x0002; 40-43: float64
  // 1234.5 (0x40934A00 00000000) in dcba order; input 5: 1234.
  const std::vector<Case> cases = {
      {"holding 0 float32", 3.1415927},
      {"holding 10 float32 order cdab", 3.1415927},
      {"holding 20", -2},
      {"holding 20 uint16", 65534},
      {"holding 20 int16 order badc", -257},
      {"holding 30 uint32", 65538},
      {"holding 30 int32 order cdab", 131073},
      {"holding 30 uint32 order dcba", 33554688},
      {"holding 40 float64 order dcba", 1234.5},
      {"input 5 scale 0.1 -5", 118.4},
      {"coil 3", 1},
      {"discrete 4 bool scale 10 2", 2},
  };
  // The keys are addresses. For badc the bytes of 0xFFFE change places to 0xFEFF, which is -257.
  // For dcba the bytes 00 01 00 02 are reversed to 0x02000100, which is 33554688. The input gives
  // 1234 x 0.1 - 5 = 118.4. Discrete input 4 is left out and reads as 0, so its scale gives 0 x 10
  // + 2 = 2.
  const Json datastore = {
      {"holding", {{"0", 0x4049}, {"1", 0x0FDB}, {"10", 0x0FDB}, {"11", 0x4049}, {"20", 0xFFFE},
                   {"30", 1}, {"31", 2}, {"40", 0}, {"41", 0}, {"42", 0x004A}, {"43", 0x9340}}},
      {"input", {{"5", 1234}}},
      {"coil", {{"3", 1}}}};
  ASSERT_TRUE(server_->Start(datastore));
  std::string script = "window 240 100\nsource plc modbus SERVER poll 100\n";
  // Each case gets its own tag and its own control, numbered alike, so that one run of the server
  // covers them together.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    script += "tag t" + n + " plc " + cases[i].tag + "\ncreate r" + n + " Zevro.Readout.1 0 0 20 20\nbind r" + n +
              " Value1 t" + n + "\n";
  }
  Serve(script);
  ASSERT_TRUE(kivtest::WaitUntil([&] { return AllTags("good"); })) << Source().dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The type is tested before the value, because get on something that is not a number would
    // throw and hide which case failed.
    const Json v = Properties("r" + std::to_string(i))["Value1"];
    ASSERT_TRUE(v.is_number()) << cases[i].tag << ": " << v.dump();
    // The tolerance grows with the value and is never below one millionth. Pi as a float32 is not
    // exactly the decimal written in the table.
    EXPECT_NEAR(v.get<double>(), cases[i].value, 1e-6 * std::max(1.0, std::fabs(cases[i].value))) << cases[i].tag;
  }
}

TEST_F(ServeModbus, ContiguousAddressesOfOneKindAreReadInOneRequest) {
  // Only register 0 is filled. The other addresses are still answered, so the tags on them do not
  // disturb the reads.
  ASSERT_TRUE(server_->Start({{"holding", {{"0", 7}}}}));
  Serve(R"(window 240 100
source plc modbus SERVER poll 100
create r Zevro.Readout.1 0 0 20 20
tag a plc holding 0
tag b plc holding 1 uint16
tag c plc holding 2 float32
tag d plc holding 3 int16
tag far plc holding 200
tag k1 plc coil 0
tag k2 plc coil 1
bind r Value1 a
)");
  // Several polls are waited for, and the set then folds repeated requests into one. A poll that
  // grouped its reads differently would still add a line of its own.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return Source()["polls"].get<int>() >= 3; })) << Source().dump();
  const std::vector<std::string> requests = server_->Requests();
  const std::set<std::string> seen(requests.begin(), requests.end());
  // Tag c takes registers 2 and 3, and d lies on 3 again, so a to d need the four registers from
  // 0. Register 200 is too far away to join them, and coils are another kind. Tags bound to no
  // control are read as well.
  EXPECT_EQ(seen, (std::set<std::string>{"holding 0 4", "holding 200 1", "coil 0 2"}));
  EXPECT_EQ(Properties("r")["Value1"], 7);
}

constexpr const char* kOne = R"(window 240 100
source plc modbus SERVER poll 100 timeout 300
tag level plc holding 0 scale 0.5 0
create r Zevro.Readout.1 0 0 240 100
bind r Value1 level
)";

TEST_F(ServeModbus, AnExceptionOrATimeOutMarksTheTagsNotGoodUntilAnswered) {
  ASSERT_TRUE(server_->Start({{"holding", {{"0", 9}}}}));
  Serve(kOne);
  ASSERT_TRUE(kivtest::WaitUntil([&] { return AllTags("good"); })) << Source().dump();
  // Register 9 under the scale 0.5 is 4.5.
  EXPECT_EQ(Properties("r")["Value1"], 4.5);
  // The page marks the bound value as the source says, and it does not
  // age while the polls bring no change.
  EXPECT_TRUE(kivtest::WaitUntil([&] { return Quality() == "good"; })) << Quality();
  // With fail the server answers with an exception, with mute it does not answer. The two log
  // lines checked at the end tell them apart.
  for (const char* fault : {"fail", "mute"}) {
    std::ofstream(server_->Control(fault)) << "";
    EXPECT_TRUE(kivtest::WaitUntil([&] { return AllTags("not good"); })) << fault << Source().dump();
    EXPECT_TRUE(kivtest::WaitUntil([&] { return Quality() == "stale"; })) << fault << Quality();
    // Requests go on while the server is mute, so that answers come late,
    // after the time-out, for requests that were given up.
    const int failures = Source()["failures"].get<int>();
    EXPECT_TRUE(kivtest::WaitUntil([&] { return Source()["failures"].get<int>() >= failures + 3; }));
    std::filesystem::remove(server_->Control(fault));
    // The longer limit leaves room for recovery after the fault. The messages list the server's
    // own lines to show where it stopped.
    EXPECT_TRUE(kivtest::WaitUntil([&] { return AllTags("good"); }, 30s)) << fault << Source().dump() << ::testing::PrintToString(serve_->Lines());
    EXPECT_TRUE(kivtest::WaitUntil([&] { return Quality() == "good"; })) << fault << Quality();
  }
  EXPECT_TRUE(serve_->WaitForLine("modbus plc read of holding 0 ... 0: Illegal data address"));
  EXPECT_TRUE(serve_->WaitForLine("modbus plc read of holding 0 ... 0: no answer within 300 ms"));
  EXPECT_GE(Source()["failures"].get<int>(), 2);
}

TEST_F(ServeModbus, AServerRestartIsFollowedByAReconnection) {
  ASSERT_TRUE(server_->Start({{"holding", {{"0", 2}}}}));
  Serve(kOne);
  // Register 2 under the scale 0.5 gives 1, and after the restart 6 gives 3, so the new value
  // cannot be mistaken for the old.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return Properties("r")["Value1"] == 1; }));
  server_->Stop();
  // The loss must be seen before the restart. Otherwise the last good value and quality could
  // still be showing when the later checks begin.
  EXPECT_TRUE(kivtest::WaitUntil([&] { return !Source()["connected"].get<bool>() && AllTags("not good"); }));
  ASSERT_TRUE(server_->Start({{"holding", {{"0", 6}}}}));
  EXPECT_TRUE(kivtest::WaitUntil([&] { return Properties("r")["Value1"] == 3; }, 30s)) << Source().dump();
  EXPECT_TRUE(AllTags("good"));
  // One connection at the start and one after the restart.
  EXPECT_EQ(Source()["connects"], 2);
  const std::vector<std::string> lines = serve_->Lines();
  const std::string lost = "modbus plc lost " + server_->Where() + ": ";
  // The loss is reported once, however many attempts fail while the server is away, so that the
  // log does not fill up.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(lost); }), 1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), "modbus plc connected " + server_->Where()) << ::testing::PrintToString(lines);
}

constexpr const char* kCommands = R"(window 240 100
source plc modbus SERVER poll 100
tag PUMP1.START plc coil 7
tag TANK1.SETPOINT plc holding 12 int16 scale 0.5 0
tag FLOW plc input 0
create pump Zevro.Indicator.1 0 0 120 100
set pump ControlType 1
set pump ControlButton1Label "Start"
set pump ControlButton1Tag "PUMP1.START"
set pump ControlButton2Label "Flow"
set pump ControlButton2Tag "FLOW"
create level Zevro.Readout.1 120 0 240 100
set level ControlType 2
set level ControlNumericExpression "x*2"
set level ControlNumericTarget "TANK1.SETPOINT"
)";

TEST_F(ServeModbus, CommandsWriteCoilsAndRegistersAndRefuseWhatDoesNotFit) {
  // An empty datastore: the addresses read as 0, so each value found later was written by a
  // command.
  ASSERT_TRUE(server_->Start(Json::object()));
  Serve(kCommands);
  ASSERT_TRUE(kivtest::WaitUntil([&] { return AllTags("good"); })) << Source().dump();
  // The point lies in the pump's rectangle, x 0 to 119; 180 lies in the readout beside it.
  Tap(60, 50);
  ASSERT_EQ(Post("/api/commands/pump", {{"button", 1}})->status, 200);
  Tap(180, 50);
  // 21 x 2 = 42, written as 84 under the scale 0.5.
  ASSERT_EQ(Post("/api/commands/level", {{"value", "21"}})->status, 200);
  // Both writes are waited for before mbpoll looks, and the count is used again at the end to show
  // that nothing more was written.
  EXPECT_TRUE(kivtest::WaitUntil([&] { return Source()["writes"] == 2; })) << Source().dump();
  EXPECT_EQ(Mbpoll(server_->port(), 0, 7), "1");
  // The raw register, without the scale: a write divides by 0.5 where a read multiplies.
  EXPECT_EQ(Mbpoll(server_->port(), 4, 12), "84");

  // 20000 x 2 / 0.5 = 80000 does not fit an int16: refused, not written.
  Tap(180, 50);
  auto refused = Post("/api/commands/level", {{"value", "20000"}});
  ASSERT_EQ(refused->status, 503);
  EXPECT_NE(refused->body.find("does not fit"), std::string::npos) << refused->body;
  // An input register cannot be written.
  Tap(60, 50);
  // Button 2 carries the tag FLOW, an input register, which Modbus has no request to write.
  refused = Post("/api/commands/pump", {{"button", 2}});
  ASSERT_EQ(refused->status, 503);
  EXPECT_NE(refused->body.find("read-only"), std::string::npos) << refused->body;
  // Three poll periods, time enough for a write that was wrongly sent to arrive before the
  // register is read again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Mbpoll(server_->port(), 4, 12), "84");

  // While the server is away a command is refused with the reason, and is
  // not written when it comes back.
  server_->Stop();
  // The command must be posted after the loss is noticed, because the reason expected in the
  // answer is the missing connection.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return !Source()["connected"].get<bool>(); }));
  Tap(180, 50);
  refused = Post("/api/commands/level", {{"value", "5"}});
  ASSERT_EQ(refused->status, 503);
  EXPECT_NE(refused->body.find("not connected to the Modbus server"), std::string::npos) << refused->body;
  ASSERT_TRUE(server_->Start(Json::object()));
  ASSERT_TRUE(kivtest::WaitUntil([&] { return AllTags("good"); }, 30s)) << Source().dump();
  std::this_thread::sleep_for(300ms);
  // The new process starts with an empty datastore, so 0 is the untouched value. Had the refused
  // command been kept and sent, 5 x 2 / 0.5 = 20 would be here.
  EXPECT_EQ(Mbpoll(server_->port(), 4, 12), "0");
  EXPECT_EQ(Source()["writes"], 2);
}

TEST_F(ServeModbus, ThePlantSimulatorFeedsThePlantScreenAndTakesItsCommands) {
  const int port = kivtest::Broker::FreePort();
  const std::string log = dir_ + "/plantsim.log";
  const pid_t sim = [&] {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The simulator's standard error goes to a file, which the end of the test searches for the
    // commands it received.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> args{PLANTSIM_FILE, "--modbus", "127.0.0.1:" + std::to_string(port), "--rate", "20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }();
  ASSERT_GT(sim, 0);
  // Ends and reaps the simulator however the test is left, also when an ASSERT returns early. It
  // is made after the pid was checked, so it never signals -1.
  struct Ender {
    pid_t pid;
    ~Ender() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } ender{sim};
  ASSERT_TRUE(kivtest::WaitUntil([&] { return Accepts(port); }, 15s));
  auto read = [](const char* name) {
    std::ifstream in(std::string(KIV_SOURCE_DIR) + "/examples/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The source and its tags come first and the screen after them, joined into one script.
  std::string script = read("plant_modbus.kiv") + read("plant.kiv");
  for (std::size_t at; (at = script.find("127.0.0.1:1502")) != std::string::npos;)
    script.replace(at, 14, "127.0.0.1:" + std::to_string(port));
  Serve(script);
  // Every tag good, and the values the simulator's, not the script's.
  ASSERT_TRUE(kivtest::WaitUntil([&] { return AllTags("good") && Properties("pressure")["Clock"] != 0; }))
      << Source().dump();
  // Read after the wait, so it is the simulator's figure; 4.0 is the one that would mean the
  // script's value is still showing.
  const double level = Properties("level")["Value1"].get<double>();
  EXPECT_TRUE(level >= 0 && level <= 10 && level != 4.0) << level;
  // The two lamps must differ: exactly one of them is lit.
  EXPECT_NE(Properties("pump")["Indicator1Activated"], Properties("pump")["Indicator2Activated"]);
  Tap(60, 135);
  ASSERT_EQ(Post("/api/commands/pump", {{"button", 2}})->status, 200);
  Tap(60, 50);
  ASSERT_EQ(Post("/api/commands/level", {{"value", "7.5"}})->status, 200);
  // Reads the log from the start on each call and compares whole lines, so a line still being
  // written does not match until it is complete.
  auto logged = [&](const std::string& line) {
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);)
      if (l == line) return true;
    return false;
  };
  EXPECT_TRUE(kivtest::WaitUntil([&] { return logged("plantsim: PUMP1.STOP (Modbus)"); }, 10s));
  EXPECT_TRUE(kivtest::WaitUntil([&] { return logged("plantsim: TANK1.SETPOINT 7.50 (Modbus)"); }, 10s));
}

TEST_F(ServeModbus, RunChecksTheTagTable) {
  struct Case {
    const char* line;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"source plc modbus nohost", "HOST:PORT"},
      {"source plc opcua 127.0.0.1:502", "is not modbus"},
      {"source plc modbus 127.0.0.1:502 unit 300", "unit"},
      {"source plc modbus 127.0.0.1:502 unit 250", "1 ... 247 or 255"},
      {"source plc modbus 127.0.0.1:502 poll", "needs a value"},
      {"tag t nosuch holding 0", "names no declared source"},
      {"tag t plc holding 65535 int32", "runs past address 65535"},
      {"tag t plc coil 0 int16", "its type is bool"},
      {"tag t plc holding 0 int64", "is not bool, int16"},
      {"tag t plc holding 0 order xyzw", "is not abcd"},
      {"tag t plc holding 0 scale 1 nan", "is not a finite number"},
  };
  for (const Case& c : cases) {
    // A tag line needs a source to refer to, so one is put before it and the fault found is the
    // tag's own. Source lines stand alone. An int32 at 65535 would need a register 65536, and unit
    // 250 lies between the two permitted ranges.
    const std::string line = std::string(c.line).starts_with("tag") ? "source plc modbus 127.0.0.1:502\n" + std::string(c.line) : c.line;
    const std::string file = ws_->Write("tags.kiv", line + "\n");
    // The fault goes to standard error.
    std::string out;
    // If popen fails the status stays -1, which does not count as a normal exit, so the check
    // below fails instead of passing unrun.
    int status = -1;
    if (FILE* p = popen(("KIV_REGISTRY=" + ws_->dir() + "/registry " KIVHOST_FILE " run " + file + " 2>&1").c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      status = pclose(p);
    }
    // pclose gives a wait status, not an exit code, so it has to be taken apart. Status 2 from a
    // normal exit is the refusal; a crash would not pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.line << ": " << status;
    EXPECT_NE(out.find(c.fault), std::string::npos) << c.line << ": " << out;
  }
}

}  // namespace
}  // namespace serve_test

// kivhost serve --design FILE over HTTP: selection, placement, adding and
// removing, undo, the safety of every changing request, and the screen
// saved to FILE running again to the designer's picture.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "serve_fixture.h"

namespace serve_test {
namespace {

using Json = nlohmann::json;

// Two controls with a configuration and a command control; the script
// asks for the placeholder look, which the designer does not give.
constexpr const char* kScreen = R"(window 200 160
ambient false
create flow Zevro.BarGraph.1 0 0 100 160
set flow DeviceName "Flow"
set flow MaxCalibration 250
create level Zevro.Readout.1 100 0 200 80
set level DeviceName "Level"
set level Selected 1
create start Zevro.Command.1 100 80 200 160
)";

// A file that cannot be opened gives an empty string, so the searches in the tests then fail as
// not found.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names include "." and "..". Tests compare two listings, so those entries cancel out; a
// folder that cannot be opened gives an empty set.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Starts a design server on kScreen for each test, with a design file that does not exist until
// the test saves. The helpers work over HTTP: Request sends changes, while Get, Rect, Selected and
// Names read back what the server then holds.
class Design : public WorkspaceSuite {
 protected:
  void SetUp() override {
    // The counter is static because a new fixture object is made for each test; a plain member
    // would give the same file name each time.
    file_ = ws_->dir() + "/designed" + std::to_string(++serial_) + ".kiv";
    server_ = std::make_unique<ServeProcess>(
        *ws_, kScreen, std::vector<std::string>{"--listen", "127.0.0.1:0", "--design", file_});
    ASSERT_TRUE(server_->serving());
  }
  void TearDown() override { EXPECT_EQ(server_->Stop(SIGTERM), 0); }

  // Sends the server's token unless token is false, which the access test uses. A method other
  // than PUT or DELETE goes out as a POST.
  httplib::Result Request(const std::string& method, const std::string& path, const std::string& body = "{}",
                          httplib::Headers headers = {}, bool token = true) {
    if (token) headers.emplace("X-Kiv-Token", server_->token());
    httplib::Client client = server_->Client();
    if (method == "PUT") return client.Put(path.c_str(), headers, body, "application/json");
    if (method == "DELETE") return client.Delete(path.c_str(), headers, body, "application/json");
    return client.Post(path.c_str(), headers, body, "application/json");
  }
  // Reads carry no token; only changing requests need one.
  Json Get(const std::string& path) {
    auto r = server_->Client().Get(path.c_str());
    EXPECT_EQ(r->status, 200) << path;
    return Json::parse(r->body);
  }
  // The rectangle is left, top, right, bottom, as in the script's create lines. An unknown name
  // gives null, which equals no expected rectangle.
  Json Rect(const std::string& name) {
    for (const Json& c : Get("/api/controls"))
      if (c["name"] == name) return c["rect"];
    return nullptr;
  }
  int Selected(const std::string& name) {
    return Get("/api/controls/" + name)["properties"]["Selected"].get<int>();
  }
  // The server lists controls in stacking order, the one at the back first, so tests compare this
  // list to check the order as well as the names.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Json& c : Get("/api/controls")) names.push_back(c["name"]);
    return names;
  }

  static int serial_;
  std::string file_;
  std::unique_ptr<ServeProcess> server_;
};
int Design::serial_ = 0;

TEST_F(Design, SelectionSetsSelectedOnTheChosenAndClearsTheOthers) {
  // The script sets Selected on the level, yet the designer's own selection starts empty: the two
  // are kept apart.
  EXPECT_EQ(Get("/api/design")["selection"], Json::array());
  auto r = Request("POST", "/api/select", R"({"names": ["flow", "start"]})");
  ASSERT_EQ(r->status, 204) << r->body;
  EXPECT_EQ(Selected("flow"), 1);
  // The script had left this at 1; choosing the others cleared it.
  EXPECT_EQ(Selected("level"), 0);
  EXPECT_EQ(Get("/api/design")["selection"], Json::array({"flow", "start"}));

  // An unknown name, or a body that is no list of names, changes nothing.
  EXPECT_EQ(Request("POST", "/api/select", R"({"names": ["flow", "nope"]})")->status, 404);
  // A wrong shape is 400, while a list of strings with an unknown name is 404. In that 404 case
  // the known name beside it is not selected either.
  EXPECT_EQ(Request("POST", "/api/select", R"({"names": "flow"})")->status, 400);
  EXPECT_EQ(Request("POST", "/api/select", R"({"names": [1]})")->status, 400);
  EXPECT_EQ(Get("/api/design")["selection"], Json::array({"flow", "start"}));

  // An empty list is a valid request and clears the selection.
  ASSERT_EQ(Request("POST", "/api/select", R"({"names": []})")->status, 204);
  EXPECT_EQ(Selected("flow"), 0);
}

TEST_F(Design, MovesAndSizesAControlInsideTheWindowAndUndoesIt) {
  const auto before = server_->Client().Get("/screen.png");
  auto r = Request("PUT", "/api/controls/flow/rect", R"({"rect": [10, 20, 90, 150]})");
  ASSERT_EQ(r->status, 204) << r->body;
  EXPECT_EQ(Rect("flow"), Json::array({10, 20, 90, 150}));
  const auto after = server_->Client().Get("/screen.png");
  // Both the frame number and the picture must change, so the move was painted and not only
  // recorded.
  EXPECT_NE(after->get_header_value("X-Kiv-Frame"), before->get_header_value("X-Kiv-Frame"));
  EXPECT_NE(after->body, before->body);

  struct Case {
    const char* what;
    std::string path, body;
    int status;
  };
  // The window is 200 by 160, so a right edge of 201 is one too far. Whole numbers that make no
  // usable rectangle give 422, a body of the wrong shape gives 400, and an unknown control gives
  // 404.
  const Case refused[] = {
      {"outside the window", "/api/controls/flow/rect", R"({"rect": [0, 0, 201, 160]})", 422},
      {"to the left of it", "/api/controls/flow/rect", R"({"rect": [-1, 0, 50, 50]})", 422},
      {"inverted", "/api/controls/flow/rect", R"({"rect": [50, 0, 40, 50]})", 422},
      {"empty", "/api/controls/flow/rect", R"({"rect": [0, 10, 100, 10]})", 422},
      {"not whole numbers", "/api/controls/flow/rect", R"({"rect": [0.5, 0, 10, 10]})", 400},
      {"three numbers", "/api/controls/flow/rect", R"({"rect": [0, 0, 10]})", 400},
      {"an unknown control", "/api/controls/nope/rect", R"({"rect": [0, 0, 10, 10]})", 404},
  };
  for (const Case& c : refused) EXPECT_EQ(Request("PUT", c.path, c.body)->status, c.status) << c.what;
  EXPECT_EQ(Rect("flow"), Json::array({10, 20, 90, 150}));

  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  EXPECT_EQ(Rect("flow"), Json::array({0, 0, 100, 160}));
  // The window shows the control where it was, nothing of where it went.
  EXPECT_EQ(DecodePng(server_->Client().Get("/screen.png")->body).pixels, DecodePng(before->body).pixels);
  // The single move was the only step: none of the refused requests above left one to undo.
  EXPECT_EQ(Request("POST", "/api/undo")->status, 409) << "nothing left to undo";
}

TEST_F(Design, AddsTheFiveClassesAndRemovesControlsWithUndo) {
  auto r = Request("POST", "/api/controls",
                   R"({"name": "lamp", "progid": "Zevro.Indicator.1", "rect": [0, 100, 100, 160]})");
  ASSERT_EQ(r->status, 201) << r->body;
  // A new control goes to the end of the list, on top of the others.
  EXPECT_EQ(Names(), (std::vector<std::string>{"flow", "level", "start", "lamp"}));

  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // A name in use conflicts with the screen, hence 409. A well-formed request with a value that
  // cannot be used is 422, and a missing or misshapen field is 400.
  const Case refused[] = {
      {"a name in use", R"({"name": "flow", "progid": "Zevro.Readout.1", "rect": [0, 0, 10, 10]})", 409},
      {"a class not of the five", R"({"name": "x", "progid": "Other.Thing.1", "rect": [0, 0, 10, 10]})", 422},
      {"a CLSID", R"({"name": "x", "progid": "{E52BADF3-E382-4B4F-A793-938FD1814013}", "rect": [0, 0, 10, 10]})", 422},
      {"a name for no URL", R"({"name": "a/b", "progid": "Zevro.Readout.1", "rect": [0, 0, 10, 10]})", 422},
      {"outside the window", R"({"name": "x", "progid": "Zevro.Readout.1", "rect": [0, 0, 10, 300]})", 422},
      {"a rectangle of three", R"({"name": "x", "progid": "Zevro.Readout.1", "rect": [0, 0, 10]})", 400},
      {"no class", R"({"name": "x", "rect": [0, 0, 10, 10]})", 400},
  };
  for (const Case& c : refused) EXPECT_EQ(Request("POST", "/api/controls", c.body)->status, c.status) << c.what;

  ASSERT_EQ(Request("DELETE", "/api/controls/flow", "")->status, 204);
  // A second removal finds nothing and adds no undo step; the undo below relies on that.
  EXPECT_EQ(Request("DELETE", "/api/controls/flow", "")->status, 404);
  EXPECT_EQ(server_->Client().Get("/api/controls/flow")->status, 404);
  // Undo brings it back with its configuration, where it was in the
  // stacking order; then takes the lamp.
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  // The name and calibration were set by the script, so they come back only if the removal kept
  // the control's configuration.
  EXPECT_EQ(Get("/api/controls/flow")["properties"]["DeviceName"], "Flow");
  EXPECT_EQ(Get("/api/controls/flow")["properties"]["MaxCalibration"], 250.0);
  // The flow returns to the first place, not to the end where a newly added control goes.
  EXPECT_EQ(Names(), (std::vector<std::string>{"flow", "level", "start", "lamp"}));
  // The next step back is the adding of the lamp, as the refused additions left no steps between.
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  EXPECT_EQ(Names(), (std::vector<std::string>{"flow", "level", "start"}));
}

TEST_F(Design, EveryChangingRequestNeedsTheTokenAndTheServersOwnOrigin) {
  httplib::Headers foreign{{"Origin", "http://evil.example"}};
  struct Case {
    const char* method;
    std::string path, body;
  };
  // Each of these would be accepted with the token and no foreign origin, so the 403 answers below
  // come from the access check alone.
  const Case changes[] = {
      {"POST", "/api/select", R"({"names": ["flow"]})"},
      {"PUT", "/api/controls/flow/rect", R"({"rect": [10, 10, 50, 50]})"},
      {"POST", "/api/controls", R"({"name": "x", "progid": "Zevro.Readout.1", "rect": [0, 0, 10, 10]})"},
      {"DELETE", "/api/controls/level", ""},
      {"POST", "/api/undo", "{}"},
      {"POST", "/api/save", "{}"},
  };
  for (const Case& c : changes) {
    // First without the token, then with the right token but a foreign Origin: either one is
    // enough to refuse.
    EXPECT_EQ(Request(c.method, c.path, c.body, {}, false)->status, 403) << c.method << " " << c.path;
    EXPECT_EQ(Request(c.method, c.path, c.body, foreign)->status, 403) << c.method << " " << c.path;
  }
  // The name alone is 1 MiB, so the body is refused for its size although the token is right.
  EXPECT_EQ(Request("POST", "/api/select", "{\"names\": [\"" + std::string(1 << 20, 'x') + "\"]}")->status, 413);
  EXPECT_EQ(Names(), (std::vector<std::string>{"flow", "level", "start"}));
  EXPECT_EQ(Rect("flow"), Json::array({0, 0, 100, 160}));
  EXPECT_EQ(Selected("flow"), 0);
  struct stat st {};
  // stat must fail, as the file is made only by a save.
  EXPECT_NE(stat(file_.c_str(), &st), 0) << "nothing was saved";
}

TEST_F(Design, SavesOnlyItsFileAndTheSavedScreenRunsToTheSamePicture) {
  ASSERT_EQ(Request("POST", "/api/select", R"({"names": ["flow", "level"]})")->status, 204);
  ASSERT_EQ(Request("PUT", "/api/controls/flow/rect", R"({"rect": [0, 10, 100, 150]})")->status, 204);
  // The trend's rectangle crosses the flow's lower part, from y 100 to 150, so the picture depends
  // on which of them is on top.
  ASSERT_EQ(Request("POST", "/api/controls",
                    R"({"name": "pen", "progid": "Zevro.SimpleTrend.1", "rect": [0, 100, 200, 160]})")->status,
            201);
  ASSERT_EQ(Request("PUT", "/api/controls/pen/properties/DeviceName", R"({"value": "Pressure"})")->status, 204);
  // Clearing the selection leaves the level's live Selected at 0, so the 1 looked for in the file
  // cannot come from the live value.
  ASSERT_EQ(Request("POST", "/api/select", R"({"names": []})")->status, 204);
  // Painted, then the bar graph under the trend redraws alone: the trend
  // stays on top where they overlap, as a fresh run stacks them.
  ASSERT_EQ(server_->Client().Get("/screen.png")->status, 200);
  ASSERT_EQ(Request("PUT", "/api/controls/flow/properties/DeviceName", R"({"value": "Flow 2"})")->status, 204);
  const std::set<std::string> before = FilesIn(ws_->dir());
  auto r = Request("POST", "/api/save");
  ASSERT_EQ(r->status, 204) << r->body;
  // What is left after removing the earlier names is what the save created. It must be the design
  // file alone, with no temporary file beside it.
  std::set<std::string> written = FilesIn(ws_->dir());
  for (const std::string& f : before) written.erase(f);
  EXPECT_EQ(written, (std::set<std::string>{file_.substr(file_.rfind('/') + 1)}));

  // Selected is saved as the screen had it before selecting: the level's 1.
  const std::string text = ReadFile(file_);
  EXPECT_NE(text.find("create flow Zevro.BarGraph.1 0 10 100 150\nconfigure flow\n"), std::string::npos) << text;
  const std::size_t level = text.find("configure level\n");
  ASSERT_NE(level, std::string::npos);
  // The search starts at the level's own configure block, so a Selected line of the flow before it
  // does not count.
  EXPECT_NE(text.find("  Selected=1\n", level), std::string::npos);

  // Run again (the level selected as saved), the screen is the designer's
  // once the designer shows that selection too.
  ASSERT_EQ(Request("POST", "/api/select", R"({"names": ["level"]})")->status, 204);
  const Picture shown = DecodePng(server_->Client().Get("/screen.png")->body);
  const std::string png = ws_->dir() + "/ran.png";
  const std::string script = ws_->Write("ran.kiv", text + "snapshot " + png + "\n");
  ASSERT_EQ(ws_->Kivhost({"run", script}), 0);
  const Picture ran = DecodePng(ReadFile(png));
  ASSERT_EQ(ran.width, 200);
  EXPECT_EQ(ran.height, shown.height);
  std::size_t differ = 0;
  // Finds the first pixel that differs, for the failure message. The picture is 200 wide, so index
  // 3350 is x = 150, y = 16.
  while (differ < ran.pixels.size() && differ < shown.pixels.size() && ran.pixels[differ] == shown.pixels[differ])
    ++differ;
  EXPECT_TRUE(ran.pixels == shown.pixels) << "first difference at " << differ % 200 << "," << differ / 200;
}

// A click (down and up) at the centre of r, in the property frame.
Json Centre(const Json& r) {
  // Halves are whole numbers: a rectangle of 0, 100, 100, 160 gives the point 50, 130.
  return Json{{"x", (r[0].get<int>() + r[2].get<int>()) / 2}, {"y", (r[1].get<int>() + r[3].get<int>()) / 2}};
}

TEST_F(Design, ThePropertyFrameIsStreamedAndDrivenThroughTheScreensRequests) {
  // Sends both halves of a click with the frame as target; without the target, the point would not
  // be taken as one in the frame.
  auto click = [&](const Json& at) {
    for (const char* action : {"down", "up"}) {
      Json body = at;
      body["action"] = action;
      body["target"] = "frame";
      auto r = Request("POST", "/api/pointer", body.dump());
      ASSERT_EQ(r->status, 200) << r->body;
    }
  };
  // Nothing to show or drive before it opens.
  EXPECT_EQ(server_->Client().Get("/frame.png")->status, 404);
  // A known target with nothing open is 409, while a target that does not exist is 422 whether or
  // not a frame is open.
  EXPECT_EQ(Request("POST", "/api/pointer", R"({"x": 5, "y": 5, "action": "down", "target": "frame"})")->status, 409);
  EXPECT_EQ(Request("POST", "/api/pointer", R"({"x": 5, "y": 5, "action": "down", "target": "other"})")->status, 422);
  EXPECT_EQ(Request("POST", "/api/frame", R"({"names": ["nope"]})")->status, 404);
  EXPECT_EQ(Request("POST", "/api/frame", R"({"names": []})")->status, 400);

  // Opened before the frame, so none of the events it causes can be missed.
  EventReader events(server_->port());
  auto r = Request("POST", "/api/frame", R"({"names": ["flow"]})");
  ASSERT_EQ(r->status, 201) << r->body;
  const Json state = Json::parse(r->body);
  ASSERT_EQ(state["tabs"].size(), 2u);  // the bar graph's page and Command Settings
  EXPECT_EQ(state["active"], 0);
  // One frame at a time: a second is refused even for another control.
  EXPECT_EQ(Request("POST", "/api/frame", R"({"names": ["level"]})")->status, 409);
  // The control it edits stays while it is open: its pages would apply to
  // a control no longer on the screen.
  EXPECT_EQ(Request("DELETE", "/api/controls/flow", "")->status, 409);
  auto png = server_->Client().Get("/frame.png");
  ASSERT_EQ(png->status, 200);
  // The picture's header and the state returned on opening must name the same frame, so a client
  // can tell whether its picture is current.
  EXPECT_EQ(png->get_header_value("X-Kiv-Frame"), std::to_string(state["frame"].get<int>()));
  const Picture first = DecodePng(png->body);
  EXPECT_EQ(first.width, state["size"][0].get<int>());
  EXPECT_EQ(first.height, state["size"][1].get<int>());

  // A click on the second tab shows that page: a new frame of the frame.
  click(Centre(state["tabs"][1]["rect"]));
  // The screen and the property frame share one stream of events, so the target must be checked as
  // well as the number. Only a frame newer than the one from the opening shows that the click was
  // painted.
  auto shown = events.WaitFor([&](const EventReader::Event& e) {
    return e.type == "frame" && e.data.find("\"target\":\"frame\"") != std::string::npos &&
           Json::parse(e.data).value("frame", 0) > state["frame"].get<int>();
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ(Get("/api/frame")["active"], 1);
  EXPECT_NE(DecodePng(server_->Client().Get("/frame.png")->body).pixels, first.pixels);
  // Its own Cancel button closes it.
  click(Centre(state["buttons"]["cancel"]));
  // Closing is announced by a frame event with open set to false, so a browser learns of it
  // without asking.
  ASSERT_TRUE(events.WaitFor([](const EventReader::Event& e) {
    return e.type == "frame" && e.data.find("\"open\":false") != std::string::npos;
  }));
  EXPECT_EQ(Get("/api/frame")["open"], false);
  EXPECT_EQ(server_->Client().Get("/frame.png")->status, 404);
  // With no frame open there is nothing to close, even though one was open a moment ago.
  EXPECT_EQ(Request("DELETE", "/api/frame", "")->status, 404);

  // On a selection of two, the pages they share: Command Settings alone.
  r = Request("POST", "/api/frame", R"({"names": ["flow", "level"]})");
  ASSERT_EQ(r->status, 201) << r->body;
  EXPECT_EQ(Json::parse(r->body)["tabs"].size(), 1u);
  // A DELETE request closes the frame as its Cancel button does.
  EXPECT_EQ(Request("DELETE", "/api/frame", "")->status, 204);
  EXPECT_EQ(Get("/api/frame")["open"], false);
}

TEST_F(Design, APageEditedThroughTheFrameAppliesToTheScreenAndItsPromptIsAnnounced) {
  // Takes the body by value and adds the frame as its target, then returns the parsed reply so
  // that callers can look at fields such as focus.
  auto post = [&](const std::string& path, Json body) {
    body["target"] = "frame";
    auto r = Request("POST", path, body.dump());
    EXPECT_EQ(r->status, 200) << path << " " << r->body;
    return r ? Json::parse(r->body) : Json();
  };
  auto click = [&](const Json& rect) {
    for (const char* action : {"down", "up"})
      post("/api/pointer", Json{{"x", (rect[0].get<int>() + rect[2].get<int>()) / 2},
                                {"y", (rect[1].get<int>() + rect[3].get<int>()) / 2},
                                {"action", action}});
  };
  // Clicks an edit box, empties it with the keys a person would use, types.
  auto retype = [&](const Json& state, int id, const std::string& text) {
    // Finds the box by its control id in the state read at opening. The rectangles are reused
    // through the whole test, as the frame stays on the same page.
    for (const Json& item : state["items"])
      if (item["id"] == id) click(item["rect"]);
    // The cursor may land in the middle of the text, so End comes first. Twelve Backspaces are
    // more than the longest text here needs, and those left over change nothing.
    post("/api/key", Json{{"key", "End"}});
    for (int i = 0; i < 12; ++i) post("/api/key", Json{{"key", "Backspace"}});
    EXPECT_EQ(post("/api/key", Json{{"text", text}})["focus"], true);
  };
  auto r = Request("POST", "/api/frame", R"({"names": ["flow"]})");
  ASSERT_EQ(r->status, 201) << r->body;
  const Json state = Json::parse(r->body);
  EventReader events(server_->port());

  // The bar graph page: device name 202, maximum calibration 230.
  retype(state, 202, "Tank 2");
  // Not a number, so the page must refuse it. The good device name typed just before shows whether
  // a refused apply writes part of the page.
  retype(state, 230, "abc");
  EXPECT_EQ(Get("/api/frame")["apply"], true);
  click(state["buttons"]["apply"]);
  // The refusal reaches the browser as a prompt event with the text to show.
  auto prompt = events.WaitFor([](const EventReader::Event& e) { return e.type == "prompt"; });
  ASSERT_TRUE(prompt);
  EXPECT_FALSE(Json::parse(prompt->data)["text"].get<std::string>().empty());
  // Refused: nothing written, the frame still open.
  EXPECT_EQ(Get("/api/controls/flow")["properties"]["DeviceName"], "Flow");
  EXPECT_EQ(Get("/api/frame")["open"], true);

  const std::string before = server_->Client().Get("/screen.png")->get_header_value("X-Kiv-Frame");
  // Only the calibration is typed again. The device name is still in its box from before the
  // refusal and is applied with it.
  retype(state, 230, "230");
  click(state["buttons"]["apply"]);
  EXPECT_EQ(Get("/api/controls/flow")["properties"]["DeviceName"], "Tank 2");
  EXPECT_EQ(Get("/api/controls/flow")["properties"]["MaxCalibration"], 230.0);
  EXPECT_NE(server_->Client().Get("/screen.png")->get_header_value("X-Kiv-Frame"), before);
  // Nothing is left to refuse, so OK closes the frame.
  click(state["buttons"]["ok"]);
  EXPECT_EQ(Get("/api/frame")["open"], false);
}

TEST_F(Design, RedoAndOneStepPerActionKeepingTheStackingOrder) {
  // Two controls moved together, and two removed together: one step each.
  auto r = Request("PUT", "/api/rects", R"({"rects": {"flow": [0, 10, 100, 160], "level": [100, 10, 200, 90]}})");
  ASSERT_EQ(r->status, 204) << r->body;
  ASSERT_EQ(Request("POST", "/api/delete", R"({"names": ["flow", "start"]})")->status, 204);
  EXPECT_EQ(Names(), (std::vector<std::string>{"level"}));
  // Two steps, although the first moved two controls and the second removed two.
  EXPECT_EQ(Get("/api/design")["undo"], 2);
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  // One undo brings back both controls, each at its own place, with the level still between them.
  EXPECT_EQ(Names(), (std::vector<std::string>{"flow", "level", "start"})) << "back at their places";
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  EXPECT_EQ(Rect("flow"), Json::array({0, 0, 100, 160}));
  EXPECT_EQ(Rect("level"), Json::array({100, 0, 200, 80}));
  EXPECT_EQ(Request("POST", "/api/undo")->status, 409);

  // Redo does both again, in order; then nothing is left to redo.
  EXPECT_EQ(Get("/api/design")["redo"], 2);
  ASSERT_EQ(Request("POST", "/api/redo")->status, 204);
  EXPECT_EQ(Rect("level"), Json::array({100, 10, 200, 90}));
  ASSERT_EQ(Request("POST", "/api/redo")->status, 204);
  EXPECT_EQ(Names(), (std::vector<std::string>{"level"}));
  // The redo steps are used up. A request with nothing to redo is 409, like an undo with nothing
  // to undo.
  EXPECT_EQ(Request("POST", "/api/redo")->status, 409);
  // A new action after an undo drops what could be redone.
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  // The undo above left a removal that could be redone. This new move drops it, so the redo that
  // follows is refused.
  ASSERT_EQ(Request("PUT", "/api/controls/level/rect", R"({"rect": [0, 0, 50, 50]})")->status, 204);
  EXPECT_EQ(Request("POST", "/api/redo")->status, 409);

  // A rectangle partly refused moves nothing.
  EXPECT_EQ(Request("PUT", "/api/rects", R"({"rects": {"flow": [0, 0, 10, 10], "level": [0, 0, 900, 10]}})")->status, 422);
  EXPECT_EQ(Rect("flow"), Json::array({0, 10, 100, 160}));

  // Bring forward and back: the order the file keeps and the screen paints.
  ASSERT_EQ(Request("PUT", "/api/controls/flow/order", R"({"move": "front"})")->status, 204);
  // "front" takes the flow from the first place to the last, past both others. "back" then moves
  // it one place, not to the start.
  EXPECT_EQ(Names(), (std::vector<std::string>{"level", "start", "flow"}));
  ASSERT_EQ(Request("PUT", "/api/controls/flow/order", R"({"move": "back"})")->status, 204);
  EXPECT_EQ(Names(), (std::vector<std::string>{"level", "flow", "start"}));
  EXPECT_EQ(Request("PUT", "/api/controls/flow/order", R"({"move": "up"})")->status, 400);
  // The request can also give a place by index, but the control is looked up all the same.
  EXPECT_EQ(Request("PUT", "/api/controls/nope/order", R"({"index": 0})")->status, 404);
  ASSERT_EQ(Request("POST", "/api/save")->status, 204);
  const std::string text = ReadFile(file_);
  // A run creates controls in file order and later ones lie on top, so the create lines must
  // follow the stacking order.
  EXPECT_LT(text.find("create level "), text.find("create flow "));
  EXPECT_LT(text.find("create flow "), text.find("create start "));
  // Two undos take back the two order changes: the refused orders and the save added no steps.
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  EXPECT_EQ(Names(), (std::vector<std::string>{"flow", "level", "start"}));
}

TEST_F(Design, PasteAndDuplicateGiveFreeNamesTheConfigurationAndTheLiveSettings) {
  // A live setting rather than part of the configuration, so it shows whether copies carry both
  // kinds.
  ASSERT_EQ(Request("PUT", "/api/controls/flow/properties/HighAlarm", R"({"value": "80"})")->status, 204);
  EXPECT_EQ(Request("POST", "/api/paste")->status, 409) << "nothing copied yet";
  ASSERT_EQ(Request("POST", "/api/copy", R"({"names": ["flow"]})")->status, 204);
  auto r = Request("POST", "/api/paste");
  ASSERT_EQ(r->status, 201) << r->body;
  // The copy keeps the base name and takes the lowest free number, so the second paste gives
  // flow2.
  EXPECT_EQ(Json::parse(r->body)["names"], Json::array({"flow1"}));
  r = Request("POST", "/api/paste");
  EXPECT_EQ(Json::parse(r->body)["names"], Json::array({"flow2"}));
  const Json copy = Get("/api/controls/flow2")["properties"];
  EXPECT_EQ(copy["DeviceName"], "Flow");
  EXPECT_EQ(copy["MaxCalibration"], 250.0);
  EXPECT_EQ(copy["HighAlarm"], 80.0);
  EXPECT_EQ(Get("/api/design")["selection"], Json::array({"flow2"})) << "a paste selects what it made";
  // Each paste moves 10 to the right, so the second starts at x = 20. The control is as tall as
  // the window, 160, so there is no room to move down and the top stays at 0.
  EXPECT_EQ(Rect("flow2"), Json::array({20, 0, 120, 160})) << "two steps in, kept inside the window";

  // A duplicate of a numbered name takes the lowest free number; the
  // clipboard stays as it was.
  r = Request("POST", "/api/duplicate", R"({"names": ["flow2", "level"]})");
  ASSERT_EQ(r->status, 201) << r->body;
  // The number in flow2 is replaced rather than extended: flow1 and flow2 are taken, so it becomes
  // flow3, not flow21.
  EXPECT_EQ(Json::parse(r->body)["names"], Json::array({"flow3", "level1"}));
  EXPECT_EQ(Get("/api/controls/level1")["properties"]["DeviceName"], "Level");
  r = Request("POST", "/api/paste");
  // The paste still makes a flow and not a level, so the duplicate left the clipboard alone.
  EXPECT_EQ(Json::parse(r->body)["names"], Json::array({"flow4"}));
  // One paste, one step.
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  // The first undo removes flow4; the second removes flow3 and level1 together, as one duplicate
  // is one step.
  EXPECT_EQ(Names(), (std::vector<std::string>{"flow", "level", "start", "flow1", "flow2"}));

  // A rename keeps the configuration, the live settings, the bindings and
  // the place in the stacking order.
  ASSERT_EQ(Request("PUT", "/api/controls/flow/bindings",
                    R"({"bindings": [{"property": "Value1", "topic": "plant/flow"}]})")->status, 204);
  ASSERT_EQ(Request("PUT", "/api/controls/flow/name", R"({"name": "inflow"})")->status, 204);
  EXPECT_EQ(Names(), (std::vector<std::string>{"inflow", "level", "start", "flow1", "flow2"}));
  EXPECT_EQ(Get("/api/controls/inflow")["properties"]["HighAlarm"], 80.0);
  EXPECT_EQ(Get("/api/controls/inflow/bindings")["bindings"],
            Json::parse(R"([{"property": "Value1", "topic": "plant/flow"}])"));
  // A name in use is 409 and one with a space is 422, the same split as when a control is added.
  EXPECT_EQ(Request("PUT", "/api/controls/inflow/name", R"({"name": "level"})")->status, 409);
  EXPECT_EQ(Request("PUT", "/api/controls/inflow/name", R"({"name": "a b"})")->status, 422);
}

TEST_F(Design, TheFileKeepsLiveSettingsAndBindingsAndTheUnsavedStateFollowsIt) {
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  EXPECT_EQ(Get("/api/design")["unsaved"], false) << "the screen as the script left it";
  ASSERT_EQ(Request("PUT", "/api/controls/flow/properties/HighAlarm", R"({"value": "80"})")->status, 204);
  ASSERT_EQ(Request("PUT", "/api/controls/flow/properties/Value1", R"({"value": "95"})")->status, 204);
  // Saving is judged on the live values too, not only on the configuration and the layout.
  EXPECT_EQ(Get("/api/design")["unsaved"], true) << "a live property is part of the screen";

  // Bindings listed, replaced, refused.
  ASSERT_EQ(Request("PUT", "/api/controls/level/bindings",
                    R"({"bindings": [{"property": "Value1", "topic": "plant/level"}]})")->status, 204);
  // An unknown property or a topic with a wildcard is 422; a body whose bindings are not a list is
  // 400.
  const Case bad[] = {
      {"an unknown property", R"({"bindings": [{"property": "Nope", "topic": "t"}]})", 422},
      {"a wildcard", R"({"bindings": [{"property": "Value1", "topic": "plant/#"}]})", 422},
      {"no list", R"({"bindings": {"property": "Value1"}})", 400},
  };
  for (const Case& c : bad)
    EXPECT_EQ(Request("PUT", "/api/controls/level/bindings", c.body)->status, c.status) << c.what;
  // Bindings are replaced as a whole, and only after the new list has been accepted.
  EXPECT_EQ(Get("/api/controls/level/bindings")["bindings"].size(), 1u) << "a refusal leaves them";
  ASSERT_EQ(Request("PUT", "/api/tagprefix", R"({"prefix": "site/"})")->status, 204);
  // The prefix goes in front of topics to publish to, where MQTT allows no wildcard.
  EXPECT_EQ(Request("PUT", "/api/tagprefix", R"({"prefix": "a/+/"})")->status, 422);

  // Deleted and brought back: its live settings and bindings with it.
  ASSERT_EQ(Request("DELETE", "/api/controls/flow", "")->status, 204);
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  // HighAlarm was set after the start and is not in the script, so it can come back only from what
  // the removal kept.
  EXPECT_EQ(Get("/api/controls/flow")["properties"]["HighAlarm"], 80.0);
  ASSERT_EQ(Request("POST", "/api/save")->status, 204);
  EXPECT_EQ(Get("/api/design")["unsaved"], false);
  const std::string text = ReadFile(file_);
  EXPECT_NE(text.find("tagprefix \"site/\"\n"), std::string::npos) << text;
  // Live settings follow the configure block's end, so they are applied over the configuration.
  // Value1 is written before HighAlarm although it was set after it: the order is not that of the
  // requests.
  EXPECT_NE(text.find("end\nset flow Value1 95\nset flow HighAlarm 80\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bind level Value1 \"plant/level\"\n"), std::string::npos) << text;
  // The script's own set lines for the level are saved inside its configure block.
  EXPECT_EQ(text.find("set level "), std::string::npos) << "nothing live was set on it";

  // The saved file runs to the designer's screen, alarm strip and all.
  ASSERT_EQ(Request("POST", "/api/select", R"({"names": ["level"]})")->status, 204);
  const Picture shown = DecodePng(server_->Client().Get("/screen.png")->body);
  const std::string png = ws_->dir() + "/live.png";
  ASSERT_EQ(ws_->Kivhost({"run", ws_->Write("live.kiv", text + "snapshot " + png + "\n")}), 0);
  EXPECT_TRUE(DecodePng(ReadFile(png)).pixels == shown.pixels);

  // A bag reload through the frame or the API counts too.
  ASSERT_EQ(Request("PUT", "/api/controls/level/properties/DeviceName", R"({"value": "Tank"})")->status, 204);
  EXPECT_EQ(Get("/api/design")["unsaved"], true);
}

TEST_F(Design, TheWindowSizeIsOneStepAndThePreviewLeavesNothingBehind) {
  struct Case {
    const char* body;
    int status;
  };
  // A size that would cut off a control, is zero or is too large gives 422; a fraction or a
  // missing number gives 400.
  const Case refused[] = {
      {R"({"size": [150, 160]})", 422},  // flow and level reach x = 200
      {R"({"size": [0, 160]})", 422},
      {R"({"size": [5000, 160]})", 422},
      {R"({"size": [200.5, 160]})", 400},
      {R"({"size": [200]})", 400},
  };
  for (const Case& c : refused) EXPECT_EQ(Request("PUT", "/api/window", c.body)->status, c.status) << c.body;
  ASSERT_EQ(Request("PUT", "/api/window", R"({"size": [300, 200]})")->status, 204);
  EXPECT_EQ(Get("/api/design")["window"], Json::array({300, 200}));
  EXPECT_EQ(DecodePng(server_->Client().Get("/screen.png")->body).width, 300);
  // The refused sizes left no steps, so this undo takes back the one accepted size.
  ASSERT_EQ(Request("POST", "/api/undo")->status, 204);
  EXPECT_EQ(Get("/api/design")["window"], Json::array({200, 160}));
  ASSERT_EQ(Request("POST", "/api/redo")->status, 204);
  EXPECT_EQ(DecodePng(server_->Client().Get("/screen.png")->body).height, 200);

  // A screen with a trend and a live value, saved.
  auto r = Request("POST", "/api/controls", R"({"progid": "Zevro.SimpleTrend.1", "rect": [200, 0, 300, 200]})");
  ASSERT_EQ(r->status, 201) << r->body;
  ASSERT_EQ(Request("PUT", "/api/controls/flow/properties/Value1", R"({"value": "95"})")->status, 204);
  ASSERT_EQ(Request("POST", "/api/select", R"({"names": []})")->status, 204);
  ASSERT_EQ(Request("POST", "/api/save")->status, 204);
  // Kept to compare with a second save made during the preview.
  const std::string saved = ReadFile(file_);
  EXPECT_NE(saved.find("window 300 200\n"), std::string::npos);
  const Picture before = DecodePng(server_->Client().Get("/screen.png")->body);

  // The preview moves the values and draws the trend's pens...
  ASSERT_EQ(Request("PUT", "/api/preview", R"({"on": true})")->status, 204);
  EXPECT_EQ(Get("/api/design")["preview"], true);
  bool moved = false;
  // Up to 50 tries 100 ms apart, about five seconds. Value and picture must both differ in the
  // same try, so a value that changes without being painted is not enough.
  for (int i = 0; i < 50 && !moved; ++i) {
    usleep(100 * 1000);
    moved = Get("/api/controls/flow")["properties"]["Value1"] != 95.0 &&
            DecodePng(server_->Client().Get("/screen.png")->body).pixels != before.pixels;
  }
  EXPECT_TRUE(moved);
  // ...and none of it counts: not unsaved, not in the file.
  EXPECT_EQ(Get("/api/design")["unsaved"], false);
  ASSERT_EQ(Request("POST", "/api/save")->status, 204);
  // The flow's moving value is live at this moment, yet the file comes out byte for byte the same,
  // with the 95 from before the preview.
  EXPECT_EQ(ReadFile(file_), saved);

  // Its end gives the screen back as saved, pixel for pixel.
  ASSERT_EQ(Request("PUT", "/api/preview", R"({"on": false})")->status, 204);
  EXPECT_EQ(Get("/api/design")["preview"], false);
  EXPECT_EQ(Get("/api/controls/flow")["properties"]["Value1"], 95.0);
  EXPECT_TRUE(DecodePng(server_->Client().Get("/screen.png")->body).pixels == before.pixels);
  // The switch must be true or false; a string is refused as a wrong shape.
  EXPECT_EQ(Request("PUT", "/api/preview", R"({"on": "yes"})")->status, 400);
}

TEST_F(Design, TheFramesEditBoxesTakeShiftCtrlAndTheBrowsersClipboard) {
  auto post = [&](const std::string& path, Json body) {
    body["target"] = "frame";
    auto r = Request("POST", path, body.dump());
    EXPECT_EQ(r->status, 200) << path << " " << r->body;
    return r ? Json::parse(r->body) : Json();
  };
  // The clipboard request works on the frame's edit box, so without a frame there is nothing to
  // copy from.
  EXPECT_EQ(Request("POST", "/api/clipboard", R"({"action": "copy"})")->status, 409) << "no frame";
  auto r = Request("POST", "/api/frame", R"({"names": ["flow"]})");
  ASSERT_EQ(r->status, 201) << r->body;
  const Json state = Json::parse(r->body);
  Json rect;
  for (const Json& item : state["items"])
    if (item["id"] == 230) rect = item["rect"];  // maximum calibration: "250"
  // Stays null if the page has no item 230, and the points below could then not be computed.
  ASSERT_TRUE(rect.is_array());
  const int x = (rect[0].get<int>() + rect[2].get<int>()) / 2, y = (rect[1].get<int>() + rect[3].get<int>()) / 2;
  post("/api/pointer", Json{{"x", x}, {"y", y}, {"action", "down"}});
  post("/api/pointer", Json{{"x", x}, {"y", y}, {"action", "up"}});
  // Home, Shift+End selects it all; a copy hands it to the browser.
  post("/api/key", Json{{"key", "Home"}});
  // With Shift held, End extends the selection from the cursor, which Home has put at the start.
  post("/api/key", Json{{"key", "End"}, {"shift", true}});
  r = Request("POST", "/api/clipboard", R"({"action": "copy"})");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["text"], "250");
  // Typing replaces the selection; Ctrl+A then a paste replaces it all.
  post("/api/key", Json{{"text", "10"}});
  post("/api/key", Json{{"key", "a"}, {"ctrl", true}});
  // The cut returns "10" and not "25010" or the like, which shows that typing replaced the
  // selected text and that Ctrl+A selected the new text. It also leaves the box empty for the
  // paste.
  r = Request("POST", "/api/clipboard", R"({"action": "cut"})");
  EXPECT_EQ(Json::parse(r->body)["text"], "10");
  ASSERT_EQ(Request("POST", "/api/clipboard", R"({"action": "paste", "text": "175"})")->status, 200);
  // A paste must bring its text, as the server cannot read the browser's clipboard.
  EXPECT_EQ(Request("POST", "/api/clipboard", R"({"action": "paste"})")->status, 400);
  // Ctrl with a key that has no meaning in the box is refused, not typed as a plain 1.
  EXPECT_EQ(Request("POST", "/api/key", R"({"key": "1", "ctrl": true, "target": "frame"})")->status, 422);
  post("/api/pointer", Json{{"x", 0}, {"y", 0}, {"action", "up"}});  // nothing pressed: no harm
  const Json apply = state["buttons"]["apply"];
  for (const char* action : {"down", "up"})
    post("/api/pointer", Json{{"x", (apply[0].get<int>() + apply[2].get<int>()) / 2},
                              {"y", (apply[1].get<int>() + apply[3].get<int>()) / 2}, {"action", action}});
  // The pasted text reached the control through Apply, so the box held exactly "175".
  EXPECT_EQ(Get("/api/controls/flow")["properties"]["MaxCalibration"], 175.0);
  EXPECT_EQ(Get("/api/design")["unsaved"], true) << "an apply in the frame is a change";
  EXPECT_EQ(Request("DELETE", "/api/frame", "")->status, 204);
}

TEST(DesignFile, ARuntimeServerHasNoDesignRequestsAndAFolderOrAFifoIsNoDesignFile) {
  Workspace ws;
  {
    ServeProcess runtime(ws, kScreen);
    ASSERT_TRUE(runtime.serving());
    httplib::Headers token{{"X-Kiv-Token", runtime.token()}};
    // The token is right, so 404 means that the request does not exist on this server, not that
    // access was refused.
    EXPECT_EQ(runtime.Client().Post("/api/save", token, "{}", "application/json")->status, 404);
    EXPECT_EQ(runtime.Client().Post("/api/select", token, R"({"names": []})", "application/json")->status, 404);
    EXPECT_EQ(runtime.Client().Get("/api/design")->status, 404);
    EXPECT_EQ(runtime.Stop(SIGTERM), 0);
  }
  // The path is checked at the start: the server ends with status 2 before it serves, not at the
  // first save.
  ServeProcess folder(ws, kScreen, {"--listen", "127.0.0.1:0", "--design", ws.dir()});
  EXPECT_FALSE(folder.serving());
  EXPECT_EQ(folder.WaitExit(), 2);
  // Opening a fifo can wait until its other end is opened, so the server must turn it down and end
  // rather than hang.
  const std::string fifo = ws.dir() + "/fifo.kiv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ServeProcess special(ws, kScreen, {"--listen", "127.0.0.1:0", "--design", fifo});
  EXPECT_FALSE(special.serving());
  EXPECT_EQ(special.WaitExit(), 2);
}

TEST(DesignFile, ASaveThroughASymbolicLinkWritesItsTargetAndKeepsTheLink) {
  Workspace ws;
  ASSERT_EQ(mkdir((ws.dir() + "/screens").c_str(), 0700), 0);
  // The link and its target lie in different folders, so a save that wrote a new file beside the
  // link would not reach the target.
  const std::string target = ws.dir() + "/screens/plant.kiv", link = ws.dir() + "/current.kiv";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);  // dangling until the first save
  ServeProcess server(ws, kScreen, {"--listen", "127.0.0.1:0", "--design", link});
  ASSERT_TRUE(server.serving());
  httplib::Headers token{{"X-Kiv-Token", server.token()}};
  EXPECT_EQ(server.Client().Post("/api/save", token, "{}", "application/json")->status, 204);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and could not show whether a plain file
  // had taken its place.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Read by the target's own path, so the text is known to be there and not only reachable through
  // the link.
  EXPECT_NE(ReadFile(target).find("create flow Zevro.BarGraph.1 0 0 100 160\n"), std::string::npos);
}

}  // namespace
}  // namespace serve_test

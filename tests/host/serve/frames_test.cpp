// Frames for the browsers: the changed rectangles of a picture, deltas
// that apply only on top of their own base, the fast PNGs, the store, and
// the server's delta and key-frame requests, its many-property PATCH and
// its kept-alive connections.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/serve/frames.h"
#include "serve_fixture.h"

namespace serve_test {
namespace {

using kivhost::serve::DiffPictures;
using kivhost::serve::EncodedFrame;
using kivhost::serve::EncodeFramePng;
using kivhost::serve::FrameDelta;
using kivhost::serve::FramePicture;
using kivhost::serve::FrameRect;
using kivhost::serve::FrameStore;
using kivhost::serve::ParseEncodedFrame;
using Json = nlohmann::json;

// Colours are 0xRRGGBB words stored row by row. The sizes are widened to size_t before the
// multiplication, so the product is not taken in int.
PixelBuffer Filled(int w, int h, std::uint32_t colour) {
  return PixelBuffer{w, h, std::vector<std::uint32_t>(std::size_t(w) * std::size_t(h), colour)};
}

// Paints the half-open range x0 to x1 - 1 and y0 to y1 - 1. Nothing is clipped, so the caller
// keeps the range inside the picture; a larger x1 would run on into the next row.
void Fill(PixelBuffer& p, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) p.pixels[std::size_t(y) * std::size_t(p.width) + std::size_t(x)] = colour;
}

// Drops the pixels and keeps the geometry, so that a failed comparison prints four numbers a
// rectangle. The order of the rectangles counts in the comparison.
std::vector<std::array<int, 4>> Rects(const FrameDelta& d) {
  std::vector<std::array<int, 4>> out;
  for (const FrameRect& r : d.rects) out.push_back({r.x, r.y, r.w, r.h});
  return out;
}

// The expected rectangles lie on a grid of 16 by 16 tiles. The pixel (37, 21) is in column 2 and
// row 1, hence 32, 16. The bar covers y 10 to 39, which touches rows 0, 1 and 2, hence a height of
// 48. At the ragged edge x 95 to 99 touches columns 5 and 6, and the block from 80, 64 is cut at
// 100 and 75, leaving 20 by 11.
TEST(FrameDiff, ChangedPixelsAreCutOutInTilesMergedIntoBlocks) {
  struct Case {
    const char* what;
    std::array<int, 4> change;  // x0, y0, x1, y1 filled with a new colour
    std::vector<std::array<int, 4>> rects;
  };
  const Case cases[] = {
      {"one pixel: its tile", {37, 21, 38, 22}, {{32, 16, 16, 16}}},
      {"a bar over three tile rows: one block", {20, 10, 30, 40}, {{16, 0, 16, 48}}},
      {"the corner", {0, 0, 2, 2}, {{0, 0, 16, 16}}},
      {"the window's ragged edge is clipped", {95, 70, 100, 75}, {{80, 64, 20, 11}}},
  };
  for (const Case& c : cases) {
    PixelBuffer now = Filled(100, 75, 0x102030);
    // Made anew for each case, because an empty shown picture is what makes the first difference a
    // whole one.
    FramePicture shown;
    FrameDelta first;
    ASSERT_TRUE(DiffPictures(now, &shown, &first));
    EXPECT_EQ(Rects(first), (std::vector<std::array<int, 4>>{{0, 0, 100, 75}})) << "a first picture is whole";
    FrameDelta none;
    EXPECT_FALSE(DiffPictures(now, &shown, &none)) << "no change, no frame";
    Fill(now, c.change[0], c.change[1], c.change[2], c.change[3], 0xFFEE00);
    FrameDelta d;
    ASSERT_TRUE(DiffPictures(now, &shown, &d)) << c.what;
    EXPECT_EQ(Rects(d), c.rects) << c.what;
    // DiffPictures also brings shown up to date. Without that the next call would report the same
    // change again.
    EXPECT_EQ(shown.pixels, now.pixels) << c.what;
  }
  // Two changes far apart on the same rows travel as two rectangles, not
  // as the span between them.
  PixelBuffer now = Filled(200, 40, 0);
  FramePicture shown;
  FrameDelta d;
  DiffPictures(now, &shown, &d);
  // x 3 to 9 lies in tile column 0 and x 180 to 189 in column 11, which starts at 176. Both
  // changes touch rows 0 and 1, so each block is 32 high.
  Fill(now, 3, 3, 10, 30, 0xFF);
  Fill(now, 180, 5, 190, 20, 0xFF00);
  ASSERT_TRUE(DiffPictures(now, &shown, &d));
  EXPECT_EQ(Rects(d), (std::vector<std::array<int, 4>>{{0, 0, 16, 32}, {176, 0, 16, 32}}));
  // A window of another size is sent whole.
  now = Filled(50, 20, 0);
  ASSERT_TRUE(DiffPictures(now, &shown, &d));
  EXPECT_EQ(Rects(d), (std::vector<std::array<int, 4>>{{0, 0, 50, 20}}));
}

TEST(FrameDiff, ManyScatteredChangesTravelAsTheirBoundingBox) {
  PixelBuffer now = Filled(640, 480, 0);
  FramePicture shown;
  FrameDelta d;
  DiffPictures(now, &shown, &d);
  // One pixel in each of 100 separate tiles. The first is at (1, 20) and the last at (577, 452),
  // so the tiles run from row 1 to row 28 and from column 0 to column 36: the box starts at 0, 16
  // and ends at 592, 464, which is 592 by 448.
  for (int i = 0; i < 100; ++i) Fill(now, (i % 10) * 64 + 1, (i / 10) * 48 + 20, (i % 10) * 64 + 2, (i / 10) * 48 + 21, 7);
  ASSERT_TRUE(DiffPictures(now, &shown, &d));
  ASSERT_EQ(d.rects.size(), 1u);
  EXPECT_EQ(Rects(d)[0], (std::array<int, 4>{0, 16, 592, 448}));
  EXPECT_EQ(shown.pixels, now.pixels);
}

// Frames 1, 2, 3 of a changing picture as the user-interface thread makes them.
struct Chain {
  std::vector<PixelBuffer> pictures;
  std::vector<FrameDelta> deltas;
  // Each round paints over the picture before it, takes the difference and numbers the result by
  // hand, so delta n has base n - 1. The first delta is the whole picture on base 0. EXPECT is
  // used because gtest's ASSERT returns from the function, which a constructor does not allow.
  Chain() {
    FramePicture shown;
    PixelBuffer p = Filled(64, 48, 0x808080);
    for (int frame = 1; frame <= 3; ++frame) {
      // Frame 2 paints x 16 to 35 and frame 3 paints x 24 to 43 in another colour. They overlap,
      // so applying them in the wrong order would give a different picture.
      if (frame > 1) Fill(p, 8 * frame, 4, 8 * frame + 20, 30, 0x00FF00u * std::uint32_t(frame));
      FrameDelta d;
      EXPECT_TRUE(DiffPictures(p, &shown, &d));
      d.base = std::uint64_t(frame - 1);
      d.frame = std::uint64_t(frame);
      pictures.push_back(p);
      deltas.push_back(std::move(d));
    }
  }
};

TEST(FrameApply, ADeltaAppliesOnlyOnTopOfItsOwnBase) {
  Chain chain;
  FramePicture page;
  EXPECT_FALSE(page.Apply(chain.deltas[1])) << "frame 2's delta on nothing";
  ASSERT_TRUE(page.Apply(chain.deltas[0]));
  EXPECT_EQ(page.pixels, chain.pictures[0].pixels);
  // Out of order: 3 before 2 is refused and changes nothing.
  EXPECT_FALSE(page.Apply(chain.deltas[2]));
  // A refused delta must leave the frame number as it was too, or the right delta would no longer
  // find its base.
  EXPECT_EQ(page.frame, 1u);
  EXPECT_EQ(page.pixels, chain.pictures[0].pixels);
  ASSERT_TRUE(page.Apply(chain.deltas[1]));
  EXPECT_FALSE(page.Apply(chain.deltas[1])) << "the same delta twice";
  EXPECT_FALSE(page.Apply(chain.deltas[0])) << "an old delta";
  ASSERT_TRUE(page.Apply(chain.deltas[2]));
  EXPECT_EQ(page.frame, 3u);
  EXPECT_EQ(page.pixels, chain.pictures[2].pixels);

  // A rectangle outside the window, or pixels that do not fill it, are refused.
  FrameDelta bad = chain.deltas[2];
  // Base and number are made to fit the page at frame 3, so that the refusals below can come only
  // from the rectangle.
  bad.base = 3;
  bad.frame = 4;
  // The rectangle is at least one 16-pixel tile wide, so from x 60 it runs past the width of 64.
  bad.rects[0].x = 60;
  EXPECT_FALSE(page.Apply(bad));
  // Back inside the window, so that the one missing pixel is the only thing wrong.
  bad.rects[0].x = 0;
  bad.rects[0].pixels.pop_back();
  EXPECT_FALSE(page.Apply(bad));
  // A new size that the delta does not cover whole is refused.
  FrameDelta grown = chain.deltas[0];
  grown.base = 3;
  grown.frame = 4;
  // The whole first picture covers 64 columns. A width of 65 leaves one column that no rectangle
  // fills and that the page has no pixels for.
  grown.width = 65;
  EXPECT_FALSE(page.Apply(grown));
  // Checked once after the three refusals: none of them may have written a part of its pixels.
  EXPECT_EQ(page.pixels, chain.pictures[2].pixels);
}

TEST(FramePng, DecodesToExactlyItsPixels) {
  // One pixel, narrow, wide and tall pictures, with odd widths among them, so that row ends fall
  // at uneven places.
  for (auto [w, h] : {std::pair{1, 1}, {17, 5}, {300, 7}, {3, 200}}) {
    PixelBuffer p = Filled(w, h, 0xFFFFFF);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
      // A linear congruential step that wraps at 32 bits, so each run meets the same noise.
      // Shifting by 8 leaves 24 bits, which keeps the top byte zero and lets the decoded pixels be
      // compared directly.
      seed = seed * 1103515245u + 12345u;
      if (i % 7 < 3) p.pixels[i] = seed >> 8;  // noise between flat runs
    }
    std::string png;
    ASSERT_TRUE(EncodeFramePng(p.pixels.data(), std::size_t(w), w, h, &png));
    const Picture back = DecodePng(png);
    ASSERT_EQ(back.width, w);
    ASSERT_EQ(back.height, h);
    EXPECT_EQ(back.pixels, p.pixels) << w << "x" << h;
  }
  // A part of a wider picture (its stride), high bits ignored.
  PixelBuffer wide = Filled(40, 4, 0xFF123456);
  std::string png;
  // The stride is counted in pixels: 10 are taken from each row of 40, starting at column 5. Four
  // rows give the 40 pixels expected below, without the 0xFF of the top byte.
  ASSERT_TRUE(EncodeFramePng(wide.pixels.data() + 5, 40, 10, 4, &png));
  EXPECT_EQ(DecodePng(png).pixels, std::vector<std::uint32_t>(40, 0x123456));
  // A picture without width is refused rather than encoded.
  EXPECT_FALSE(EncodeFramePng(wide.pixels.data(), 40, 0, 4, &png));
}

TEST(FrameStoreTest, EncodesEachDeltaOnceAnnouncesItAndGivesTheKeyFrame) {
  Chain chain;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint64_t> announced;
  // The callback locks because it may run on another thread than the test's. The mutex, the
  // condition and the list are declared before the store and so outlive it.
  FrameStore store([&](std::uint64_t f) {
    std::lock_guard lock(mutex);
    announced.push_back(f);
    changed.notify_all();
  });
  for (const FrameDelta& d : chain.deltas) store.Push(d);
  // A browser at frame 0 walks the deltas to frame 3.
  FramePicture page;
  // The loop moves on only through the number of the delta it has just applied. A missing delta
  // ends the test at the ASSERT, so the loop cannot spin.
  for (std::uint64_t at = 0; at < 3;) {
    auto e = store.After(at, std::chrono::seconds(5));
    ASSERT_TRUE(e) << "after " << at;
    FrameDelta d;
    std::vector<std::string> pngs;
    ASSERT_TRUE(ParseEncodedFrame(e->bytes, &d, &pngs));
    EXPECT_EQ(d.base, at);
    for (std::size_t i = 0; i < d.rects.size(); ++i) {
      // The PNGs come in the order of the rectangles. The parsed delta carries geometry alone
      // until the decoded pixels are put in, and Apply refuses a rectangle that they do not fill.
      const Picture p = DecodePng(pngs[i]);
      ASSERT_EQ(p.width, d.rects[i].w);
      d.rects[i].pixels = p.pixels;
    }
    ASSERT_TRUE(page.Apply(d));
    at = d.frame;
    EXPECT_EQ(store.Delta(d.frame, std::chrono::seconds(1)), e) << "the same bytes for every browser";
  }
  EXPECT_EQ(page.pixels, chain.pictures[2].pixels);
  auto key = store.Key(3, std::chrono::seconds(5));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->frame, 3u);
  EXPECT_EQ(DecodePng(key->bytes).pixels, chain.pictures[2].pixels);
  // Key takes the lowest frame that will do, so asking for 0 is met by the key frame already made
  // for 3.
  EXPECT_EQ(store.Key(0, std::chrono::seconds(1)), key) << "encoded once for every asker";
  // A frame not made yet is answered at once: no request holds a server
  // thread waiting for the screen to change.
  const auto asked = std::chrono::steady_clock::now();
  // Each of the three calls would be allowed 5 seconds. Together they must stay under 2, which
  // shows that the time is not waited out.
  EXPECT_FALSE(store.Delta(9, std::chrono::seconds(5))) << "a frame that never came";
  EXPECT_FALSE(store.After(3, std::chrono::seconds(5)));
  EXPECT_FALSE(store.Key(4, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  {
    // A frame is announced once it can be fetched, so the last one may
    // still be on its way.
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so announcements that came earlier are not
    // missed. The lock is still held when the list is read.
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return announced.size() >= 3; });
    EXPECT_EQ(announced, (std::vector<std::uint64_t>{1, 2, 3}));
  }
  EXPECT_EQ(store.figures().frames, 3u);
}

TEST(FrameStoreTest, AKeyFrameServesEveryAskerItIsNewEnoughFor) {
  Chain chain;
  FrameStore store({});
  store.Push(chain.deltas[0]);
  store.Push(chain.deltas[1]);
  auto key = store.Key(2, std::chrono::seconds(5));
  ASSERT_TRUE(key);
  store.Push(chain.deltas[2]);
  // Waits until frame 3 can be fetched. Only then does the next line show that the older key frame
  // is still given out while a newer frame exists.
  ASSERT_TRUE(store.Delta(3, std::chrono::seconds(5)));
  EXPECT_EQ(store.Key(2, std::chrono::seconds(1)), key) << "frame 2 still satisfies: not encoded again";
  // The key frame of 2 is too old for this request, so another one has to be encoded.
  auto newer = store.Key(3, std::chrono::seconds(5));
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->frame, 3u);
  EXPECT_EQ(DecodePng(newer->bytes).pixels, chain.pictures[2].pixels);
}

TEST(FrameStoreTest, OnlyTheNewestDeltasAreKept) {
  Chain chain;
  // With room for two, pushing frames 1, 2 and 3 leaves the deltas 1 to 2 and 2 to 3. The step
  // from 0 to 1 is the one dropped.
  FrameStore store({}, 2);
  for (const FrameDelta& d : chain.deltas) store.Push(d);
  // Having the key frame of 3 means the store has worked through the pushes, so the short waits
  // below do not race with it.
  ASSERT_TRUE(store.Key(3, std::chrono::seconds(5)));
  EXPECT_FALSE(store.After(0, std::chrono::milliseconds(20))) << "gone: a key frame is needed";
  EXPECT_TRUE(store.After(1, std::chrono::milliseconds(20)));
  EXPECT_TRUE(store.After(2, std::chrono::milliseconds(20)));
}

// ---- the server --------------------------------------------------------------------

constexpr const char* kScreen = R"(window 200 160
create flow Zevro.BarGraph.1 0 0 100 160
set flow MaxCalibration 100
set flow Value1 40
create level Zevro.Readout.1 100 0 200 80
set level Value1 3.5
)";

class ServeFrames : public WorkspaceSuite {
 protected:
  // Each test gets its own server process, so frame numbers and property values start afresh.
  void SetUp() override {
    server_ = std::make_unique<ServeProcess>(*ws_, kScreen);
    ASSERT_TRUE(server_->serving());
  }
  // Stopping is part of every test here: after SIGTERM the server must end by itself with status
  // 0.
  void TearDown() override { EXPECT_EQ(server_->Stop(SIGTERM), 0); }
  httplib::Result Put(const std::string& path, const std::string& body) {
    return server_->Client().Put(path.c_str(), server_->Auth(), body, "application/json");
  }
  std::unique_ptr<ServeProcess> server_;
};

// The picture a browser keeps: a key frame, then the deltas after it.
struct Follower {
  FramePicture picture;
  // Takes the number from the response's header and the pixels from its body, so Step knows which
  // delta to ask for next. Gives false when the request fails or the decoded picture is empty.
  bool Key(httplib::Client& c) {
    auto r = c.Get("/screen.png");
    if (!r || r->status != 200) return false;
    const Picture p = DecodePng(r->body);
    picture.frame = std::stoull(r->get_header_value("X-Kiv-Frame"));
    picture.width = p.width;
    picture.height = p.height;
    picture.pixels = p.pixels;
    return p.width > 0;
  }
  // The delta after the picture's frame applied; its status (404: none).
  int Step(httplib::Client& c) {
    auto r = c.Get(("/frames/after/" + std::to_string(picture.frame)).c_str());
    if (!r) return -1;
    if (r->status != 200) return r->status;
    FrameDelta d;
    std::vector<std::string> pngs;
    if (!ParseEncodedFrame(r->body, &d, &pngs)) return -2;
    for (std::size_t i = 0; i < d.rects.size(); ++i) d.rects[i].pixels = DecodePng(pngs[i]).pixels;
    return picture.Apply(d) ? 200 : -3;
  }
};

TEST_F(ServeFrames, AKeyFrameThenItsDeltasGiveTheScreenAndOnlyTheChangeTravels) {
  httplib::Client c = server_->Client();
  Follower page;
  ASSERT_TRUE(page.Key(c));
  // Opened before the first write, so that the event of the first frame cannot pass unseen.
  EventReader events(server_->port());
  for (int v = 0; v < 5; ++v) {
    const std::uint64_t before = page.picture.frame;
    ASSERT_EQ(Put("/api/controls/flow/properties/Value1", "{\"value\": \"" + std::to_string(50 + 10 * v) + "\"}")->status, 204);
    // The write is answered before its frame is known to exist. Waiting for a number above the old
    // one makes the request below find a delta.
    ASSERT_TRUE(events.WaitFor([&](auto& e) { return e.type == "frame" && std::stoull(e.data) > before; }));
    // The delta is the bar graph's change only: a small part of the window.
    auto r = c.Get(("/frames/after/" + std::to_string(before)).c_str());
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("X-Kiv-Base"), std::to_string(before));
    EXPECT_LT(r->body.size(), 2000u);
    FrameDelta d;
    std::vector<std::string> pngs;
    ASSERT_TRUE(ParseEncodedFrame(r->body, &d, &pngs));
    // The graph is 100 pixels wide. Its last tile column covers x 96 to 111, hence 112 rather than
    // 100.
    for (const FrameRect& rect : d.rects) EXPECT_LE(rect.x + rect.w, 112) << "only the bar graph changed";
    // Fetches the same delta again through the follower, which applies it and so sets the base for
    // the next round.
    EXPECT_EQ(page.Step(c), 200);
    EXPECT_EQ(c.Get(("/frames/" + r->get_header_value("X-Kiv-Frame")).c_str())->body, r->body);
  }
  Follower now;
  ASSERT_TRUE(now.Key(c));
  // A key frame fetched now must equal the old one with five deltas on top, in number and in
  // pixels.
  EXPECT_EQ(page.picture.frame, now.picture.frame);
  EXPECT_EQ(page.picture.pixels, now.picture.pixels);
  // Nothing after the newest frame (within the wait), and no frame 0 delta
  // for a number never made.
  EXPECT_EQ(page.Step(c), 404);
  EXPECT_EQ(c.Get("/frames/999999")->status, 404);
  // The number is also larger than an unsigned 64-bit integer holds, and must still end in a plain
  // 404.
  EXPECT_EQ(c.Get("/frames/99999999999999999999")->status, 404) << "beyond the route's digits";
}

TEST_F(ServeFrames, APatchWritesManyPropertiesInOrderAndReportsEach) {
  const std::string path = "/api/controls/flow/properties";
  httplib::Client c = server_->Client();
  auto patch = [&](const std::string& body, const httplib::Headers& h) {
    return c.Patch(path.c_str(), h, body, "application/json");
  };
  // The body's order is the writes' order: the calibration first, then a
  // value only it allows.
  auto r = patch(R"({"properties": {"MaxCalibration": 500, "Value1": "450", "Bogus": "1", "Value2": "x"}})",
                 server_->Auth());
  ASSERT_EQ(r->status, 200) << r->body;
  const Json results = Json::parse(r->body)["results"];
  ASSERT_EQ(results.size(), 4u);
  const std::pair<const char*, int> expected[] = {{"MaxCalibration", 204}, {"Value1", 204}, {"Bogus", 404}, {"Value2", 422}};
  // The request as a whole is answered with 200 even though two writes fail. Each result carries
  // its own status, in the order of the body, and a failed write does not undo the others.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i]["property"], expected[i].first);
    EXPECT_EQ(results[i]["status"], expected[i].second) << results[i].dump();
  }
  const Json dump = Json::parse(c.Get("/api/controls/flow")->body)["properties"];
  EXPECT_EQ(dump["MaxCalibration"], 500);
  EXPECT_EQ(dump["Value1"], 450);

  // Without the token the whole request is refused, and an unknown control likewise gives one
  // status instead of a list.
  EXPECT_EQ(patch(R"({"properties": {"Value1": "1"}})", {})->status, 403) << "the token is needed";
  EXPECT_EQ(c.Patch("/api/controls/nobody/properties", server_->Auth(), R"({"properties": {"Value1": "1"}})",
                    "application/json")->status, 404);
  // In order: not an object, no properties, none to write, a value that is an array, and text that
  // does not parse.
  for (const char* bad : {"[]", "{}", R"({"properties": {}})", R"({"properties": {"Value1": [1]}})", "not json"})
    EXPECT_EQ(patch(bad, server_->Auth())->status, 400) << bad;
}

TEST_F(ServeFrames, AKeptAliveConnectionServesManyRequests) {
  httplib::Client c = server_->Client();
  c.set_keep_alive(true);
  for (int i = 0; i < 20; ++i) {
    auto r = c.Get("/api/controls");
    ASSERT_TRUE(r);
    // One client sends the requests one after another, so a limit on requests per connection below
    // 20 would show up here as a close.
    EXPECT_NE(r->get_header_value("Connection"), "close") << "request " << i + 1;
  }
}

TEST(ServeFramesOptions, FpsIsAWholeNumberOfFramesASecond) {
  Workspace ws;
  // 0 and 241 are whole numbers but out of range; the others, the empty text among them, are not
  // whole numbers. Each must end the process with status 2 before it serves.
  for (const char* bad : {"0", "241", "abc", "1.5", ""}) {
    ServeProcess server(ws, "window 20 20\n", {"--listen", "127.0.0.1:0", "--fps", bad});
    EXPECT_FALSE(server.serving()) << bad;
    EXPECT_EQ(server.WaitExit(), 2) << bad;
  }
  // Port 0 lets the system choose a free port, so the test does not depend on a fixed one.
  ServeProcess server(ws, "window 20 20\n", {"--listen", "127.0.0.1:0", "--fps", "5"});
  ASSERT_TRUE(server.serving());
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace serve_test

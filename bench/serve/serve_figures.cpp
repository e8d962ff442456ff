// The runtime's figures, measured against a real kivhost serve (never
// asserted anywhere): browsers x frames x writes on the demo screen at
// 1,000 writes a second with 1, 8 and 32 browsers, and on a 1920 x 1080
// screen with one changing bar with 1 and 16; the controls' thread's CPU
// and the process's, the bytes a frame, the time from a PUT to the
// browser's having the delta that shows it, and the memory over 100,000
// writes. A browser here is what a page does over the network (the event
// stream, then each delta after the frame it has, a key frame when none
// applies), without decoding the PNGs, which is the browser's own CPU.
// Usage: serve_figures DEMO.kiv   (KIV_REGISTRY: a registry with the module)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/serve/frames.h"
#include "serve_fixture.h"

using namespace serve_test;
using Clock = std::chrono::steady_clock;

namespace {

long RssKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

// CPU seconds (user + system) of a process, or of one of its threads.
double CpuSeconds(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atol(f.c_str());
    if (i == 15) stime = std::atol(f.c_str());
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::string Body(double v) { return "{\"value\": \"" + std::to_string(v) + "\"}"; }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

// How a browser follows the screen: the page's deltas, or the transport
// it replaced (the whole window as PNG fetched on each frame event), the
// peer the deltas are measured beside.
enum class Transport { Deltas, KeyFrames };
const char* Name(Transport t) { return t == Transport::Deltas ? "deltas" : "whole PNG a frame"; }

// The stat file of the process's thread named `name`, or "".
std::string ThreadStat(int pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) return (entry.path() / "stat").string();
  }
  return "";
}

// One browser: the event stream on one connection, the frames on another.
// One that draws decodes every PNG and keeps the picture as the page does
// (the others leave decoding out, as it is the browser's own CPU).
class Browser {
 public:
  Browser(const ServeProcess& server, Transport transport, bool draw)
      : server_(server), transport_(transport), draw_(draw) {
    events_ = std::thread([this] { Stream(); });
    fetcher_ = std::thread([this] { Fetch(); });
  }
  ~Browser() { Stop(); }
  // Ending takes two steps: the stream ends at its next event.
  void Leave() {
    done_ = true;
    wake_.notify_all();
  }
  void Stop() {
    Leave();
    if (fetcher_.joinable()) fetcher_.join();
    if (events_.joinable()) events_.join();
  }
  struct Counts {
    long frames = 0, keys = 0, bytes = 0, pixels = 0, refused = 0;
  };
  // Counters since the last Reset.
  void Reset() {
    std::lock_guard lock(mutex_);
    counts_ = {};
  }
  Counts counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  // Waits (bounded) until the browser shows a frame after `after`; when it
  // does, the time it came to.
  std::optional<Clock::time_point> WaitBeyond(std::uint64_t after, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return shown_ > after; })) return std::nullopt;
    return shown_at_;
  }
  std::uint64_t shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void Stream() {
    httplib::Client c = server_.Client();
    c.set_read_timeout(60, 0);
    std::string pending;
    c.Get("/events", [&](const char* data, std::size_t n) {
      pending.append(data, n);
      std::size_t end;
      while ((end = pending.find("\n\n")) != std::string::npos) {
        const std::string event = pending.substr(0, end);
        pending.erase(0, end + 2);
        if (event.find("event: frame\ndata: ") != std::string::npos) {
          const std::size_t at = event.find("data: ") + 6;
          if (event.compare(at, 1, "{") == 0) continue;  // another window's frame
          std::lock_guard lock(mutex_);
          announced_ = std::max<std::uint64_t>(announced_, std::stoull(event.substr(at)));
          wake_.notify_all();
        }
      }
      return !done_.load();
    });
  }
  void Fetch() {
    httplib::Client c = server_.Client();
    c.set_keep_alive(true);
    while (!done_) {
      std::uint64_t from;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return done_ || announced_ > shown_ || shown_ == 0; });
        if (done_) return;
        if (announced_ <= shown_ && shown_ != 0) continue;
        from = shown_;
      }
      const bool key = from == 0 || transport_ == Transport::KeyFrames;
      auto r = key ? c.Get("/screen.png") : c.Get(("/frames/after/" + std::to_string(from)).c_str());
      bool took_key = key;
      if (r && r->status == 404) {
        r = c.Get("/screen.png");
        took_key = true;
      }
      if (!r || r->status != 200) continue;
      const std::uint64_t frame = std::stoull(r->get_header_value("X-Kiv-Frame"));
      long pixels = 0;
      bool drawn = true;
      if (took_key) {
        if (draw_) {
          Picture p = DecodePng(r->body);
          picture_ = {frame, p.width, p.height, std::move(p.pixels)};
        }
      } else {
        kivhost::serve::FrameDelta delta;
        std::vector<std::string> pngs;
        if (!kivhost::serve::ParseEncodedFrame(r->body, &delta, &pngs)) continue;
        for (std::size_t i = 0; i < delta.rects.size(); ++i) {
          kivhost::serve::FrameRect& rect = delta.rects[i];
          pixels += long(rect.w) * rect.h;
          if (draw_) rect.pixels = DecodePng(pngs[i]).pixels;
        }
        drawn = !draw_ || picture_.Apply(delta);
      }
      std::lock_guard lock(mutex_);
      if (!drawn) {
        // Not on the frame it shows: a key frame next time.
        ++counts_.refused;
        shown_ = 0;
        continue;
      }
      if (frame <= shown_) continue;
      shown_ = frame;
      shown_at_ = Clock::now();
      arrived_.notify_all();
      if (took_key && transport_ == Transport::Deltas) {
        ++counts_.keys;
        continue;
      }
      ++counts_.frames;
      counts_.bytes += long(r->body.size());
      counts_.pixels += pixels;
    }
  }

  const ServeProcess& server_;
  const Transport transport_;
  const bool draw_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable wake_, arrived_;
  std::uint64_t announced_ = 0, shown_ = 0;
  Clock::time_point shown_at_{};
  Counts counts_;
  kivhost::serve::FramePicture picture_;  // fetcher's thread only
  std::thread events_, fetcher_;
};

// A set of browsers following one server, all showing a frame before
// anything is measured.
std::vector<std::unique_ptr<Browser>> Follow(const ServeProcess& server, Transport transport, int count, bool draw_first) {
  std::vector<std::unique_ptr<Browser>> browsers;
  for (int i = 0; i < count; ++i) browsers.push_back(std::make_unique<Browser>(server, transport, draw_first && i == 0));
  for (auto& b : browsers) b->WaitBeyond(0, std::chrono::seconds(5));
  return browsers;
}

// Ends the browsers: one more write wakes their streams so that they end.
void Leave(const ServeProcess& server, const std::string& path, std::vector<std::unique_ptr<Browser>>& browsers) {
  for (auto& b : browsers) b->Leave();
  httplib::Client c = server.Client();
  c.Put(path.c_str(), server.Auth(), Body(1), "application/json");
  for (auto& b : browsers) b->Stop();
}

// What one run of Load measured.
struct LoadFigures {
  double process_cpu = 0;  // share of one core
};

// browsers x frames x writes: `count` browsers follow while a writer puts
// 1,000 values a second on one kept-alive connection for `seconds`.
LoadFigures Load(const ServeProcess& server, const char* screen, Transport transport, const std::string& path,
                 int count, int seconds) {
  auto browsers = Follow(server, transport, count, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& b : browsers) b->Reset();
  const std::string proc = "/proc/" + std::to_string(server.pid());
  const std::string ui_stat = proc + "/task/" + std::to_string(server.pid()) + "/stat";
  const std::string encoder_stat = ThreadStat(server.pid(), "kiv-frames");
  const double ui0 = CpuSeconds(ui_stat), all0 = CpuSeconds(proc + "/stat"), enc0 = CpuSeconds(encoder_stat);
  httplib::Client c = server.Client();
  c.set_keep_alive(true);
  const auto start = Clock::now();
  const long total = 1000L * seconds;
  long writes = 0;
  for (; writes < total; ++writes) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * writes));
    if (Clock::now() > start + std::chrono::seconds(seconds + 5)) break;
    c.Put(path.c_str(), server.Auth(), Body(double((writes * 37) % 100)), "application/json");
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double ui = CpuSeconds(ui_stat) - ui0, all = CpuSeconds(proc + "/stat") - all0,
               encoder = CpuSeconds(encoder_stat) - enc0;
  Browser::Counts sum;
  for (auto& b : browsers) {
    const Browser::Counts n = b->counts();
    sum.frames += n.frames;
    sum.keys += n.keys;
    sum.bytes += n.bytes;
    sum.pixels += n.pixels;
  }
  Leave(server, path, browsers);
  const double frames = double(std::max(sum.frames, 1L));
  char pixels[32] = "whole window";
  if (transport == Transport::Deltas) std::snprintf(pixels, sizeof pixels, "%.0f", double(sum.pixels) / frames);
  std::printf("| %s | %s | %d | %.0f | %.1f | %ld | %s | %.0f | %.1f %% | %.1f %% | %.1f %% |\n", screen, Name(transport),
              count, double(writes) / elapsed, double(sum.frames) / elapsed / count, sum.keys, pixels,
              double(sum.bytes) / frames, 100.0 * ui / elapsed, 100.0 * encoder / elapsed, 100.0 * all / elapsed);
  return {100.0 * all / elapsed};
}

// Rows of Load for each count, then the process's CPU each browser added
// beyond the first.
void Loads(const ServeProcess& server, const char* screen, Transport transport, const std::string& path,
           std::initializer_list<int> counts, std::vector<std::string>* per_browser) {
  double first = 0;
  int first_count = 0;
  for (int count : counts) {
    const LoadFigures f = Load(server, screen, transport, path, count, 5);
    if (first_count == 0) {
      first = f.process_cpu;
      first_count = count;
      continue;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s, %s, %d to %d browsers: %.2f %% of a core each", screen, Name(transport),
                  first_count, count, (f.process_cpu - first) / (count - first_count));
    per_browser->push_back(line);
  }
}

// From a PUT to the first browser's pixels (the frame that shows it
// decoded and drawn), on an idle screen, with `count` browsers following.
void Latency(const ServeProcess& server, const char* screen, Transport transport, const std::string& path, int count) {
  auto browsers = Follow(server, transport, count, true);
  httplib::Client c = server.Client();
  c.set_keep_alive(true);
  std::vector<double> ms;
  for (int i = 0; i < 150; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::uint64_t before = browsers[0]->shown();
    const auto t0 = Clock::now();
    c.Put(path.c_str(), server.Auth(), Body(10.0 + (i % 2) * 50), "application/json");
    if (auto at = browsers[0]->WaitBeyond(before, std::chrono::seconds(2)))
      ms.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
  }
  const long refused = browsers[0]->counts().refused;
  Leave(server, path, browsers);
  std::printf("| %s | %s | %d | %.2f ms | %.2f ms | %.2f ms | %zu | %ld |\n", screen, Name(transport), count,
              Percentile(ms, 0.5), Percentile(ms, 0.95), Percentile(ms, 0.99), ms.size(), refused);
}

// A 1920 x 1080 screen: one bar graph that changes, and the other controls
// standing still around it.
constexpr const char* kLargeScreen = R"(window 1920 1080
create flow Zevro.BarGraph.1 100 100 400 1000
set flow MaxCalibration 100
set flow Value1 40
create level Zevro.Readout.1 500 100 900 400
set level Value1 3.5
create pumps Zevro.Indicator.1 500 500 900 700
create pressure Zevro.SimpleTrend.1 1000 100 1800 900
create start Zevro.Command.1 100 1010 1800 1070
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serve_figures DEMO.kiv\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::ifstream in(argv[1]);
  std::stringstream script;
  script << in.rdbuf();
  Workspace ws;
  ServeProcess server(ws, script.str());
  if (!server.serving()) {
    std::fprintf(stderr, "serve_figures: the server did not start\n");
    return 1;
  }
  const std::string path = "/api/controls/flow/properties/Value1";

  // 1. Browsers x frames x writes, each transport.
  std::vector<std::string> per_browser;
  std::printf("| screen | transport | browsers | writes a second | frames a second each | key frames | changed pixels a frame | bytes a frame | controls' thread CPU | encoder's CPU | process CPU |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  Loads(server, "demo 240x320", Transport::Deltas, path, {1, 8, 32}, &per_browser);
  Loads(server, "demo 240x320", Transport::KeyFrames, path, {1, 8, 32}, &per_browser);
  {
    ServeProcess large(ws, kLargeScreen);
    if (!large.serving()) {
      std::fprintf(stderr, "serve_figures: the 1920 x 1080 server did not start\n");
      return 1;
    }
    Loads(large, "1920x1080, one bar", Transport::Deltas, path, {1, 16}, &per_browser);
    Loads(large, "1920x1080, one bar", Transport::KeyFrames, path, {1, 16}, &per_browser);
    std::printf("\nprocess CPU per added browser:\n");
    for (const std::string& line : per_browser) std::printf("- %s\n", line.c_str());
    // 2. From a PUT to the browser's pixels.
    std::printf("\n| screen | transport | browsers | PUT to pixels median | 95th percentile | 99th percentile | samples | deltas refused |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    Latency(server, "demo 240x320", Transport::Deltas, path, 1);
    Latency(server, "demo 240x320", Transport::KeyFrames, path, 1);
    Latency(large, "1920x1080, one bar", Transport::Deltas, path, 1);
    Latency(large, "1920x1080, one bar", Transport::Deltas, path, 16);
    Latency(large, "1920x1080, one bar", Transport::KeyFrames, path, 1);
    // The key frame of the large screen, as a joining browser takes it.
    httplib::Client c = large.Client();
    std::vector<double> key_ms;
    std::size_t key_bytes = 0;
    for (int i = 0; i < 20; ++i) {
      c.Put(path.c_str(), large.Auth(), Body(double(i * 5)), "application/json");
      const auto t0 = Clock::now();
      auto r = c.Get("/screen.png");
      key_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (r) key_bytes = r->body.size();
    }
    std::printf("\nkey frame of 1920x1080 (a new frame each time): median %.1f ms, %zu bytes\n\n",
                Percentile(key_ms, 0.5), key_bytes);
    large.Stop(SIGTERM);
  }

  // 3. Memory over 100,000 writes (four writers), with a stream open, in
  // a server that has served nothing else (threads that served many
  // browsers keep their allocator's arenas).
  server.Stop(SIGTERM);
  ServeProcess fresh(ws, script.str());
  if (!fresh.serving()) {
    std::fprintf(stderr, "serve_figures: the server did not start again\n");
    return 1;
  }
  {
    EventReader events(fresh.port());
    std::printf("memory (VmRSS) before the writes: %ld KiB\n", RssKiB(fresh.pid()));
    std::atomic<long> next{0};
    for (int round = 1; round <= 4; ++round) {
      std::vector<std::thread> writers;
      for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
          httplib::Client c = fresh.Client();
          long i;
          while ((i = next++) < round * 25000)
            c.Put(path.c_str(), fresh.Auth(), Body(double(i % 1000) / 10), "application/json");
        });
      for (auto& w : writers) w.join();
      next = round * 25000;
      std::printf("memory after %d writes: %ld KiB\n", round * 25000, RssKiB(fresh.pid()));
    }
  }
  return fresh.Stop(SIGTERM) == 0 ? 0 : 1;
}

// The runtime's figures, measured against a real kivhost serve of the demo
// screen (never asserted anywhere): frames a second while 1,000 values a
// second are written, the time from a PUT to its frame event, and the
// memory over 100,000 writes.
// Usage: serve_figures DEMO.kiv   (KIV_REGISTRY: a registry with the module)
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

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

std::string Body(double v) { return "{\"value\": \"" + std::to_string(v) + "\"}"; }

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

  // 1. Frames a second while 1,000 values a second are written (10 s).
  {
    EventReader events(server.port());
    std::atomic<bool> done{false};
    std::atomic<long> frames{0};
    std::thread counter([&] {
      while (!done)
        if (events.WaitFor([](auto& e) { return e.type == "frame"; }, std::chrono::milliseconds(200))) ++frames;
    });
    httplib::Client c = server.Client();
    c.set_keep_alive(true);
    const auto start = Clock::now();
    long writes = 0;
    for (; writes < 10000; ++writes) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * writes));
      c.Put(path.c_str(), server.Auth(), Body(double(writes % 100)), "application/json");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    counter.join();
    std::printf("writes: %ld in %.2f s (%.0f a second); frames: %.1f a second\n", writes, seconds,
                double(writes) / seconds, double(frames) / seconds);
  }

  // 2. From a PUT to its frame event, on an idle screen.
  {
    EventReader events(server.port());
    events.WaitFor([](auto& e) { return e.type == "frame"; }, std::chrono::seconds(2));
    httplib::Client c = server.Client();
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto t0 = Clock::now();
      c.Put(path.c_str(), server.Auth(), Body(10.0 + (i % 2) * 50), "application/json");
      if (events.WaitFor([](auto& e) { return e.type == "frame"; }, std::chrono::seconds(2)))
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
      std::printf("PUT to frame event: median %.2f ms, 95th percentile %.2f ms, max %.2f ms (%zu samples)\n",
                  ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), ms.size());
  }

  // 3. Memory over 100,000 writes (four writers), with a stream open.
  {
    EventReader events(server.port());
    std::printf("memory (VmRSS) before the writes: %ld KiB\n", RssKiB(server.pid()));
    std::atomic<long> next{0};
    for (int round = 1; round <= 4; ++round) {
      std::vector<std::thread> writers;
      for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
          httplib::Client c = server.Client();
                long i;
          while ((i = next++) < round * 25000)
            c.Put(path.c_str(), server.Auth(), Body(double(i % 1000) / 10), "application/json");
        });
      for (auto& w : writers) w.join();
      next = round * 25000;
      std::printf("memory after %d writes: %ld KiB\n", round * 25000, RssKiB(server.pid()));
    }
  }
  return server.Stop(SIGTERM) == 0 ? 0 : 1;
}

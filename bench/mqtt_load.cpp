// mqtt_load: publishes the numbers 1 ... N to one topic at a steady rate
// (or as fast as the broker takes them), QoS 1, for the broker figures of
// scripts/broker-bench.sh. Prints how many it published and how long it took.
// Usage: mqtt_load HOST PORT TOPIC COUNT RATE   (RATE messages a second; 0: no pacing)
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: mqtt_load HOST PORT TOPIC COUNT RATE\n", stderr);
    return 2;
  }
  const std::string host = argv[1], topic = argv[3];
  const int port = std::atoi(argv[2]);
  const long count = std::atol(argv[4]);
  const double rate = std::atof(argv[5]);
  static std::atomic<long> acked{0};
  static std::atomic<bool> up{false};
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  mosquitto_max_inflight_messages_set(m, 200);
  mosquitto_connect_callback_set(m, [](mosquitto*, void*, int rc) { up = rc == 0; });
  mosquitto_publish_callback_set(m, [](mosquitto*, void*, int) { ++acked; });
  if (!m || mosquitto_connect(m, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS) {
    std::fputs("mqtt_load: cannot connect\n", stderr);
    return 1;
  }
  mosquitto_loop_start(m);
  while (!up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  for (long i = 1; i <= count; ++i) {
    if (rate > 0) {
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(double(i - 1) / rate));
      std::this_thread::sleep_until(due);
    }
    const std::string text = std::to_string(i);
    while (mosquitto_publish(m, nullptr, topic.c_str(), int(text.size()), text.data(), 1, false) ==
           MOSQ_ERR_NOMEM)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (acked < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("published %ld in %.3f s (%.0f a second)\n", count, seconds, double(count) / seconds);
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  mosquitto_destroy(m);
  mosquitto_lib_cleanup();
  return 0;
}

// plantsim: a simulated plant on an MQTT broker, the data-acquisition side
// of the plant demo (examples/plant.kiv). A tank whose level a pump fills
// while an outflow drains it, the pump switched around a level set-point
// (and by the START and STOP commands), the flow into the tank, and a line
// pressure that wanders around its mean with an excursion past the high
// alarm now and then and past the low alarm more rarely. Every tick it
// publishes, retained so a screen that starts later shows the plant at once:
//
//   PREFIX tank1/level      level in m (0 ... 10)
//   PREFIX tank1/flow       flow into the tank in l/s
//   PREFIX line/pressure    pressure in bar
//   PREFIX pump1/running    1 while the pump runs, else 0
//   PREFIX pump1/stopped    the opposite
//   PREFIX clock            the tick number (the trend samples on it)
//
// and it follows the commands a screen publishes:
//
//   PREFIX cmd/PUMP1.START, PREFIX cmd/PUMP1.STOP   any payload
//   PREFIX cmd/TANK1.SETPOINT                        a level in m
//
// With --modbus HOST:PORT it also serves the plant as a Modbus TCP server
// (unit 1, the protocol's 0-based addresses; examples/plant_modbus.kiv is
// the screen's tag table for it):
//
//   input 0-1      level, float32 in m (big-endian words)
//   input 2        flow into the tank, uint16 in 0.1 l/s
//   input 3        line pressure, int16 in 0.01 bar
//   input 4-5      the tick number, uint32
//   discrete 0, 1  the pump running, stopped
//   coil 0, 1      START, STOP: a 1 written there is carried out and cleared
//   holding 0      the level set-point, int16 in 0.01 m
#include <modbus/modbus.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

struct Plant {
  std::mutex mutex;  // the commands arrive on the network thread
  double level = 4.0;
  double setpoint = 5.0;
  bool running = true;
};

struct Settings {
  bool broker = true;  // off when only --modbus is given
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string modbus_host;  // empty: no Modbus server
  int modbus_port = 0;
  std::string prefix = "plant/";
  double rate = 2.0;  // ticks a second
  long count = 0;     // ticks to run; 0: until SIGINT or SIGTERM
  double speed = 1.0; // plant seconds a real second
};

const char* kUsage =
    "usage: plantsim [--broker HOST:PORT] [--modbus HOST:PORT] [--prefix P] [--rate TICKS_PER_SECOND]\n"
    "                [--count TICKS] [--speed PLANT_SECONDS_PER_SECOND]\n"
    "  publishes a simulated tank, pump and line pressure under P (default plant/) on the\n"
    "  broker (default 127.0.0.1:1883) and follows the commands under P cmd/; with --modbus\n"
    "  also serves them as a Modbus TCP server there (with --modbus alone, no broker)\n";

bool ParseHostPort(const std::string& v, std::string* host, int* port) {
  const std::size_t colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  char* end = nullptr;
  const long p = std::strtol(v.c_str() + colon + 1, &end, 10);
  if (*end || p < 1 || p > 65535) return false;
  *host = v.substr(0, colon);
  *port = int(p);
  return true;
}

bool ParseArgs(int argc, char** argv, Settings* s) {
  bool broker_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    char* end = nullptr;
    if (a == "--broker") {
      if (!ParseHostPort(v, &s->host, &s->port)) return false;
      broker_given = true;
    } else if (a == "--modbus") {
      if (!ParseHostPort(v, &s->modbus_host, &s->modbus_port)) return false;
    } else if (a == "--prefix") {
      if (v.find_first_of("+#") != std::string::npos) return false;
      s->prefix = v;
    } else if (a == "--rate") {
      s->rate = std::strtod(v.c_str(), &end);
      if (*end || !(s->rate >= 0.1 && s->rate <= 1000)) return false;
    } else if (a == "--speed") {
      s->speed = std::strtod(v.c_str(), &end);
      if (*end || !(s->speed >= 0.1 && s->speed <= 100)) return false;
    } else if (a == "--count") {
      s->count = std::strtol(v.c_str(), &end, 10);
      if (*end || s->count < 0) return false;
    } else {
      return false;
    }
  }
  s->broker = broker_given || s->modbus_host.empty();
  return true;
}

struct Context {
  Settings settings;
  Plant plant;
};

// ---- the Modbus server -------------------------------------------------------------------
// The register map above, written by the simulation each tick and read and
// written by the clients; one thread answers every client in turn.
class ModbusServer {
 public:
  explicit ModbusServer(Plant* plant) : plant_(plant) {}
  ~ModbusServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    if (map_) modbus_mapping_free(map_);
    if (ctx_) modbus_free(ctx_);
  }

  bool Start(const std::string& host, int port) {
    ctx_ = modbus_new_tcp(host.c_str(), port);
    map_ = modbus_mapping_new(2, 2, 1, 6);
    if (!ctx_ || !map_) return false;
    listener_ = modbus_tcp_listen(ctx_, 8);
    if (listener_ < 0) {
      std::fprintf(stderr, "plantsim: cannot serve Modbus on %s:%d: %s\n", host.c_str(), port,
                   modbus_strerror(errno));
      return false;
    }
    std::fprintf(stderr, "plantsim: serving Modbus on %s:%d\n", host.c_str(), port);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // The simulation's values, each tick.
  void Update(double level, double flow, double pressure, bool running, long tick) {
    std::lock_guard lock(mutex_);
    float f = float(level);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    map_->tab_input_registers[0] = std::uint16_t(bits >> 16);
    map_->tab_input_registers[1] = std::uint16_t(bits & 0xFFFF);
    map_->tab_input_registers[2] = std::uint16_t(std::lround(std::clamp(flow, 0.0, 6553.5) * 10));
    map_->tab_input_registers[3] = std::uint16_t(std::int16_t(std::lround(std::clamp(pressure, -327.0, 327.0) * 100)));
    map_->tab_input_registers[4] = std::uint16_t(std::uint32_t(tick) >> 16);
    map_->tab_input_registers[5] = std::uint16_t(std::uint32_t(tick) & 0xFFFF);
    map_->tab_input_bits[0] = running;
    map_->tab_input_bits[1] = !running;
    std::lock_guard plant(plant_->mutex);
    map_->tab_registers[0] = shown_setpoint_ = std::uint16_t(std::int16_t(std::lround(plant_->setpoint * 100)));
  }

 private:
  void Run() {
    fd_set all;
    FD_ZERO(&all);
    FD_SET(listener_, &all);
    int top = listener_;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_) {
      fd_set ready = all;
      timeval tv{0, 100000};
      if (select(top + 1, &ready, nullptr, nullptr, &tv) <= 0) continue;
      for (int fd = 0; fd <= top; ++fd) {
        if (!FD_ISSET(fd, &ready)) continue;
        if (fd == listener_) {
          int s = listener_;
          const int client = modbus_tcp_accept(ctx_, &s);
          if (client >= 0 && client < FD_SETSIZE) {
            FD_SET(client, &all);
            top = std::max(top, client);
          } else if (client >= 0) {
            close(client);
          }
          continue;
        }
        modbus_set_socket(ctx_, fd);
        const int n = modbus_receive(ctx_, query);
        if (n > 0) {
          std::lock_guard lock(mutex_);
          modbus_reply(ctx_, query, n, map_);
          Commands();
        } else if (n == -1) {
          close(fd);
          FD_CLR(fd, &all);
        }
      }
    }
    for (int fd = 0; fd <= top; ++fd)
      if (fd != listener_ && FD_ISSET(fd, &all)) close(fd);
  }

  // The coils and the set-point register as the commands wrote them.
  void Commands() {
    std::lock_guard plant(plant_->mutex);
    if (map_->tab_bits[0]) {
      plant_->running = true;
      map_->tab_bits[0] = 0;
      std::fputs("plantsim: PUMP1.START (Modbus)\n", stderr);
    }
    if (map_->tab_bits[1]) {
      plant_->running = false;
      map_->tab_bits[1] = 0;
      std::fputs("plantsim: PUMP1.STOP (Modbus)\n", stderr);
    }
    // Only a write changes the set-point, not the register lagging behind
    // a set-point that arrived over MQTT.
    if (map_->tab_registers[0] != shown_setpoint_) {
      plant_->setpoint = std::clamp(std::int16_t(map_->tab_registers[0]) / 100.0, 1.0, 9.0);
      shown_setpoint_ = map_->tab_registers[0];
      std::fprintf(stderr, "plantsim: TANK1.SETPOINT %.2f (Modbus)\n", plant_->setpoint);
    }
  }

  Plant* plant_;
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* map_ = nullptr;
  int listener_ = -1;
  std::mutex mutex_;  // the map
  std::uint16_t shown_setpoint_ = 0;  // the set-point register as last written here
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void OnConnect(mosquitto* m, void* raw, int rc) {
  auto* c = static_cast<Context*>(raw);
  if (rc != 0) {
    std::fprintf(stderr, "plantsim: the broker refused: %s\n", mosquitto_connack_string(rc));
    return;
  }
  const std::string commands = c->settings.prefix + "cmd/#";
  mosquitto_subscribe(m, nullptr, commands.c_str(), 1);
  std::fprintf(stderr, "plantsim: connected to %s:%d\n", c->settings.host.c_str(), c->settings.port);
}

void OnMessage(mosquitto*, void* raw, const mosquitto_message* msg) {
  auto* c = static_cast<Context*>(raw);
  const std::string topic = msg->topic ? msg->topic : "";
  const std::string payload(static_cast<const char*>(msg->payload),
                            std::size_t(msg->payloadlen > 0 ? msg->payloadlen : 0));
  const std::string command = topic.substr(std::min(topic.size(), c->settings.prefix.size() + 4));
  std::lock_guard lock(c->plant.mutex);
  if (command == "PUMP1.START") {
    c->plant.running = true;
  } else if (command == "PUMP1.STOP") {
    c->plant.running = false;
  } else if (command == "TANK1.SETPOINT") {
    char* end = nullptr;
    const double v = std::strtod(payload.c_str(), &end);
    if (end == payload.c_str() || !std::isfinite(v)) {
      std::fprintf(stderr, "plantsim: set-point \"%.40s\" is not a number\n", payload.c_str());
      return;
    }
    c->plant.setpoint = std::clamp(v, 1.0, 9.0);
  } else {
    std::fprintf(stderr, "plantsim: unknown command %.200s\n", topic.c_str());
    return;
  }
  std::fprintf(stderr, "plantsim: %s %s\n", command.c_str(), payload.c_str());
}

void Publish(mosquitto* m, const Settings& s, const char* what, double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  const std::string topic = s.prefix + what;
  mosquitto_publish(m, nullptr, topic.c_str(), int(std::strlen(text)), text, 0, true);
}

}  // namespace

int main(int argc, char** argv) {
  Context c;
  if (!ParseArgs(argc, argv, &c.settings)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  signal(SIGINT, [](int) { g_stop = true; });
  signal(SIGTERM, [](int) { g_stop = true; });

  std::optional<ModbusServer> modbus;
  if (!c.settings.modbus_host.empty()) {
    modbus.emplace(&c.plant);
    if (!modbus->Start(c.settings.modbus_host, c.settings.modbus_port)) return 1;
  }
  mosquitto_lib_init();
  mosquitto* m = nullptr;
  if (c.settings.broker) {
    m = mosquitto_new(nullptr, true, &c);
    if (!m) {
      std::fputs("plantsim: cannot make an MQTT client\n", stderr);
      return 1;
    }
    mosquitto_connect_callback_set(m, OnConnect);
    mosquitto_message_callback_set(m, OnMessage);
    mosquitto_reconnect_delay_set(m, 1, 10, true);
    int rc = mosquitto_connect_async(m, c.settings.host.c_str(), c.settings.port, 10);
    if (rc != MOSQ_ERR_SUCCESS)
      std::fprintf(stderr, "plantsim: cannot connect to %s:%d (%s); retrying\n", c.settings.host.c_str(),
                   c.settings.port, mosquitto_strerror(rc));
    mosquitto_loop_start(m);
  }

  std::mt19937 noise_source(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  const auto tick = std::chrono::duration<double>(1.0 / c.settings.rate);
  auto next = std::chrono::steady_clock::now();
  for (long n = 1; !g_stop && (c.settings.count == 0 || n <= c.settings.count); ++n) {
    const double dt = c.settings.speed / c.settings.rate;  // plant seconds a tick
    const double t = double(n) * dt;
    double level, flow;
    bool running;
    {
      std::lock_guard lock(c.plant.mutex);
      Plant& p = c.plant;
      // The level controller: start below the set-point's band, stop above.
      if (p.level < p.setpoint - 1.0) p.running = true;
      if (p.level > p.setpoint + 1.0 || p.level > 9.5) p.running = false;
      flow = p.running ? 32.0 + 6.0 * std::sin(t / 5.0) + noise(noise_source) : 0.0;
      const double outflow = 18.0 + 4.0 * std::sin(t / 23.0);
      p.level = std::clamp(p.level + (flow - outflow) * 0.01 * dt, 0.0, 10.0);
      level = p.level;
      running = p.running;
    }
    // The pressure: a slow swell, noise, a spike past the high alarm (8 bar)
    // every 40 s and a dip past the low alarm (2 bar) every 100 s.
    double pressure = 5.0 + 1.2 * std::sin(t / 7.0) + 0.15 * noise(noise_source);
    const double in40 = std::fmod(t, 40.0), in100 = std::fmod(t, 100.0);
    if (in40 > 30.0 && in40 < 34.0) pressure += 3.8 * std::sin((in40 - 30.0) / 4.0 * std::numbers::pi);
    if (in100 > 70.0 && in100 < 74.0) pressure -= 3.6 * std::sin((in100 - 70.0) / 4.0 * std::numbers::pi);

    if (modbus) modbus->Update(level, flow, pressure, running, n);
    if (m) {
      Publish(m, c.settings, "tank1/level", level, 3);
      Publish(m, c.settings, "tank1/flow", flow, 1);
      Publish(m, c.settings, "pump1/running", running ? 1 : 0, 0);
      Publish(m, c.settings, "pump1/stopped", running ? 0 : 1, 0);
      Publish(m, c.settings, "line/pressure", pressure, 2);
      Publish(m, c.settings, "clock", double(n), 0);
    }

    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(tick);
    std::this_thread::sleep_until(next);
  }
  if (m) {
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
  }
  mosquitto_lib_cleanup();
  return 0;
}

// kivhost serve: the script first, then the window on the user-interface
// (main) thread, the HTTP server on threads of its own, and a signal thread
// that ends it all cleanly on SIGINT or SIGTERM.
#include "host/serve/serve.h"

#include <CLI/CLI.hpp>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "container/values.h"
#include "host/access/journal.h"
#include "host/access/sessions.h"
#include "host/access/users.h"
#include "host/script/host.h"
#include "host/broker/broker.h"
#include "host/modbus/modbus_runtime.h"
#include "host/serve/commands.h"
#include "host/serve/operator.h"
#include "container/text.h"
#include "container/values.h"
#include "host/design/design_routes.h"
#include "host/serve/frame_routes.h"
#include "host/serve/event_hub.h"
#include "host/serve/server.h"
#include "host/serve/ui_loop.h"

namespace kivhost {
namespace {

int Usage(const std::string& what) {
  std::fprintf(stderr, "kivhost: %s\nsee kivhost --help\n", what.c_str());
  return 2;
}

// 128 random bits as 32 hex digits, new each start.
bool MakeToken(std::string* token) {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += std::size_t(r);
  }
  static const char kHex[] = "0123456789abcdef";
  token->clear();
  for (unsigned char b : bytes) {
    token->push_back(kHex[b >> 4]);
    token->push_back(kHex[b & 15]);
  }
  return true;
}

// What the serve command line asks for.
struct ServeOptions {
  std::string script;
  std::string listen = "127.0.0.1:8270";
  std::string design;
  bool broker = false;
  mqtt::Options broker_options;
  std::string topic_prefix;
  std::chrono::milliseconds stale_after = QualityBook::kDefaultStaleAfter;
  std::string users;    // the users file; empty: the implicit engineer (loopback only)
  std::string journal;  // empty: the screen file's name + ".journal"
  std::string tls_cert, tls_key;  // both or neither: HTTPS
  long journal_days = 365;   // 0: kept for ever
  long session_idle = 900;   // seconds
  bool insecure = false;
  int fps = 60;  // frames a second to the browsers, at most
};

// The options through CLI11, as every command's; 0 when they are usable,
// else the exit status after the usage error.
int ParseServeOptions(std::vector<std::string> args, ServeOptions* o) {
  CLI::App app("kivhost serve", "serve");
  app.set_help_flag();
  app.allow_extras();
  std::string broker, stale_after, fps;
  const struct {
    const char* name;
    std::string* value;
    const char* missing;
  } options[] = {{"--listen", &o->listen, "--listen needs ADDR:PORT"},
                 {"--design", &o->design, "--design needs a FILE"},
                 {"--broker", &broker, "--broker needs a value"},
                 {"--topic-prefix", &o->topic_prefix, "--topic-prefix needs a value"},
                 {"--stale-after", &stale_after, "--stale-after needs MS"},
                 {"--users", &o->users, "--users needs a FILE"},
                 {"--journal", &o->journal, "--journal needs a FILE"},
                 {"--journal-days", nullptr, "--journal-days needs a number of days"},
                 {"--session-idle", nullptr, "--session-idle needs a number of seconds"},
                 {"--tls-cert", &o->tls_cert, "--tls-cert needs a FILE"},
                 {"--tls-key", &o->tls_key, "--tls-key needs a FILE"},
                 {"--fps", &fps, "--fps needs a number of frames a second"}};
  std::string journal_days, session_idle;
  std::map<std::string, CLI::Option*> given;
  for (const auto& opt : options) {
    std::string* value = opt.value ? opt.value
                         : std::string(opt.name) == "--journal-days" ? &journal_days
                                                                     : &session_idle;
    given[opt.name] = app.add_option(opt.name, *value)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  app.add_flag("--insecure", o->insecure);
  // CLI11 reads "--listen=" as the option with its value still to come: it
  // is the option with an empty value.
  std::vector<std::string> words;
  for (const std::string& a : args) {
    if (a.size() > 3 && a.back() == '=' && given.count(a.substr(0, a.size() - 1))) {
      words.push_back(a.substr(0, a.size() - 1));
      words.emplace_back();
    } else {
      words.push_back(a);
    }
  }
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::ParseError& e) {
    // Only a value missing after an option is left: "--listen: 1 required TEXT missing".
    const std::string what = e.what();
    const std::string option = what.substr(0, what.find(':'));
    for (const auto& opt : options)
      if (option == opt.name) return Usage(opt.missing);
    return Usage(what);
  }
  if (given["--design"]->count() && o->design.empty()) return Usage("--design needs a FILE");
  for (const char* file : {"--users", "--journal", "--tls-cert", "--tls-key"})
    if (given[file]->count() && given[file]->as<std::string>().empty())
      return Usage(std::string(file) + " needs a FILE");
  if (o->tls_cert.empty() != o->tls_key.empty())
    return Usage("--tls-cert and --tls-key go together: give both to serve HTTPS");
  const struct {
    const char* name;
    const std::string* text;
    long min, max;
    long* out;
  } numbers[] = {{"--journal-days", &journal_days, 0, 100000, &o->journal_days},
                 {"--session-idle", &session_idle, 1, 30L * 24 * 3600, &o->session_idle}};
  for (const auto& n : numbers) {
    if (!given[n.name]->count()) continue;
    std::int64_t v = 0;
    if (ParseInteger(*n.text, IntegerRange{n.min, n.max, std::uint64_t(n.max)}, &v) != ParseStatus::Ok)
      return Usage(std::string(n.name) + " \"" + *n.text + "\" is not a whole number from " + std::to_string(n.min) +
                   " to " + std::to_string(n.max));
    *n.out = long(v);
  }
  std::string error;
  if (given["--broker"]->count()) {
    if (!serve::BrokerOptions(broker, &o->broker_options, &error)) return Usage("--broker: " + error);
    o->broker = true;
  }
  if (given["--stale-after"]->count()) {
    std::int64_t ms = 0;
    if (ParseInteger(stale_after, IntegerRange{1, 86400000, 86400000}, &ms) != ParseStatus::Ok)
      return Usage("--stale-after takes MS from 1 to 86400000, not \"" + stale_after + "\"");
    o->stale_after = std::chrono::milliseconds(ms);
  }
  if (given["--fps"]->count()) {
    std::int64_t n = 0;
    if (ParseInteger(fps, IntegerRange{1, 240, 0}, &n) != ParseStatus::Ok)
      return Usage("--fps \"" + fps + "\" is not a whole number of frames a second from 1 to 240");
    o->fps = int(n);
  }
  if (auto problem = mqtt::TopicProblem(o->topic_prefix, true))
    return Usage("--topic-prefix \"" + o->topic_prefix + "\" " + *problem);
  for (const std::string& a : app.remaining()) {
    if (a.starts_with("-") && a != "-") return Usage("unknown serve option " + a);
    if (!o->script.empty()) return Usage("serve takes one SCRIPT");
    o->script = a;
  }
  if (o->script.empty() && o->design.empty()) return Usage("serve needs a SCRIPT");
  return 0;
}

}  // namespace

int RunServe(const std::vector<std::string>& args) {
  ServeOptions o;
  if (const int status = ParseServeOptions(args, &o)) return status;
  const std::string& script = o.script;
  const std::string& listen = o.listen;
  const std::string& design = o.design;
  std::string error;
  serve::ListenAddress address;
  if (!serve::ListenAddress::Parse(listen, &address, &error)) return Usage(error);
  if (!design.empty() && !serve::CheckDesignFile(design, &error)) return Usage(error);
  const bool tls = !o.tls_cert.empty();
  // Beyond this machine, a screen is served to logged-in users over TLS,
  // or, on a closed test bench, with --insecure.
  if (!address.loopback && !(!o.users.empty() && tls) && !o.insecure) {
    std::string add;
    if (o.users.empty()) add += "--users FILE";
    if (!tls) add += std::string(add.empty() ? "" : " and ") + "--tls-cert FILE --tls-key FILE";
    std::fprintf(stderr,
                 "kivhost: %s is not a loopback address: serving it needs %s (or --insecure, for a closed "
                 "test bench only)\n",
                 address.host.c_str(), add.c_str());
    return 2;
  }
  access::UserStore users;
  if (!o.users.empty()) {
    if (!users.Load(o.users, &error)) {
      std::fprintf(stderr, "kivhost: %s\n", error.c_str());
      return 2;
    }
    if (users.empty()) {
      std::fprintf(stderr, "kivhost: %s has no users (kivhost user add NAME --users FILE)\n", o.users.c_str());
      return 2;
    }
  }
  std::string token;
  if (!MakeToken(&token)) {
    std::fprintf(stderr, "kivhost: no random bits for the token: %s\n", std::strerror(errno));
    return 1;
  }

  // Every thread started from here on inherits the blocked signals; only
  // the signal thread takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A browser that goes away mid-write must not end the process.
  signal(SIGPIPE, SIG_IGN);

  Host host(stdout);
  // The designer shows every control's real picture.
  if (!design.empty()) host.KeepAmbientTrue();
  // Designing without a SCRIPT starts from an empty window.
  if (!script.empty()) {
    std::FILE* in = std::fopen(script.c_str(), "rb");
    if (!in) {
      std::fprintf(stderr, "kivhost: cannot read %s: %s\n", script.c_str(), std::strerror(errno));
      return 2;
    }
    const int status = host.Run(in);
    std::fclose(in);
    // Failed lines leave a partial screen, served with their lines shown
    // on the page; a fault ends here.
    if (status != 0 && !(status == 1 && host.failed_line_count() > 0)) return status;
  }

  // What the operator's page shows beside the screen.
  serve::ScreenStatus status;
  // Without a title the screen is called by its file's name, not its path.
  const std::string& file = script.empty() ? design : script;
  status.title = host.title().value_or(file.substr(file.rfind('/') + 1));
  for (const Host::FailedLine& f : host.failed_lines()) status.failed.push_back({f.line, f.text});
  status.failed_count = host.failed_line_count();
  status.stale_after_ms = o.stale_after.count();
  status.broker = o.broker;
  QualityBook quality(o.stale_after);
  // A binding whose key is a Modbus tag follows that tag's source, whose
  // values are good or not as it reports them; every other one the broker.
  for (const Binding& b : host.bindings()) {
    const auto tag = std::find_if(host.modbus_tags().begin(), host.modbus_tags().end(),
                                  [&](const modbus::Tag& t) { return t.name == b.topic; });
    if (tag == host.modbus_tags().end()) {
      quality.Track("mqtt", b.topic, b.control, ToUtf8(b.prop));
    } else {
      quality.Track(tag->source, b.topic, b.control, ToUtf8(b.prop));
      quality.SetReporting(tag->source);
    }
  }

  serve::UiLoop loop(std::chrono::microseconds(1000000 / o.fps));
  serve::EventHub hub(serve::kMaxEventClients, serve::kEventQueueLimit, serve::kEventQueueBytes);
  serve::NoPublisher no_broker;
  serve::CommandBook book(&host, &no_broker);
  // A script's tagprefix wins over the command line's --topic-prefix.
  book.SetTopicPrefix(host.tag_prefix().value_or(o.topic_prefix));
  book.SetConfirm(host.confirm());
  hub.SetGreeting([&quality] { return serve::EventHub::Format("quality", serve::QualityJson(quality).dump()); });
  std::optional<serve::BrokerRuntime> live;
  if (o.broker) {
    live.emplace(&host, &loop, o.broker_options);
    book.SetPublisher(&*live);
    live->SetQuality(&quality);
  }
  // The script's Modbus sources run with or without a broker.
  serve::ModbusRuntime modbus(&host, &loop);
  modbus.SetListener({[&quality](const std::string& source, bool connected) { quality.SetConnected(source, connected); },
                      [&quality](const std::string& source, const std::string& key, bool good) {
                        quality.Reported(source, key, good);
                      }});
  if (!modbus.empty())
    book.SetTagWriter([&modbus](const std::string& tag, const std::string& value) { return modbus.Write(tag, value); });
  const HWND top = host.Window();
  {
    serve::Server server(&host, &loop, &hub, &book, token);
    // The journal: a command is written to it before it is sent; one that
    // cannot be written stops commands, not the screen.
    const std::string journal_path =
        !o.journal.empty() ? o.journal : (!script.empty() ? script : design) + ".journal";
    access::Journal journal;
    if (!journal.Open(journal_path, int(o.journal_days), &error))
      std::fprintf(stderr, "kivhost: %s; commands are refused until it can be written\n", error.c_str());
    access::Sessions sessions{std::chrono::seconds(o.session_idle)};
    server.SetAccess({o.users.empty() ? nullptr : &users, &sessions, &journal});
    server.SetQualityBook(&quality);
    serve::AddStatusRoutes(server, status, quality);
    if (!design.empty()) {
      serve::AddDesignRoutes(&server, &loop, &host, &host.designer(), &hub, design);
      serve::AddFrameRoutes(&server, &host, &hub);
    }
    if (!o.tls_cert.empty()) {
      if (!server.UseTls(o.tls_cert, o.tls_key, &error)) return Usage(error);
      address.scheme = "https";
    }
    const int port = server.Bind(address);
    if (port < 0) {
      std::fprintf(stderr, "kivhost: cannot listen on %s: %s\n", listen.c_str(), std::strerror(errno));
      return 1;
    }
    // The network thread's first arrivals wait for the loop, which runs below.
    if (live) {
      live->AddRoutes(server);
      if (!live->Start(&error)) {
        std::fprintf(stderr, "kivhost: %s\n", error.c_str());
        return 1;
      }
    }
    if (!modbus.empty()) {
      modbus.AddRoutes(server);
      if (!modbus.Start(&error)) {
        std::fprintf(stderr, "kivhost: %s\n", error.c_str());
        return 1;
      }
    }
    const std::string origin = address.Origin(port);
    if (!address.loopback && o.insecure)
      std::printf("warning: %s is not a loopback address and --insecure is given: anyone who can reach it "
                  "can see the screen%s and read what is sent\n",
                  address.host.c_str(), o.users.empty() ? " and operate it" : "");
    std::printf("serving %s/ token %s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);

    std::thread http([&] { server.Listen(); });
    // The quality of the bound values changes with time as well as with
    // messages: a few times a second the states are looked at and each
    // change goes to the pages.
    std::mutex tick_mutex;
    std::condition_variable tick_wake;
    bool tick_stop = false;
    std::thread ticker([&] {
      std::unique_lock lock(tick_mutex);
      while (!tick_stop) {
        // Without --broker the broker is a source only to what is bound
        // to it (and stays not connected); a screen with neither has none.
        if (live) quality.SetConnected("mqtt", live->connected());
        if (quality.Changed()) hub.Publish("quality", serve::QualityJson(quality).dump());
        tick_wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return tick_stop; });
      }
    });
    // Only a signal ends the loop, so the signal thread is done by then.
    std::thread signals([&] {
      int sig = 0;
      while (sigwait(&stop_signals, &sig) != 0) {
      }
      loop.Quit();
    });
    loop.Run(top, [&](std::uint64_t frame) { hub.PublishFrame(frame); });
    loop.frames().Stop();  // no frame is announced to the hub from here on
    {
      std::lock_guard lock(tick_mutex);
      tick_stop = true;
    }
    tick_wake.notify_all();
    ticker.join();
    if (live) live->Stop();
    modbus.Stop();
    signals.join();
    server.Stop();
    http.join();
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace kivhost

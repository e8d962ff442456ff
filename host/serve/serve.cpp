// kivhost serve: the script first, then the window on the user-interface
// (main) thread, the HTTP server on threads of its own, and a signal thread
// that ends it all cleanly on SIGINT or SIGTERM.
#include "host/serve/serve.h"

#include <pthread.h>
#include <signal.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "host/script/host.h"
#include "host/broker/broker.h"
#include "host/serve/commands.h"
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

}  // namespace

int RunServe(const std::vector<std::string>& args) {
  std::string script;
  std::string listen = "127.0.0.1:8270";
  std::string design;
  bool broker = false;
  mqtt::Options broker_options;
  std::string topic_prefix;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--listen" || a.starts_with("--listen=")) {
      if (a == "--listen") {
        if (i + 1 >= args.size()) return Usage("--listen needs ADDR:PORT");
        listen = args[++i];
      } else {
        listen = a.substr(9);
      }
    } else if (a == "--design" || a.starts_with("--design=")) {
      if (a == "--design") {
        if (i + 1 >= args.size()) return Usage("--design needs a FILE");
        design = args[++i];
      } else {
        design = a.substr(9);
      }
      if (design.empty()) return Usage("--design needs a FILE");
    } else if (a == "--broker" || a.starts_with("--broker=") || a == "--topic-prefix" ||
               a.starts_with("--topic-prefix=")) {
      const std::string option = a.substr(0, a.find('='));
      std::string value;
      if (a == option) {
        if (i + 1 >= args.size()) return Usage(option + " needs a value");
        value = args[++i];
      } else {
        value = a.substr(option.size() + 1);
      }
      if (option == "--broker") {
        if (!serve::BrokerOptions(value, &broker_options, &error)) return Usage("--broker: " + error);
        broker = true;
      } else {
        if (auto problem = mqtt::TopicProblem(value, true))
          return Usage("--topic-prefix \"" + value + "\" " + *problem);
        topic_prefix = value;
      }
    } else if (a.starts_with("--")) {
      return Usage("unknown serve option " + a);
    } else if (script.empty()) {
      script = a;
    } else {
      return Usage("serve takes one SCRIPT");
    }
  }
  if (script.empty() && design.empty()) return Usage("serve needs a SCRIPT");
  serve::ListenAddress address;
  if (!serve::ListenAddress::Parse(listen, &address, &error)) return Usage(error);
  if (!design.empty() && !serve::CheckDesignFile(design, &error)) return Usage(error);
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
    if (status != 0) return status;
  }

  serve::UiLoop loop;
  serve::EventHub hub(serve::kMaxEventClients, serve::kEventQueueLimit);
  serve::NoPublisher no_broker;
  serve::CommandBook book(&host, &no_broker);
  // A script's tagprefix wins over the command line's --topic-prefix.
  book.SetTopicPrefix(host.tag_prefix().value_or(topic_prefix));
  std::optional<serve::BrokerRuntime> live;
  if (broker) {
    live.emplace(&host, &loop, broker_options);
    book.SetPublisher(&*live);
  }
  const HWND top = host.Window();
  {
    serve::Server server(&host, &loop, &hub, &book, token);
    if (!design.empty()) {
      serve::AddDesignRoutes(&server, &host, &host.designer(), &hub, design);
      serve::AddFrameRoutes(&server, &host, &hub);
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
    const std::string origin = address.Origin(port);
    if (!address.loopback)
      std::printf("warning: %s is not a loopback address: anyone who can reach it can see the screen\n",
                  address.host.c_str());
    std::printf("serving %s/ token %s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);

    std::thread http([&] { server.Listen(); });
    // Only a signal ends the loop, so the signal thread is done by then.
    std::thread signals([&] {
      int sig = 0;
      while (sigwait(&stop_signals, &sig) != 0) {
      }
      loop.Quit();
    });
    loop.Run(top, [&](std::uint64_t frame) { hub.PublishFrame(frame); });
    if (live) live->Stop();
    signals.join();
    server.Stop();
    http.join();
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace kivhost

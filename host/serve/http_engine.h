// The HTTP/1.1 engine under the runtime's server: it accepts connections,
// reads each request within a total deadline for its header and for its
// body, counts header fields while it reads them, answers pipelined
// requests in order, runs handlers on a pool of threads and streamed
// responses on a thread each, and closes every connection on Stop within
// a bounded time. Plain TCP or TLS (1.2 and later).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "host/serve/http.h"

namespace kivhost::serve::http {

struct Limits {
  std::size_t max_header_fields = 64;  // the 65th is refused (431)
  std::size_t max_header_bytes = 32u << 10;  // request line and fields (431)
  std::size_t max_body = 4u << 20;  // 413 beyond
  std::chrono::milliseconds header_time{10000};  // from the first wait to the blank line
  std::chrono::milliseconds body_time{60000};  // the whole body
  std::chrono::milliseconds write_time{10000};  // each response, each chunk of a stream
  std::size_t per_client = 200;  // connections at once from one address
  std::size_t max_connections = 768;
  std::size_t handler_threads = 8;
  std::chrono::milliseconds stop_time{2000};  // Stop's bound on the last writes
};

class Engine {
 public:
  // Answers one request (routing included); runs on a handler thread.
  using Dispatch = std::function<void(Request&, Response&)>;
  // Fills res with an error answer the engine makes itself (400, 413, 431).
  using ErrorAnswer = std::function<void(Response& res, int status, const std::string& what)>;

  Engine(Limits limits, Dispatch dispatch, ErrorAnswer error);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Serves TLS with this certificate chain and key (PEM files); false with
  // *error when they cannot be used. Before Bind.
  bool UseTls(const std::string& cert_file, const std::string& key_file, std::string* error);
  // Binds and listens (port 0: a free one); the port, or -1 with errno set.
  int Bind(const std::string& host, int port, int backlog);
  // Serves until Stop (blocking).
  void Run();
  // Stops accepting, closes every connection and ends Run within
  // limits.stop_time. Any thread; before or during Run.
  void Stop();
  // Connections open now (for tests and figures).
  std::size_t connections() const;

  struct Impl;  // the sockets, the sessions and the threads

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivhost::serve::http

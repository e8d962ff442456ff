// The HTTP/1.1 engine: Asio for the sockets and timers, Beast's parser for
// the request's syntax (with our own field count and bounds), our own
// serialisation of answers.
//
// Each connection is a Session bound to a strand of its own: every read,
// write and time-out of it runs there. A request is read whole (its header
// within header_time of the first wait for it, its body within body_time),
// handed to the handler pool, and its answer written before the next
// request on the connection is parsed, so pipelined requests are answered
// in order. A streamed answer runs its provider on a thread of its own; a
// read stays pending on the connection meanwhile, so a client closing the
// stream is noticed at once.
#include "host/serve/http_engine.h"

#include <openssl/ssl.h>

// Before Asio: its coroutine header uses std::exchange without it.
#include <utility>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace kivhost::serve::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// ---- the request and response ----

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::string Request::get_header_value(const std::string& name, const char* fallback) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string(fallback) : it->second;
}

std::string Request::get_param_value(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string Response::get_header_value(const std::string& name, const char* fallback) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string(fallback) : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
  headers.erase(name);
  headers.emplace(name, value);
}

void Response::set_content(std::string text, const std::string& content_type) {
  body = std::move(text);
  set_header("Content-Type", content_type);
}

void Response::set_content(const char* data, std::size_t size, const std::string& content_type) {
  set_content(std::string(data, size), content_type);
}

void Response::set_chunked_content_provider(const std::string& content_type, ContentProvider p,
                                            ContentProviderResourceReleaser r,
                                            std::function<void()> i) {
  set_header("Content-Type", content_type);
  provider = std::move(p);
  releaser = std::move(r);
  interrupt = std::move(i);
}

const char* StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded (a malformed escape stays as it is); '+' too in a query.
std::string Decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

void ParseTarget(Request* req) {
  const std::string_view target = req->target;
  const std::size_t q = target.find('?');
  req->path = Decode(target.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      req->params.emplace(Decode(pair.substr(0, eq), true),
                          eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

// A header value as it may go on the wire: a line end in it would start a
// field (or an answer) of the value's making.
std::string FieldValue(const std::string& v) {
  std::string out = v;
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return out;
}

// Reads one request into a Request, counting its header fields as they
// come: the field past the limit ends the read there, before any more of
// the header is stored.
class RequestReader : public bhttp::basic_parser<true> {
 public:
  enum class Fault { None, TooManyFields };
  RequestReader(const Limits& limits, Request* req) : limits_(limits), req_(req) {
    header_limit(std::uint32_t(std::min<std::size_t>(limits.max_header_bytes, UINT32_MAX)));
    body_limit(std::uint64_t(limits.max_body));
  }
  Fault fault = Fault::None;
  bool expect_continue = false;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                       error_code&) override {
    req_->method.assign(method.data(), method.size());
    req_->target.assign(target.data(), target.size());
    req_->version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  }
  void on_response_impl(int, beast::string_view, int, error_code& ec) override {
    ec = bhttp::error::bad_method;
  }
  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value, error_code& ec) override {
    if (++fields_ > limits_.max_header_fields) {
      fault = Fault::TooManyFields;
      ec = bhttp::error::header_limit;
      return;
    }
    if (f == bhttp::field::expect && beast::iequals(value, "100-continue")) expect_continue = true;
    req_->headers.emplace(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    if (length && *length > limits_.max_body) {
      ec = bhttp::error::body_limit;
      return;
    }
    if (length) req_->body.reserve(std::size_t(*length));
  }
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override { return Append(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return Append(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t Append(beast::string_view body, error_code& ec) {
    if (body.size() > limits_.max_body - std::min(limits_.max_body, req_->body.size())) {
      ec = bhttp::error::body_limit;
      return 0;
    }
    req_->body.append(body.data(), body.size());
    return body.size();
  }

  const Limits& limits_;
  Request* req_;
  std::size_t fields_ = 0;
};

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // On the session's strand (or once no I/O thread runs).
  virtual void Close() = 0;
  virtual void Post(std::function<void()> fn) = 0;
};

}  // namespace

struct Engine::Impl {
  Impl(Limits l, Dispatch d, ErrorAnswer e)
      : limits(l), dispatch(std::move(d)), error(std::move(e)), pool(std::max<std::size_t>(1, l.handler_threads)) {}

  const Limits limits;
  const Dispatch dispatch;
  const ErrorAnswer error;
  std::unique_ptr<asio::ssl::context> tls;
  std::atomic<bool> stopping{false};
  std::atomic<bool> ended{false};  // Run is over: nothing may be posted to io

  std::mutex mutex;  // guards what follows
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  std::unordered_map<std::string, std::size_t> per_client;
  std::list<std::thread> streams;  // finished ones are joined as new ones start
  std::list<std::thread::id> finished;

  asio::thread_pool pool;
  // Declared last: destroyed first, with the sessions its handlers hold.
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> stop_timer;

  void Accept();
  void OnAccept(tcp::socket socket);
  void Forget(SessionBase* s, const std::string& client) {
    std::lock_guard lock(mutex);
    sessions.erase(s);
    if (auto it = per_client.find(client); it != per_client.end() && --it->second == 0) per_client.erase(it);
    if (stopping && !ended && sessions.empty() && stop_timer) {
      asio::post(io, [this] {
        if (stop_timer) stop_timer->cancel();
      });
    }
  }
  void StartStream(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    JoinFinished();
    streams.emplace_back([this, fn = std::move(fn)] {
      fn();
      std::lock_guard l(mutex);
      finished.push_back(std::this_thread::get_id());
    });
  }
  // With mutex held.
  void JoinFinished() {
    for (const std::thread::id id : finished) {
      for (auto it = streams.begin(); it != streams.end(); ++it) {
        if (it->get_id() == id) {
          it->join();
          streams.erase(it);
          break;
        }
      }
    }
    finished.clear();
  }
};

namespace {

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

 public:
  template <class... Args>
  Session(Engine::Impl* engine, std::string client, int client_port, Args&&... args)
      : engine_(engine), client_(std::move(client)), client_port_(client_port),
        stream_(std::forward<Args>(args)...), timer_(stream_.get_executor()) {}
  ~Session() override { engine_->Forget(this, client_); }

  void Start() {
    if constexpr (kTls) {
      Arm(engine_->limits.header_time);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->Close();
        self->ReadHeader();
      });
    } else {
      ReadHeader();
    }
  }

  void Post(std::function<void()> fn) override { asio::post(stream_.get_executor(), std::move(fn)); }

  void Close() override {
    if (closed_.exchange(true)) return;
    timer_.cancel();
    error_code ec;
    auto& socket = beast::get_lowest_layer(stream_);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    gone_ = true;
    if (interrupt_) interrupt_();
  }

 private:
  // Closes the connection once d has passed, unless re-armed or disarmed.
  void Arm(std::chrono::milliseconds d) {
    timer_.expires_after(d);
    timer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      if (self->timer_.expiry() > asio::steady_timer::clock_type::now()) return;
      self->Close();
    });
  }
  void Disarm() { timer_.expires_at(asio::steady_timer::time_point::max()); }

  void ReadHeader() {
    if (closed_) return;
    if (engine_->stopping) return Close();
    request_ = std::make_unique<Request>();
    request_->remote_addr = client_;
    request_->remote_port = client_port_;
    reader_.emplace(engine_->limits, request_.get());
    Arm(engine_->limits.header_time);
    scanned_ = 0;
    line_start_ = 0;
    lines_ = 0;
    ScanHeader();
  }

  // The parser looks at fields only once the whole header is in: lines are
  // counted here as they arrive, so the field past the limit is refused
  // while the client is still sending, and none of them is stored.
  void ScanHeader() {
    const auto data = buffer_.data();
    const char* bytes = static_cast<const char*>(data.data());
    const std::size_t size = data.size();
    for (; scanned_ < size; ++scanned_) {
      if (bytes[scanned_] != '\n') continue;
      const std::size_t length = scanned_ - line_start_;
      const bool blank = length == 0 || (length == 1 && bytes[line_start_] == '\r');
      line_start_ = scanned_ + 1;
      if (blank && lines_ > 0) {
        bhttp::async_read_header(stream_, buffer_, *reader_, [self = this->shared_from_this()](error_code ec, std::size_t) {
          self->OnHeader(ec);
        });
        return;
      }
      if (!blank && ++lines_ > engine_->limits.max_header_fields + 1) {
        reader_->fault = RequestReader::Fault::TooManyFields;
        return Refuse(bhttp::error::header_limit);
      }
    }
    if (size > engine_->limits.max_header_bytes) return Refuse(bhttp::error::header_limit);
    const std::size_t room = std::min<std::size_t>(8192, engine_->limits.max_header_bytes + 1 - size);
    stream_.async_read_some(buffer_.prepare(room), [self = this->shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->Refuse(ec);
      self->buffer_.commit(n);
      self->ScanHeader();
    });
  }

  // The answer to a request that cannot be read, or nothing (the client
  // went, the time ran out) when it is none of ours to answer.
  void Refuse(error_code ec) {
    if (closed_) return;
    std::string what;
    int status = 400;
    if (ec == bhttp::error::header_limit) {
      status = 431;
      what = reader_->fault == RequestReader::Fault::TooManyFields
                 ? "more than " + std::to_string(engine_->limits.max_header_fields) + " header fields"
                 : "the header is larger than " + std::to_string(engine_->limits.max_header_bytes) + " bytes";
    } else if (ec == bhttp::error::body_limit) {
      status = 413;
      what = "the body is larger than " + std::to_string(engine_->limits.max_body) + " bytes";
    } else if (ec == bhttp::error::bad_content_length) {
      what = "the Content-Length is malformed or given twice with different values";
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() && ec != bhttp::error::end_of_stream &&
               ec != bhttp::error::partial_message) {
      what = "the request is malformed (" + ec.message() + ")";
    } else {
      return Close();
    }
    auto res = std::make_shared<Response>();
    engine_->error(*res, status, what);
    keep_alive_ = false;
    Respond(std::move(res));
  }

  void OnHeader(error_code ec) {
    if (ec) return Refuse(ec);
    if (reader_->is_done()) return Handle();
    auto read_body = [self = this->shared_from_this()] {
      self->Arm(self->engine_->limits.body_time);
      bhttp::async_read(self->stream_, self->buffer_, *self->reader_, [self](error_code ec, std::size_t) {
        if (ec) return self->Refuse(ec);
        self->Handle();
      });
    };
    if (!reader_->expect_continue) return read_body();
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    Arm(engine_->limits.write_time);
    asio::async_write(stream_, asio::buffer(kContinue), [self = this->shared_from_this(), read_body](error_code ec, std::size_t) {
      if (ec) return self->Close();
      read_body();
    });
  }

  void Handle() {
    Disarm();
    keep_alive_ = reader_->keep_alive() && !engine_->stopping;
    ParseTarget(request_.get());
    head_ = request_->method == "HEAD";
    boost::asio::post(engine_->pool, [self = this->shared_from_this()] {
      auto res = std::make_shared<Response>();
      try {
        self->engine_->dispatch(*self->request_, *res);
      } catch (const std::exception& e) {
        *res = Response();
        self->engine_->error(*res, 500, std::string("the request failed: ") + e.what());
      }
      self->Post([self, res] { self->Respond(res); });
    });
  }

  void Respond(std::shared_ptr<Response> res) {
    if (closed_) {
      if (res->provider && res->releaser) res->releaser(false);
      return;
    }
    if (res->status < 100 || res->status > 999) res->status = 200;
    std::string out = "HTTP/1.1 " + std::to_string(res->status) + " " + StatusText(res->status) + "\r\n";
    for (const auto& [name, value] : res->headers) {
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Connection") ||
          beast::iequals(name, "Transfer-Encoding"))
        continue;
      out += FieldValue(name) + ": " + FieldValue(value) + "\r\n";
    }
    const bool streamed = bool(res->provider) && !head_;
    if (streamed) {
      // A stream is the connection's last answer.
      keep_alive_ = false;
      out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    } else {
      if (res->provider && res->releaser) res->releaser(true);
      const bool no_body = res->status == 204 || res->status == 304 || res->status < 200;
      if (!no_body) out += "Content-Length: " + std::to_string(res->body.size()) + "\r\n";
      out += keep_alive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
      if (!head_ && !no_body) out += res->body;
      res->body.clear();
      res->body.shrink_to_fit();
    }
    out_ = std::move(out);
    Arm(engine_->limits.write_time);
    asio::async_write(stream_, asio::buffer(out_), [self = this->shared_from_this(), res, streamed](error_code ec, std::size_t) {
      self->out_.clear();
      self->out_.shrink_to_fit();
      if (ec) {
        if (streamed && res->releaser) res->releaser(false);
        return self->Close();
      }
      if (streamed) return self->StartStream(res);
      if (self->keep_alive_) return self->ReadHeader();
      self->Linger();
    });
  }

  // After a last answer: no more is sent, and what the client still sends
  // is read and dropped for a moment, so that closing does not reset the
  // connection before the client has read the answer. A body refused as
  // too large is still coming then: as much as the largest body allowed,
  // and some, is read away, so its sender gets to read the refusal.
  void Linger() {
    if constexpr (kTls) {
      Close();
    } else {
      error_code ec;
      stream_.shutdown(tcp::socket::shutdown_send, ec);
      Arm(std::chrono::milliseconds(2000));
      ReadAway(0);
    }
  }
  void ReadAway(std::size_t total) {
    stream_.async_read_some(asio::buffer(scratch_), [self = this->shared_from_this(), total](error_code ec, std::size_t n) {
      if (ec || total + n > self->engine_->limits.max_body + (1u << 20)) return self->Close();
      self->ReadAway(total + n);
    });
  }

  // The stream's provider runs on a thread of its own; a read stays pending
  // meanwhile so the client's close is seen at once.
  void StartStream(std::shared_ptr<Response> res) {
    Disarm();
    interrupt_ = res->interrupt;
    WatchPeer();
    engine_->StartStream([self = this->shared_from_this(), res] { self->RunProvider(res); });
  }
  void WatchPeer() {
    stream_.async_read_some(asio::buffer(scratch_), [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->WatchPeer();  // nothing is read from a stream's client: dropped
    });
  }

  void RunProvider(const std::shared_ptr<Response>& res) {
    DataSink sink;
    bool failed = false, done = false;
    std::size_t offset = 0;
    sink.write = [&](const char* data, std::size_t size) {
      if (failed || gone_) return failed = true, false;
      if (size == 0) return true;
      char size_line[24];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
      std::string chunk = size_line;
      chunk.append(data, size);
      chunk += "\r\n";
      if (!WriteBlocking(std::move(chunk))) return failed = true, false;
      offset += size;
      return true;
    };
    sink.is_writable = [&] { return !failed && !gone_; };
    sink.done = [&] { done = true; };
    while (!failed && !done && !gone_) {
      bool more = false;
      try {
        more = res->provider(offset, sink);
      } catch (const std::exception&) {
        more = false;
        failed = true;
      }
      if (!more) break;
    }
    if (done && !failed && !gone_) WriteBlocking("0\r\n\r\n");
    if (res->releaser) res->releaser(done && !failed);
    Post([self = this->shared_from_this()] { self->Close(); });
  }

  // Writes on the strand and waits for it: false when the client is gone,
  // or the write did not finish within write_time (the connection is then
  // closed).
  bool WriteBlocking(std::string bytes) {
    struct Wait {
      std::mutex m;
      std::condition_variable cv;
      std::optional<bool> ok;
      std::string bytes;
    };
    auto wait = std::make_shared<Wait>();
    wait->bytes = std::move(bytes);
    Post([self = this->shared_from_this(), wait] {
      auto finish = [wait](bool ok) {
        std::lock_guard l(wait->m);
        wait->ok = ok;
        wait->cv.notify_one();
      };
      if (self->closed_) return finish(false);
      self->Arm(self->engine_->limits.write_time);
      asio::async_write(self->stream_, asio::buffer(wait->bytes), [self, wait, finish](error_code ec, std::size_t) {
        self->Disarm();
        wait->bytes.clear();
        finish(!ec);
        if (ec) self->Close();
      });
    });
    std::unique_lock l(wait->m);
    // The strand answers, or the session is closed (also once no I/O
    // thread is left to answer).
    while (!wait->ok) {
      if (wait->cv.wait_for(l, std::chrono::milliseconds(50), [&] { return wait->ok.has_value(); })) break;
      if (closed_) return false;
    }
    return *wait->ok;
  }

  Engine::Impl* engine_;
  const std::string client_;
  const int client_port_;
  Stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::unique_ptr<Request> request_;
  std::optional<RequestReader> reader_;
  std::string out_;
  std::size_t scanned_ = 0, line_start_ = 0, lines_ = 0;  // of the header being read
  char scratch_[4096];
  bool keep_alive_ = true;
  bool head_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> gone_{false};
  std::function<void()> interrupt_;
};

}  // namespace

void Engine::Impl::Accept() {
  acceptor->async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
    if (stopping || !acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: wait a moment rather than spin.
      auto pause = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(50));
      pause->async_wait([this, pause](error_code) {
        if (!stopping && acceptor->is_open()) Accept();
      });
      return;
    }
    OnAccept(std::move(socket));
    Accept();
  });
}

void Engine::Impl::OnAccept(tcp::socket socket) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  const std::string client = address.to_string();
  {
    std::lock_guard lock(mutex);
    // Beyond the bounds the connection is closed unread: a client holding
    // many connections open cannot take every one the server has.
    if (sessions.size() >= limits.max_connections || per_client[client] >= limits.per_client) {
      if (per_client[client] == 0) per_client.erase(client);
      socket.close(ec);
      return;
    }
    ++per_client[client];
  }
  // A response is written as header and body: without this the body waits
  // for the client's delayed acknowledgement on a kept-alive connection.
  socket.set_option(tcp::no_delay(true), ec);
  std::shared_ptr<SessionBase> base;
  if (tls) {
    auto s = std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(this, client, peer.port(), std::move(socket), *tls);
    base = s;
    {
      std::lock_guard lock(mutex);
      sessions[s.get()] = s;
    }
    s->Start();
  } else {
    auto s = std::make_shared<Session<tcp::socket>>(this, client, peer.port(), std::move(socket));
    base = s;
    {
      std::lock_guard lock(mutex);
      sessions[s.get()] = s;
    }
    s->Start();
  }
}

Engine::Engine(Limits limits, Dispatch dispatch, ErrorAnswer error)
    : impl_(std::make_unique<Impl>(limits, std::move(dispatch), std::move(error))) {}

Engine::~Engine() {
  Stop();
  impl_->pool.join();
  impl_->ended = true;
}

bool Engine::UseTls(const std::string& cert_file, const std::string& key_file, std::string* error) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  error_code ec;
  ctx->use_certificate_chain_file(cert_file, ec);
  if (ec) {
    *error = "cannot use the TLS certificate " + cert_file + ": " + ec.message();
    return false;
  }
  ctx->use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) {
    *error = "cannot use the TLS key " + key_file + ": " + ec.message();
    return false;
  }
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
    *error = "the TLS key " + key_file + " does not belong to the certificate " + cert_file;
    return false;
  }
  impl_->tls = std::move(ctx);
  return true;
}

int Engine::Bind(const std::string& host, int port, int backlog) {
  error_code ec;
  asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) {
    tcp::resolver resolver(impl_->io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec || found.empty()) {
      errno = EADDRNOTAVAIL;
      return -1;
    }
    address = found.begin()->endpoint().address();
  }
  tcp::acceptor acceptor(impl_->io);
  const tcp::endpoint endpoint(address, std::uint16_t(port));
  acceptor.open(endpoint.protocol(), ec);
  // Reusing the address only: a restart binds at once, but a second server
  // on the same port fails instead of sharing it.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(backlog, ec);
  if (ec) {
    errno = ec.value();
    return -1;
  }
  const int bound = acceptor.local_endpoint(ec).port();
  if (ec) {
    errno = ec.value();
    return -1;
  }
  impl_->acceptor.emplace(std::move(acceptor));
  return bound;
}

void Engine::Run() {
  Impl& m = *impl_;
  if (m.acceptor && !m.stopping) m.Accept();
  // Two threads for the sockets: handlers and streams have threads of
  // their own, so these only ever read, parse and write.
  std::thread second([&m] { m.io.run(); });
  m.io.run();
  second.join();
  // No I/O thread is left: what remains is closed from here, which also
  // ends every stream's provider.
  std::vector<std::shared_ptr<SessionBase>> left;
  {
    std::lock_guard lock(m.mutex);
    for (auto& [_, weak] : m.sessions)
      if (auto s = weak.lock()) left.push_back(s);
  }
  for (auto& s : left) s->Close();
  left.clear();
  std::list<std::thread> streams;
  {
    std::lock_guard lock(m.mutex);
    streams.swap(m.streams);
    m.finished.clear();
  }
  for (auto& t : streams) t.join();
  m.ended = true;
}

void Engine::Stop() {
  Impl& m = *impl_;
  if (m.stopping.exchange(true)) return;
  asio::post(m.io, [&m] {
    error_code ec;
    if (m.acceptor) m.acceptor->close(ec);
    std::vector<std::shared_ptr<SessionBase>> open;
    {
      std::lock_guard lock(m.mutex);
      for (auto& [_, weak] : m.sessions)
        if (auto s = weak.lock()) open.push_back(s);
      if (!open.empty()) {
        // Whatever is still running then (a write to a client that does not
        // read) is abandoned.
        m.stop_timer.emplace(m.io, m.limits.stop_time);
        m.stop_timer->async_wait([&m](error_code e) {
          if (!e) m.io.stop();
        });
      }
    }
    for (auto& s : open) s->Post([s] { s->Close(); });
  });
}

std::size_t Engine::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessions.size();
}

}  // namespace kivhost::serve::http

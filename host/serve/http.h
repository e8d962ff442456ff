// The request and response the runtime's routes see, independent of the
// engine that reads and writes them (http_engine.h). The member names are
// those route code has always used: body, method, path, matches,
// get_header_value, set_content, set_header, a chunked content provider.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <regex>
#include <string>

namespace kivhost::serve::http {

// Header names compare without case, as HTTP has them.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target's path, percent-escapes decoded
  std::string version;  // "HTTP/1.1"
  Headers headers;
  Params params;  // the query's fields, decoded
  std::string body;
  std::string remote_addr;
  int remote_port = 0;
  // The route pattern's groups over path (set once the route is chosen).
  std::smatch matches;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  // The first value of name, or fallback.
  std::string get_header_value(const std::string& name, const char* fallback = "") const;
  bool has_param(const std::string& name) const { return params.count(name) != 0; }
  std::string get_param_value(const std::string& name) const;
};

// Where a chunked provider writes: write is false once the client is gone
// or the write did not complete in time; is_writable tells that without
// writing.
class DataSink {
 public:
  std::function<bool(const char* data, std::size_t size)> write;
  std::function<bool()> is_writable;
  std::function<void()> done;
};

// Called again and again until it returns false (the stream ends) or a
// write fails; offset is the number of bytes written so far.
using ContentProvider = std::function<bool(std::size_t offset, DataSink& sink)>;
// Called once when the stream ended: success is false when the client went
// away or a write failed.
using ContentProviderResourceReleaser = std::function<void(bool success)>;

struct Response {
  int status = -1;  // 200 unless a handler sets one
  Headers headers;
  std::string body;
  // A streamed body (set_chunked_content_provider) in place of body.
  ContentProvider provider;
  ContentProviderResourceReleaser releaser;
  // Called from the engine as soon as it sees the client close a stream,
  // so a provider waiting for its next chunk can end at once.
  std::function<void()> interrupt;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  std::string get_header_value(const std::string& name, const char* fallback = "") const;
  // Replaces any value name had.
  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string text, const std::string& content_type);
  void set_content(const char* data, std::size_t size, const std::string& content_type);
  void set_chunked_content_provider(const std::string& content_type, ContentProvider provider,
                                    ContentProviderResourceReleaser releaser = nullptr,
                                    std::function<void()> interrupt = nullptr);
};

// "Not Found" for 404 and so on ("Unknown" for a code HTTP does not name).
const char* StatusText(int status);

}  // namespace kivhost::serve::http

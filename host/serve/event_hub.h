// The event streams of the connected browsers: each client has a bounded
// queue of its own, bounded by count and by bytes, so a slow reader is
// dropped instead of holding anyone
// up; frame events are coalesced per client (the latest one always arrives).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivhost::serve {

class EventHub {
 public:
  class Client {
   public:
    // Waits up to timeout for what to send; an empty chunk when nothing came
    // (the caller sends a keep-alive comment). False once the client is to
    // end: dropped, or the hub closed.
    bool Next(std::string* chunk, std::chrono::milliseconds timeout);
    // Ends the client now (its reader went away); Next returns false.
    void End();

   private:
    friend class EventHub;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    std::optional<std::uint64_t> frame_;
    bool ended_ = false;
  };

  // A client is dropped when its queue would pass queue_limit events or
  // queue_bytes bytes.
  EventHub(std::size_t max_clients, std::size_t queue_limit, std::size_t queue_bytes = std::size_t(4) << 20);

  // A new client, or null when max_clients are connected or the hub closed.
  // Its stream starts with the last output lines (kReplayLines of them, at
  // most kReplayBytes) and then the greeting's events, so a page opened
  // late sees what happened and the state now.
  std::shared_ptr<Client> Join();
  static constexpr std::size_t kReplayLines = 100, kReplayBytes = 64 << 10;
  // Events (formatted, as Format gives them) for each new client, made on
  // Join; any thread, under the hub's lock, so it must not publish.
  void SetGreeting(std::function<std::string()> greeting);
  void Leave(const std::shared_ptr<Client>& client);
  // Any thread; never blocks on a client.
  void PublishFrame(std::uint64_t frame);
  void Publish(const std::string& event, const std::string& data);
  // Ends every stream; Join refuses from now on.
  void Close();
  std::size_t clients();
  std::uint64_t dropped();

  // One event as the stream carries it (data split at line ends).
  static std::string Format(const std::string& event, const std::string& data);

 private:
  const std::size_t max_clients_, queue_limit_, queue_bytes_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Client>> clients_;
  bool closed_ = false;
  std::uint64_t dropped_ = 0;
  std::deque<std::string> replay_;  // the last "line" events, formatted
  std::size_t replay_bytes_ = 0;
  std::function<std::string()> greeting_;
};

}  // namespace kivhost::serve

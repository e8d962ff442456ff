// The pacing of connection attempts and the summarising of their lines.
#include "host/broker/reconnect.h"

#include <algorithm>

namespace kivhost {
namespace {

// Under a second prints exact milliseconds; above that it rounds to the nearest second, so 1499 ms
// gives "1 s" and 1500 ms gives "2 s".
std::string Seconds(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  return std::to_string((ms + 500) / 1000) + " s";
}

}  // namespace

Reconnection::Reconnection(std::string prefix, std::string where, Settings settings)
    : prefix_(std::move(prefix)),
      where_(std::move(where)),
      settings_(settings),
      jitter_(std::random_device{}()),
      delay_(settings.retry_min) {}

std::chrono::milliseconds Reconnection::NextWait() {
  // With a delay of 250 ms the spread is 62, the modulo yields 0 to 124, and the wait falls
  // between 188 and 312 ms. A delay under 4 ms gets no jitter.
  const auto spread = delay_.count() / 4;
  const auto wait =
      delay_ + std::chrono::milliseconds(
                   spread > 0 ? std::int64_t(jitter_() % std::uint64_t(2 * spread + 1)) - spread : 0);
  // The cap applies to the unjittered delay, so at 8000 ms a wait can still reach 10000 ms.
  delay_ = std::min(delay_ * 2, settings_.retry_max);
  return wait;
}

std::string Reconnection::Failed(const std::string& why) {
  // Connected clears the remembered reason, so the same failure is printed again after a
  // connection in between.
  if (why == last_failure_) return {};
  last_failure_ = why;
  return prefix_ + " cannot connect to " + where_ + ": " + why + "; retrying";
}

std::string Reconnection::Connected(Clock::time_point now) {
  up_ = true;
  up_since_ = now;
  last_failure_.clear();
  // A server that came back once is announced at once; one whose
  // connections keep ending the same way is announced when one holds.
  connected_line_held_ = repeating_;
  if (connected_line_held_) return {};
  return prefix_ + " connected " + where_;
}

void Reconnection::Held(Clock::time_point) {
  delay_ = settings_.retry_min;
  flapping_ = repeating_ = false;
  flaps_held_ = 0;
}

std::string Reconnection::Tick(Clock::time_point now) {
  if (!up_ || now - up_since_ < settings_.stable) return {};
  // No short-lived loss is on record, so no line was held back and only the back-off needs
  // resetting.
  if (!flapping_) {
    delay_ = settings_.retry_min;
    return {};
  }
  std::string line;
  if (connected_line_held_) {
    line = prefix_ + " connected " + where_;
    if (flaps_held_ > 0)
      line += " (after " + std::to_string(flaps_held_) + " more connections lost within " +
              Seconds(settings_.stable) + ": " + flap_why_ + ")";
    connected_line_held_ = false;
  }
  // Comes after the line is built, because Held zeroes the count the line quotes.
  Held(now);
  return line;
}

std::string Reconnection::Lost(const std::string& why, Clock::time_point now) {
  up_ = false;
  connected_line_held_ = false;
  const std::string line = prefix_ + " lost " + where_ + ": " + why + "; reconnecting";
  // Judged from the connection's own age, so the back-off restarts even if no Tick ran while it
  // was up.
  if (now - up_since_ >= settings_.stable) {
    Held(now);
    return line;
  }
  if (flapping_ && why == flap_why_) {
    // The second is printed too, so that the last line never says
    // "connected" of a connection that is gone; the rest are held back.
    if (!repeating_) {
      // From here the next Connected holds its line back.
      repeating_ = true;
      flap_line_at_ = now;
      return line;
    }
    ++flaps_held_;
    // Checked only when a loss arrives; no timer prints the summary.
    if (now - flap_line_at_ < settings_.summary) return {};
    const std::string summary = line + " (" + std::to_string(flaps_held_) + " more times in " +
                                Seconds(std::chrono::duration_cast<std::chrono::milliseconds>(now - flap_line_at_)) +
                                ", each within " + Seconds(settings_.stable) + " of connecting)";
    flaps_held_ = 0;
    flap_line_at_ = now;
    return summary;
  }
  std::string first = line;
  // A new reason reports the old one's unprinted repeats before the count is zeroed.
  if (flapping_ && flaps_held_ > 0)
    first += " (before it " + std::to_string(flaps_held_) + " more lost within " + Seconds(settings_.stable) + ": " +
             flap_why_ + ")";
  flapping_ = true;
  repeating_ = false;
  flap_why_ = why;
  flaps_held_ = 0;
  flap_line_at_ = now;
  return first;
}

std::string Reason(std::string message) {
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace kivhost

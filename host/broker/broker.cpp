// kivhost serve's broker link: applying on the loop, publishing, the counters.
#include "host/broker/broker.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "container/text.h"
#include "container/values.h"

namespace kivhost::serve {

bool BrokerOptions(const std::string& address, mqtt::Options* options, std::string* error) {
  const auto parsed = mqtt::ParseAddress(address, error);
  if (!parsed) return false;
  options->broker = *parsed;
  if (const char* user = std::getenv("KIV_MQTT_USERNAME")) options->username = user;
  if (const char* password = std::getenv("KIV_MQTT_PASSWORD")) options->password = password;
  if (!options->password.empty() && options->username.empty()) {
    *error = "KIV_MQTT_PASSWORD is set without KIV_MQTT_USERNAME";
    return false;
  }
  return true;
}

BrokerRuntime::BrokerRuntime(Runtime* host, UiLoop* loop, mqtt::Options options)
    : host_(host),
      loop_(loop),
      where_(mqtt::FormatAddress(options.broker)),
      // The network thread posts one Drain when the queue turns non-empty
      // and keeps receiving while the loop applies the whole batch; the
      // queue's bound holds it back when the screen falls behind. A loop
      // that has stopped drops the post, and the rest goes with the link.
      link_(std::move(options), [this] { loop_->Post([this] { link_.Drain(*host_); }); }) {}

bool BrokerRuntime::Start(std::string* error) {
  link_.Follow(*host_);
  return link_.Start(error);
}

void BrokerRuntime::Stop() {
  link_.Stop();
  const BrokerLink::Counters c = link_.counters();
  std::printf("mqtt received %llu applied %llu refused %llu failed %llu published %llu\n",
              static_cast<unsigned long long>(c.client.received), static_cast<unsigned long long>(c.applied),
              static_cast<unsigned long long>(c.client.refused), static_cast<unsigned long long>(c.failed),
              static_cast<unsigned long long>(c.client.published));
  std::fflush(stdout);
}

std::string BrokerRuntime::Publish(const std::string& topic, const std::string& payload, int qos,
                                   bool) {
  std::string why = link_.Publish(topic, payload, qos);
  if (!why.empty())
    host_->Notice("mqtt publish to " + QuoteString(ToUtf16(topic)) + " failed: " + why);
  return why;
}

void BrokerRuntime::AddRoutes(Server& server) {
  server.Route(Server::Method::Get, "/api/broker", [this](const http::Request&, http::Response& res) {
    const BrokerLink::Counters c = link_.counters();
    const nlohmann::json j{{"broker", where_},
                           {"connected", link_.connected()},
                           {"connects", c.client.connects},
                           {"subscribed", c.client.subscribed},
                           {"received", c.client.received},
                           {"applied", c.applied},
                           {"queued", c.queued},
                           {"refused", c.client.refused},
                           {"failed", c.failed},
                           {"published", c.client.published},
                           {"acknowledged", c.client.acknowledged}};
    res.set_content(j.dump(), "application/json");
  });
}

}  // namespace kivhost::serve

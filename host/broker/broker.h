// The broker's part of kivhost serve (--broker): the link that follows the
// script's bindings, its messages applied on the user-interface thread;
// the publisher the command flow publishes through; and GET /api/broker,
// the link's state and counters.
#pragma once

#include <string>

#include "host/script/runtime.h"
#include "host/broker/live.h"
#include "host/serve/commands.h"
#include "host/serve/server.h"
#include "host/serve/ui_loop.h"

namespace kivhost::serve {

class BrokerRuntime final : public Publisher {
 public:
  // Credentials, when the broker wants them, come from the environment
  // (KIV_MQTT_USERNAME, KIV_MQTT_PASSWORD) and are never printed.
  BrokerRuntime(Runtime* host, UiLoop* loop, mqtt::Options options);

  // Subscribes every binding and starts the network thread; each arrival
  // is applied on the loop's thread. Start once the loop is about to run:
  // the network thread waits for it.
  bool Start(std::string* error);
  // After the loop ended: disconnects; prints the counters' summary line.
  void Stop();
  void AddRoutes(Server& server);

  // On the user-interface thread (the command flow): QoS 1, not retained.
  // A publish that cannot go out prints why and returns it.
  std::string Publish(const std::string& topic, const std::string& payload, int qos, bool retained) override;

  BrokerLink::Counters counters() const { return link_.counters(); }
  bool connected() const { return link_.connected(); }
  void SetQuality(QualityBook* quality) { link_.SetQuality(quality); }

 private:
  Runtime* host_;
  UiLoop* loop_;
  std::string where_;
  BrokerLink link_;
};

// mqtt::Options for HOST:PORT with the credentials of the environment.
bool BrokerOptions(const std::string& address, mqtt::Options* options, std::string* error);

}  // namespace kivhost::serve

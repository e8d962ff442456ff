// kivhost serve's Modbus side: one source per `source` line of the script,
// each following its tags and applying their values on the user-interface
// thread; the commands' writes to tags; and GET /api/modbus, each source's
// state, counters and each tag's good/not-good.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/modbus/client.h"
#include "host/script/runtime.h"
#include "host/serve/server.h"
#include "host/serve/ui_loop.h"

namespace kivhost::serve {

class ModbusRuntime {
 public:
  ModbusRuntime(Runtime* host, UiLoop* loop);
  bool empty() const { return sources_.empty(); }
  // listener: each source's state and each tag's quality, on the loop's thread.
  void SetListener(const SourceListener& listener);
  bool Start(std::string* error);
  // After the loop ended: disconnects; prints each source's summary line.
  void Stop();
  void AddRoutes(Server& server);
  // On the user-interface thread: nullopt when tag is no Modbus tag; else
  // empty when the write is queued, or why it was refused (printed too).
  std::optional<std::string> Write(const std::string& tag, const std::string& value);

 private:
  Runtime* host_;
  UiLoop* loop_;
  std::vector<std::unique_ptr<modbus::Source>> sources_;
};

}  // namespace kivhost::serve

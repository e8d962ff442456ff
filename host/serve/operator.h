// What the operator's page needs beyond the controls: the screen's status
// (its name, the script's failed lines, the data sources and the bound
// values' quality), GET /api/status, and which controls offer a command.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/broker/quality.h"
#include "host/script/runtime.h"

namespace kivhost::serve {

class Server;

// Whether c is the command control, which fires no OnClick of its own.
bool IsCommandControl(const Control& c);
// What a tap on c offers, from its ControlType: "none", "buttons",
// "numeric", "unknown" (a type the host does not know, or unreadable).
std::string CommandKindOf(const Control& c);

// {PROP: {"quality", "age_ms"}} for control's bound properties ("age_ms"
// only where a message arrived).
nlohmann::json QualityOf(const QualityBook& book, const std::string& control);
// {"controls": {NAME: QualityOf(NAME)}, "sources": [{name, connected,
// last_message_ms}]}: the quality event's data and part of the status.
nlohmann::json QualityJson(const QualityBook& book);

// Whether a button command with that tag (and label) asks for confirmation
// under the screen's `confirm` words: "all", "none", or tag patterns with *
// wildcards (with patterns, a button that starts or stops something is
// confirmed too).
bool ConfirmButton(const std::vector<std::string>& confirm, const std::string& tag,
                   const std::string& label);

struct ScreenStatus {
  std::string title;
  struct Failed {
    int line = 0;
    std::string text;
  };
  std::vector<Failed> failed;
  int failed_count = 0;
  std::int64_t stale_after_ms = 0;
  bool broker = false;  // whether serve follows a broker at all
};

// GET /api/status: {"title", "failed": [{line, text}], "failed_count",
// "stale_after_ms", "broker", "controls", "sources"}.
void AddStatusRoutes(Server& server, const ScreenStatus& status, const QualityBook& book);

}  // namespace kivhost::serve

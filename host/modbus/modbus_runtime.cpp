// kivhost serve's Modbus sources: made from the script's tag table, their
// values applied on the loop, commands written, /api/modbus.
#include "host/modbus/modbus_runtime.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "container/text.h"
#include "container/values.h"

namespace kivhost::serve {

ModbusRuntime::ModbusRuntime(Runtime* host, UiLoop* loop) : host_(host), loop_(loop) {
  sources_.reserve(host->modbus_sources().size());  // the wakes hold their slots
  for (const modbus::SourceSpec& spec : host->modbus_sources()) {
    std::vector<modbus::Tag> tags;
    for (const modbus::Tag& t : host->modbus_tags())
      if (t.source == spec.name) tags.push_back(t);
    auto* slot = &sources_.emplace_back();
    // The source's thread posts one Drain when its queue turns non-empty
    // and goes on polling; a loop that has stopped drops it.
    *slot = std::make_unique<modbus::Source>(spec, std::move(tags), [this, slot] {
      modbus::Source* source = slot->get();
      loop_->Post([this, source] { source->Drain(*host_); });
    });
  }
}

void ModbusRuntime::SetListener(const SourceListener& listener) {
  for (auto& s : sources_) s->SetListener(listener);
}

bool ModbusRuntime::Start(std::string* error) {
  for (auto& s : sources_)
    if (!s->Start(error)) return false;
  return true;
}

void ModbusRuntime::Stop() {
  for (auto& s : sources_) {
    s->Stop();
    const modbus::Counters c = s->counters();
    std::printf("modbus %s polls %llu requests %llu failures %llu writes %llu refused %llu\n", s->name().c_str(),
                static_cast<unsigned long long>(c.polls), static_cast<unsigned long long>(c.requests),
                static_cast<unsigned long long>(c.failures), static_cast<unsigned long long>(c.writes),
                static_cast<unsigned long long>(c.refused));
  }
  std::fflush(stdout);
}

std::optional<std::string> ModbusRuntime::Write(const std::string& tag, const std::string& value) {
  const modbus::Tag* t = host_->FindTag(tag);
  if (!t) return std::nullopt;
  for (auto& s : sources_) {
    if (s->name() != t->source) continue;
    std::string why = s->Write(tag, value);
    if (!why.empty()) host_->Notice("modbus write of " + value + " to " + QuoteString(ToUtf16(tag)) + " refused: " + why);
    return why;
  }
  return std::string("the tag's source is not running");
}

void ModbusRuntime::AddRoutes(Server& server) {
  // Read on the HTTP thread: the counters are atomic; each tag's good is
  // read on the loop's thread, where it is written.
  server.Route(Server::Method::Get, "/api/modbus", [this](const http::Request&, http::Response& res) {
    nlohmann::json all = nlohmann::json::array();
    loop_->Call([&] {
      for (const auto& s : sources_) {
        const modbus::Counters c = s->counters();
        nlohmann::json tags = nlohmann::json::object();
        for (std::size_t i = 0; i < s->tags().size(); ++i) tags[s->tags()[i].name] = s->good()[i] ? "good" : "not good";
        all.push_back({{"name", s->name()},
                       {"server", s->spec().host + ":" + std::to_string(s->spec().port)},
                       {"connected", s->connected()},
                       {"connects", c.connects},
                       {"polls", c.polls},
                       {"requests", c.requests},
                       {"failures", c.failures},
                       {"changes", c.changes},
                       {"writes", c.writes},
                       {"refused", c.refused},
                       {"tags", tags}});
      }
    });
    res.set_content(nlohmann::json{{"sources", all}}.dump(), "application/json");
  });
}

}  // namespace kivhost::serve

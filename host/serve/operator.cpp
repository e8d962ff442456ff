// The operator's status: the screen's name and failed lines, the quality
// of the bound values, the command each control offers.
#include "host/serve/operator.h"

#include "container/props.h"
#include "container/text.h"
#include "container/values.h"
#include "core/identities.h"
#include "host/serve/route_json.h"
#include "host/serve/server.h"
#include "platform/com/com.h"

namespace kivhost::serve {

// Resolves the control's class name to a CLSID and compares that, so a name that cannot be
// resolved simply counts as no command control.
bool IsCommandControl(const Control& c) {
  CLSID clsid{};
  return SUCCEEDED(ControlHolder::ClassOf(c.class_name, &clsid)) && clsid == kiv::CLSID_Command;
}

std::string CommandKindOf(const Control& c) {
  IDispatch* d = c.holder.dispatch();
  DISPID id = 0;
  Variant raw, type;
  // The chain stops at the first failure, so id and raw are read only once they are filled. The
  // conversion to VT_I4 lets a ControlType held in another numeric type reach the switch too.
  if (!d || FAILED(FindDispId(d, u"ControlType", &id)) || FAILED(GetProperty(d, id, &raw.v)) ||
      FAILED(VariantChangeType(&type.v, &raw.v, 0, VT_I4)))
    return "unknown";
  switch (type.v.lVal) {
    case 0: return "none";
    case 1: return "buttons";
    case 2: return "numeric";
    default: return "unknown";
  }
}

namespace {

nlohmann::json ValueJson(const QualityBook::Value& v) {
  nlohmann::json j{{"quality", QualityName(v.state)}};
  if (v.age_ms) j["age_ms"] = *v.age_ms;
  return j;
}

// Changes ASCII letters only; other bytes, such as those of a UTF-8 sequence, pass through
// untouched.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A label or tag that starts or stops something (a pump, a line).
bool StartsOrStops(const std::string& text) {
  const std::string t = Lower(text);
  // Matches anywhere in the text, not whole words: "Restart" matches through "start", and so does
  // "Runtime" through "run".
  for (const char* word : {"start", "stop", "run", "halt", "trip", "shutdown", "open", "close"})
    if (t.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

nlohmann::json QualityOf(const QualityBook& book, const std::string& control) {
  // Starts as an object, so a control without bound values yields {} and not null.
  nlohmann::json j = nlohmann::json::object();
  for (const QualityBook::Value& v : book.Values())
    if (v.control == control) j[v.prop] = ValueJson(v);
  return j;
}

nlohmann::json QualityJson(const QualityBook& book) {
  nlohmann::json controls = nlohmann::json::object();
  for (const QualityBook::Value& v : book.Values()) {
    // The first value of a control creates a null entry here, which becomes an object; later
    // values add their properties to it.
    auto& c = controls[v.control];
    if (!c.is_object()) c = nlohmann::json::object();
    c[v.prop] = ValueJson(v);
  }
  nlohmann::json sources = nlohmann::json::array();
  for (const QualityBook::Source& s : book.Sources()) {
    // Unlike age_ms, last_message_ms is present even without a message, as null.
    nlohmann::json j{{"name", s.name}, {"connected", s.connected}, {"last_message_ms", nullptr}};
    if (s.last_message_ms) j["last_message_ms"] = *s.last_message_ms;
    sources.push_back(std::move(j));
  }
  return {{"controls", controls}, {"sources", sources}};
}

bool ConfirmButton(const std::vector<std::string>& confirm, const std::string& tag,
                   const std::string& label) {
  // Only the first word can be "all" or "none"; further on in the list they are taken as tag
  // patterns. An empty list confirms everything.
  if (confirm.empty() || confirm[0] == "all") return true;
  if (confirm[0] == "none") return false;
  if (StartsOrStops(label) || StartsOrStops(tag)) return true;
  for (const std::string& p : confirm)
    if (TagMatches(p, tag)) return true;
  return false;
}

void AddStatusRoutes(Server& server, const ScreenStatus& status, const QualityBook& book) {
  // Both objects are captured by reference and read anew on each request, so they must outlive the
  // route.
  server.Route(Server::Method::Get, "/api/status", [&status, &book](const http::Request&, http::Response& res) {
    nlohmann::json failed = nlohmann::json::array();
    for (const auto& f : status.failed) failed.push_back({{"line", f.line}, {"text", f.text}});
    nlohmann::json j = QualityJson(book);
    j["title"] = status.title;
    j["failed"] = failed;
    j["failed_count"] = status.failed_count;
    j["stale_after_ms"] = status.stale_after_ms;
    j["broker"] = status.broker;
    Send(res, 200, j);
  });
}

}  // namespace kivhost::serve

// The command route: carrying out what a tap offered.
#include "host/serve/server.h"

#include <cstdio>
#include <thread>

#include "container/props.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/typelib.h"
#include "platform/ui/dialog.h"

#include "host/serve/route_json.h"

namespace kivhost::serve {

using http::Request;
using http::Response;

void Server::AddCommandRoutes() {
  Route(Method::Post, R"(/api/commands/([^/]+))", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    Json body;
    if (!BodyObject(req, res, &body)) return;
    long button = 0;
    const bool by_button = body.contains("button");
    std::string value;
    if (by_button) {
      if (!IntegerField(body, "button", 1, 5, &button))
        return Error(res, 422, "\"button\" is a number from 1 to 5", E_INVALIDARG);
    } else if (auto v = body.find("value"); v != body.end() && (v->is_string() || v->is_number())) {
      value = v->is_string() ? v->get<std::string>() : v->dump();
    } else {
      return Error(res, 400, "the body needs \"button\" or \"value\"", E_INVALIDARG);
    }
    // A preview: the page shows the result before the person sends it. It
    // sends nothing, so it is no command to journal; it needs the role
    // that sending would.
    const auto p = body.find("preview");
    if (!by_button && p != body.end() && p->is_boolean() && p->get<bool>()) {
      if (Who(req).role < access::Role::Operator)
        return Error(res, 403, "sending commands needs the role operator", E_ACCESSDENIED);
      CommandBook::Outcome outcome;
      if (!OnUi(res, [&] { outcome = book_->PreviewNumber(name, value); })) return;
      if (outcome.status != 200) return Error(res, outcome.status, outcome.error, E_INVALIDARG);
      return Send(res, 200, Json{{"result", outcome.result}});
    }
    const Caller who = Who(req);
    access::Journal* journal = access_.journal;
    // The row goes to the disk before the command goes to the broker; a
    // journal that cannot take it stops the command.
    std::optional<std::int64_t> row;
    CommandRecord record;
    record.before = [&](const std::string& choice, const std::string&) -> std::string {
      if (!journal) return {};
      std::string why;
      row = journal->Add({0, {}, "command", who.user, who.address, name, choice, "pending", ""}, &why);
      if (!row) return why;
      if (pause_before_publish_.count() > 0) std::this_thread::sleep_for(pause_before_publish_);
      return {};
    };
    record.after = [&](const std::string& result, const std::string& why) {
      std::string error;
      if (row && !journal->Finish(*row, result, why, &error)) std::fprintf(stderr, "kivhost: %s\n", error.c_str());
    };
    CommandBook::Outcome outcome;
    std::vector<std::string> lines;
    // A viewer's attempt is refused here rather than before the route, so
    // that it is journaled as every refused command is.
    std::string refused;
    if (who.role < access::Role::Operator) refused = "sending commands needs the role operator";
    if (refused.empty() && !OnUi(res, [&] {
          if (access_.users)
            if (auto tag = book_->TagOf(name, by_button ? int(button) : 0)) {
              const access::Role least = LeastRoleFor(*tag);
              if (who.role < least) {
                refused = std::string("the command to ") + QuoteString(ToUtf16(*tag)) + " needs the role " +
                          access::RoleName(least);
                return;
              }
            }
          outcome = by_button ? book_->ChooseButton(name, int(button), &record)
                              : book_->EnterNumber(name, value, &record);
        }, &lines))
      return;
    const std::string choice = by_button ? "button " + std::to_string(button) : "value " + value.substr(0, 64);
    if (!refused.empty()) {
      Record(req, "command", name, choice, "refused", refused);
      return Error(res, 403, refused, E_ACCESSDENIED);
    }
    // What was never journaled by the book (nothing on offer, a value that
    // does not evaluate) is journaled as not sent.
    if (!row && outcome.status != 200 && journal && journal->Problem().empty())
      Record(req, "command", name, choice, "not sent", outcome.error);
    if (!outcome.closed.empty()) hub_->Publish("command", outcome.closed);
    if (outcome.status != 200)
      return Error(res, outcome.status, outcome.error, outcome.status == 503 ? E_FAIL : E_INVALIDARG);
    Send(res, 200, Json{{"lines", lines}});
  }, kMaxBody, Need::Viewer);
}

access::Role Server::LeastRoleFor(const std::string& tag) const {
  std::optional<access::Role> least;
  for (const CommandRole& rule : host_->command_roles()) {
    const auto role = access::ParseRole(rule.role);
    if (!role) continue;
    for (const std::string& pattern : rule.patterns)
      if (TagMatches(pattern, tag)) least = std::max(least.value_or(*role), *role);
  }
  return least.value_or(access::Role::Operator);
}

}  // namespace kivhost::serve

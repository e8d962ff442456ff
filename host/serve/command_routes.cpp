// The command route: carrying out what a tap offered.
#include "host/serve/server.h"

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
    CommandBook::Outcome outcome;
    std::vector<std::string> lines;
    if (!OnUi(res, [&] {
          outcome = by_button ? book_->ChooseButton(name, int(button)) : book_->EnterNumber(name, value);
        }, &lines))
      return;
    if (!outcome.closed.empty()) hub_->Publish("command", outcome.closed);
    if (outcome.status != 200)
      return Error(res, outcome.status, outcome.error, outcome.status == 503 ? E_FAIL : E_INVALIDARG);
    Send(res, 200, Json{{"lines", lines}});
  });
}

}  // namespace kivhost::serve

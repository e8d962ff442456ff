// The input routes: pointer and keys, to the host window or another target.
#include "host/serve/server.h"

#include "container/props.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/typelib.h"
#include "platform/ui/dialog.h"

#include "host/serve/operator.h"
#include "host/serve/route_json.h"

namespace kivhost::serve {

using http::Request;
using http::Response;

namespace {

struct NamedKey {
  std::string_view name;  // the browser's KeyboardEvent.key
  WPARAM vk;
  char16_t ch;            // the character it types, 0 for none
};
constexpr NamedKey kKeys[] = {
    {"Enter", VK_RETURN, u'\r'},  {"Escape", VK_ESCAPE, 0x1B}, {"Backspace", VK_BACK, 0x08},
    {"Tab", VK_TAB, u'\t'},       {"Delete", VK_DELETE, 0},    {"ArrowLeft", VK_LEFT, 0},
    {"ArrowUp", VK_UP, 0},        {"ArrowRight", VK_RIGHT, 0}, {"ArrowDown", VK_DOWN, 0},
    {"Home", VK_HOME, 0},         {"End", VK_END, 0},          {"PageUp", VK_PRIOR, 0},
    {"PageDown", VK_NEXT, 0},     {" ", VK_SPACE, u' '},
};

// The window an input request names with "target" ("screen" or absent:
// the host window); false after answering when it names none.
bool InputTargetOf(const Json& body, const std::map<std::string, Server::InputTarget>& targets,
                   Response& res, const Server::InputTarget** out) {
  *out = nullptr;
  auto t = body.find("target");
  if (t == body.end() || *t == "screen") return true;
  if (t->is_string())
    if (auto it = targets.find(t->get<std::string>()); it != targets.end()) {
      *out = &it->second;
      return true;
    }
  Server::Error(res, 422, "\"target\" is \"screen\"" + std::string(targets.empty() ? "" : " or \"frame\""),
                E_INVALIDARG);
  return false;
}

// Whether the body says the modifier is held: {"shift": true}.
bool Held(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

bool Within(HWND w, HWND ancestor) {
  for (; w; w = GetParent(w))
    if (w == ancestor) return true;
  return false;
}

// A left press on the command control fires nothing (it only carries its
// command block), so the runtime reads the block and offers its commands.
void OfferIfCommandControl(Runtime& host, HWND target) {
  for (auto& c : host.controls()) {
    if (c->holder.hwnd() != target || !IsCommandControl(*c)) continue;
    host.OfferCommandOf(*c);
    return;
  }
}

}  // namespace

void Server::AddInputRoutes() {
  Route(Method::Post, "/api/pointer", [this](const Request& req, Response& res) {
    Json body;
    if (!BodyObject(req, res, &body)) return;
    long x = 0, y = 0;
    const std::string button = TextField(body, "button", "left");
    const std::string action = TextField(body, "action", "");
    if (!IntegerField(body, "x", -100000, 100000, &x) || !IntegerField(body, "y", -100000, 100000, &y) ||
        (button != "left" && button != "right") || (action != "down" && action != "up" && action != "dblclick"))
      return Error(res, 400, "the body needs \"x\", \"y\" (whole numbers), \"button\": left|right, "
                             "\"action\": down|up|dblclick", E_INVALIDARG);
    // Shift held: a click extends an edit box's selection.
    const WPARAM held = Held(body, "shift") ? MK_SHIFT : 0;
    const InputTarget* other = nullptr;
    if (!InputTargetOf(body, targets_, res, &other)) return;
    // The screen is the operator's; the property frame is the designer's.
    if (other && Who(req).role < access::Role::Engineer)
      return Error(res, 403, "the property frame needs the role engineer", E_ACCESSDENIED);
    std::vector<std::string> lines;
    bool inside = true, shown = true;
    if (!OnUi(res, [&] {
          HWND top = other ? other->window() : host_->Window();
          if (!(shown = top != nullptr)) return;
          const PixelBuffer* fb = GetWindowSurface(top);
          if (!(inside = fb && x >= 0 && y >= 0 && x < fb->width && y < fb->height)) return;
          // The deepest shown window under the point, of siblings the one
          // created last (it paints over the others).
          HWND target = ChildWindowFromPointDeep(top, POINT{LONG(x), LONG(y)});
          if (!target) target = top;
          RECT r{};
          GetWindowRect(target, &r);
          const LPARAM at = MAKELPARAM(int(x) - r.left, int(y) - r.top);
          const bool left = button == "left";
          if (action == "dblclick")
            SendMessage(target, left ? WM_LBUTTONDBLCLK : WM_RBUTTONDOWN, held | (left ? MK_LBUTTON : MK_RBUTTON), at);
          else if (action == "down") {
            SendMessage(target, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, held | (left ? MK_LBUTTON : MK_RBUTTON), at);
            if (!other && left) OfferIfCommandControl(*host_, target);
          } else
            SendMessage(target, left ? WM_LBUTTONUP : WM_RBUTTONUP, held, at);
          if (other && other->after) other->after();
        }, &lines))
      return;
    if (!shown) return Error(res, 409, "that window is not open", E_UNEXPECTED);
    if (!inside) return Error(res, 422, "the point lies outside the host window", E_INVALIDARG);
    Send(res, 200, Json{{"lines", lines}});
  }, kMaxBody, Need::Operator);
  Route(Method::Post, "/api/key", [this](const Request& req, Response& res) {
    Json body;
    if (!BodyObject(req, res, &body)) return;
    std::u16string text;
    const NamedKey* named = nullptr;
    if (auto k = body.find("key"); k != body.end() && k->is_string()) {
      const std::string key = k->get<std::string>();
      for (const NamedKey& n : kKeys)
        if (n.name == key) named = &n;
      const std::u16string units = ToUtf16(key);
      if (!named && (units.empty() || units.size() > 2 || (units.size() == 2 && !(units[0] >= 0xD800 && units[0] < 0xDC00))))
        return Error(res, 422, "\"" + key + "\" is no key this server knows", E_INVALIDARG);
      if (!named) text = units;
    } else if (auto t = body.find("text"); t != body.end() && t->is_string()) {
      text = ToUtf16(t->get<std::string>());
    } else {
      return Error(res, 400, "the body needs \"key\" or \"text\"", E_INVALIDARG);
    }
    // Shift and Ctrl held with a key: selecting with the arrows, Home and
    // End, moving by words; Ctrl with a letter types its control character
    // (Ctrl+A selects all), as the platform translates it.
    const bool shift = Held(body, "shift"), ctrl = Held(body, "ctrl");
    const LPARAM held = (shift ? KF_SHIFTHELD : 0) | (ctrl ? KF_CTRLHELD : 0);
    if (ctrl && !named) {
      if (text.size() != 1 || !((text[0] >= u'a' && text[0] <= u'z') || (text[0] >= u'A' && text[0] <= u'Z')))
        return Error(res, 422, "Ctrl goes with a letter or a named key", E_INVALIDARG);
      text = std::u16string(1, char16_t((text[0] | 0x20) - u'a' + 1));
    }
    const InputTarget* other = nullptr;
    if (!InputTargetOf(body, targets_, res, &other)) return;
    // The screen is the operator's; the property frame is the designer's.
    if (other && Who(req).role < access::Role::Engineer)
      return Error(res, 403, "the property frame needs the role engineer", E_ACCESSDENIED);
    std::vector<std::string> lines;
    bool focused = false;
    if (!OnUi(res, [&] {
          HWND focus = GetFocus();
          // Keys for another window go to it only while it holds the focus.
          if (other && !Within(focus, other->window())) focus = nullptr;
          if (!(focused = focus != nullptr)) return;
          if (named) {
            SendMessage(focus, WM_KEYDOWN, named->vk, 1 | held);
            if (named->ch && !ctrl && IsWindow(focus)) SendMessage(focus, WM_CHAR, named->ch, 1);
            if (IsWindow(focus)) SendMessage(focus, WM_KEYUP, named->vk, LPARAM(0xC0000001u));
          } else {
            for (char16_t ch : text) {
              if (!IsWindow(focus)) break;
              SendMessage(focus, WM_CHAR, ch, 1);
            }
          }
          if (other && other->after) other->after();
        }, &lines))
      return;
    Send(res, 200, Json{{"focus", focused}, {"lines", lines}});
  }, kMaxBody, Need::Operator);
}

}  // namespace kivhost::serve

// Design mode of kivhost serve: the designer's requests.
#include "host/design/design_routes.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/identities.h"
#include "host/design/design.h"
#include "container/text.h"
#include "platform/com/com.h"
#include "platform/com/fileio.h"
#include "platform/ui/propframe.h"
#include "platform/ui/ui.h"

namespace kivhost::serve {
namespace {

using Json = nlohmann::json;
using http::Request;
using http::Response;

// The request's JSON object, or null after answering 400.
std::optional<Json> Body(const Request& req, Response& res) {
  // Passing false turns parse exceptions off, so malformed text comes back as a discarded value
  // and is answered with 400. A valid array, number or null is refused as well, so the handlers
  // can look up keys on what they get without checking its type.
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    Server::Error(res, 400, "the body is not a JSON object", E_INVALIDARG);
    return std::nullopt;
  }
  return j;
}

// A list of names from j[key]; false when it is not one.
bool Names(const Json& j, const char* key, std::vector<std::string>* out) {
  // Names are appended as they are read, so after a false return out may hold the first part of a
  // list; callers answer 400 then and drop it. An empty array is a valid list here, and a handler
  // that needs at least one name checks that itself.
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return false;
  for (const Json& n : *it) {
    if (!n.is_string()) return false;
    out->push_back(n.get<std::string>());
  }
  return true;
}

// [l, t, r, b] of whole numbers from j["rect"].
bool Rect(const Json& j, RECT* out) {
  // Only the form is checked here: four whole numbers in range. Whether the rectangle lies in the
  // window and holds a pixel is left to the designer. The values gather in v first, so *out is
  // untouched when false is returned.
  auto it = j.find("rect");
  if (it == j.end() || !it->is_array() || it->size() != 4) return false;
  LONG v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& n = (*it)[i];
    if (!n.is_number()) return false;
    // Reading as double accepts both 10 and 10.0, while 12.5 differs from its floor and is
    // refused. The range test comes before the cast below because converting a double that does
    // not fit in LONG is undefined.
    const double d = n.get<double>();
    if (!(d >= -100000 && d <= 100000) || d != std::floor(d)) return false;
    v[i] = LONG(d);
  }
  *out = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

// A refusal carries the designer's own status and text. Its HRESULT is passed on only when that is
// a failure code; a refused result whose hr is still S_OK is reported as E_INVALIDARG, so an error
// answer never carries a success code. A success sets the status alone, with no body.
void Answer(Response& res, const DesignResult& r) {
  if (!r.ok()) return Server::Error(res, r.status, r.error, FAILED(r.hr) ? r.hr : E_INVALIDARG);
  res.status = r.status;
}

// An array keeps the order of Designer::Classes(). The objects built below are keyed by ProgID and
// nlohmann::json sorts their keys, so this list is the one place where the page can read that
// order.
Json Classes() {
  Json list = Json::array();
  for (const std::u16string& c : Designer::Classes()) list.push_back(ToUtf8(c));
  return list;
}

// Each class's short name, by ProgID: what the page shows and names new
// controls after; and the property its list starts at.
Json ByClass(std::string (*of)(const std::u16string&)) {
  // The function passed in decides what is looked up, so the same loop serves both ShortName and
  // FirstProperty.
  Json names = Json::object();
  for (const std::u16string& c : Designer::Classes()) names[ToUtf8(c)] = of(c);
  return names;
}

// Each class's size for a new control, by ProgID.
Json Sizes() {
  // Each size is written as [width, height], the same order as the window's size.
  Json sizes = Json::object();
  for (const std::u16string& c : Designer::Classes()) {
    const SIZE s = Designer::DefaultSize(c);
    sizes[ToUtf8(c)] = Json::array({s.cx, s.cy});
  }
  return sizes;
}

// The module's pages' titles by {CLSID}, as their tabs show them: the page
// names the log shows in place of the CLSIDs a frame's line lists.
Json PageTitles() {
  // Each page object is created just to ask for its title. A page that cannot be created, or that
  // gives no title, is left out of the result and does not fail the whole table.
  Json titles = Json::object();
  for (const CLSID& clsid : {kiv::CLSID_ReadoutPropPage, kiv::CLSID_BarGraphPropPage, kiv::CLSID_IndicatorPropPage,
                             kiv::CLSID_TrendPropPage, kiv::CLSID_TrendPenPropPage, kiv::CLSID_CommandPropPage}) {
    ComPtr<IPropertyPage> page;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                reinterpret_cast<void**>(page.put()))))
      continue;
    // The structure starts zeroed, so the three string pointers are null if GetPageInfo fails
    // before filling them. By COM convention, cb tells the page which size of structure it was
    // handed.
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    if (SUCCEEDED(page->GetPageInfo(&info)) && info.pszTitle)
      titles[ToUtf8(GuidToString(clsid))] = ToUtf8(info.pszTitle);
    // GetPageInfo hands ownership of its strings to the caller, so all three are freed, although
    // only the title is used; it was converted to UTF-8 above, before its memory goes.
    // CoTaskMemFree accepts null, so this also runs after a failed call.
    for (LPOLESTR text : {info.pszTitle, info.pszDocString, info.pszHelpFile}) CoTaskMemFree(text);
  }
  return titles;
}

// With the replace handler, text that is not valid UTF-8 is written with replacement characters.
// The default handler would make dump throw in the middle of a request.
void SendJson(Response& res, int status, const Json& j) {
  res.status = status;
  res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

}  // namespace

// Accepts a path that names a regular file, or one that does not exist yet in a folder that does.
// Nothing is opened or created, so this does not show that a write will succeed. *error is set on
// each path that returns false and left alone otherwise.
bool CheckDesignFile(const std::string& path, std::string* error) {
  // A save writes where the chain of symbolic links ends: that is the file
  // to check.
  std::string why;
  const std::string target = WriteTargetOf(path, &why);
  if (target.empty()) {
    *error = "--design " + path + ": " + why;
    return false;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return true;
    *error = "--design " + path + " is not a regular file";
    return false;
  }
  // Only ENOENT can mean a file still to be created; any other failure, such as a folder that may
  // not be searched, is reported with its system text. A missing parent folder gives ENOENT too,
  // which is why the folder is checked separately below.
  if (errno != ENOENT) {
    *error = "--design " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::size_t slash = target.rfind('/');
  // The folder part of the target: "screen.txt" gives ".", "/screen.txt" gives "/", and
  // "/srv/a/screen.txt" gives "/srv/a". The root needs its own case because cutting at position 0
  // would leave an empty path.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "--design " + path + ": there is no folder " + dir;
    return false;
  }
  return true;
}

// The handlers keep the pointers passed here, so the server, loop, host, designer and hub must
// live as long as the routes can be called. Requests with a body are parsed and checked in the
// handler first; only well-formed ones go through OnUi, where the designer and the host are used.
void AddDesignRoutes(Server* server, UiLoop* loop, Runtime* host, Designer* designer, EventHub* hub,
                     const std::string& file) {
  using M = Server::Method;
  // The screen as the script left it is what "unsaved" compares with.
  designer->MarkSaved();
  // Built once here and copied into the handler below, so a request for the design state creates
  // no property pages.
  const Json pages = PageTitles();
  // Runs one designer operation on the user-interface thread and answers
  // with its outcome; a change is announced to every page.
  auto run = [server, hub](Response& res, const std::function<DesignResult()>& op) {
    DesignResult r;
    // The result is read right after this call, and op refers to the handler's local variables, so
    // this relies on OnUi having finished the call when it returns true. On false the response is
    // left as OnUi left it, and nothing is announced.
    if (!server->OnUi(res, [&] { r = op(); })) return;
    Answer(res, r);
    // A refused operation changed nothing, so the pages are not told to reload.
    if (r.ok()) hub->Publish("controls", "changed");
  };

  server->Route(M::Get, "/api/design", [server, host, designer, pages](const Request&, Response& res) {
    Json j;
    // All the fields are gathered in one call on the user-interface thread, so the selection, the
    // undo depths and the unsaved flag describe the same moment. A missing tag prefix is sent as
    // null, which keeps it distinct from a text.
    if (!server->OnUi(res, [&] {
          Designer& d = *designer;
          j = Json{{"window", {host->width(), host->height()}},
                   {"selection", d.selection()},
                   {"undo", d.undo_depth()},
                   {"redo", d.redo_depth()},
                   {"unsaved", d.Unsaved()},
                   {"paste", d.can_paste()},
                   {"preview", d.previewing()},
                   {"tagprefix", host->tag_prefix() ? Json(*host->tag_prefix()) : Json(nullptr)},
                   {"classes", Classes()},
                   {"names", ByClass(&Designer::ShortName)},
                   {"first", ByClass(&Designer::FirstProperty)},
                   {"sizes", Sizes()},
                   {"pages", pages},
                   {"frame", true}};
        }))
      return;
    res.status = 200;
    res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  });

  server->Route(M::Post, "/api/select", [designer, run](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    std::vector<std::string> names;
    // An empty list passes: selecting no control is how the page clears the selection.
    if (!Names(*body, "names", &names))
      return Server::Error(res, 400, "the body needs \"names\": a list of control names", E_INVALIDARG);
    run(res, [&] { return designer->Select(names); });
  });

  server->Route(M::Put, R"(/api/controls/([^/]+)/rect)", [designer, run](const Request& req, Response& res) {
    // The route's pattern matches one path segment, so the name can hold no slash. Whether such a
    // control exists is decided by the designer on the user-interface thread, where the answer
    // cannot go stale before the move.
    const std::string name = req.matches[1].str();
    const auto body = Body(req, res);
    if (!body) return;
    RECT r{};
    if (!Rect(*body, &r))
      return Server::Error(res, 400, "the body needs \"rect\": [l, t, r, b], whole numbers", E_INVALIDARG);
    run(res, [&] { return designer->SetRect(name, r); });
  });

  // A new control: without a rectangle at its class's size in a free
  // place, without a name under a free one of its class; it becomes the
  // selection. Answers {"name", "rect"}.
  server->Route(M::Post, "/api/controls", [server, hub, host, designer](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    RECT r{};
    auto name = body->find("name"), progid = body->find("progid");
    const bool has_rect = body->contains("rect");
    // A "rect" that is present but malformed is an error; only an absent one asks for a free
    // place. The progid is checked just for being a text here, and Add judges whether the class
    // may be used.
    if ((name != body->end() && !name->is_string()) || progid == body->end() || !progid->is_string() ||
        (has_rect && !Rect(*body, &r)))
      return Server::Error(res, 400, "the body needs \"progid\", and may give \"name\" and \"rect\": [l, t, r, b]",
                           E_INVALIDARG);
    std::string n = name == body->end() ? std::string() : name->get<std::string>();
    const std::u16string p = ToUtf16(progid->get<std::string>());
    DesignResult result;
    if (!server->OnUi(res, [&] {
          // Choosing the name, choosing the place and adding share one call on the user-interface
          // thread, so no other request can take either in between. With readout1 and readout3 in
          // use, a new readout is named readout2. An empty "name" in the body counts as none
          // given. Both n and r are the handler's own variables, so the answer below reports what
          // was chosen here.
          if (n.empty()) n = designer->FreeName(Designer::ShortName(p).empty() ? "control" : Designer::ShortName(p));
          if (!has_rect) r = designer->FreePlace(Designer::DefaultSize(p));
          result = designer->Add(n, p, r);
          if (result.ok()) {
            designer->Select({n});
            host->PrintLine("design added " + n);
          }
        }))
      return;
    // This handler does not use run because a success must answer with the chosen name and
    // rectangle, so it repeats run's order itself: refusal first, then the announcement, then the
    // body.
    if (!result.ok()) return Answer(res, result);
    hub->Publish("controls", "changed");
    SendJson(res, 201, Json{{"name", n}, {"rect", {r.left, r.top, r.right, r.bottom}}});
  });

  // Several rectangles as one step: {"rects": {NAME: [l, t, r, b], ...}}.
  server->Route(M::Put, "/api/rects", [designer, run](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    auto it = body->find("rects");
    std::vector<std::pair<std::string, RECT>> rects;
    // An empty object is refused, so a request that moves nothing does not reach the undo history.
    bool ok = it != body->end() && it->is_object() && !it->empty();
    if (ok)
      for (const auto& [n, v] : it->items()) {
        RECT r{};
        // Rect looks under the key "rect", so each value is wrapped in a small object to reuse its
        // checks. One bad rectangle spoils the whole request: the loop runs on, but SetRects is
        // not called. Keys of a JSON object are unique, so no control is listed twice.
        if (!Rect(Json{{"rect", v}}, &r)) ok = false;
        rects.emplace_back(n, r);
      }
    if (!ok)
      return Server::Error(res, 400, "the body needs \"rects\": {NAME: [l, t, r, b], ...}", E_INVALIDARG);
    run(res, [&] { return designer->SetRects(rects); });
  });

  server->Route(M::Post, "/api/delete", [designer, run](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    std::vector<std::string> names;
    // Unlike a selection, a removal must name at least one control.
    if (!Names(*body, "names", &names) || names.empty())
      return Server::Error(res, 400, "the body needs \"names\": the controls to remove", E_INVALIDARG);
    run(res, [&] { return designer->Remove(names); });
  });

  server->Route(M::Put, R"(/api/controls/([^/]+)/name)", [designer, run](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    const auto body = Body(req, res);
    if (!body) return;
    auto to = body->find("name");
    if (to == body->end() || !to->is_string())
      return Server::Error(res, 400, "the body needs \"name\": the new name", E_INVALIDARG);
    // Any text is passed on; the designer refuses a name that is taken or not allowed, and its
    // status becomes the answer.
    const std::string n = to->get<std::string>();
    run(res, [&] { return designer->Rename(name, n); });
  });

  // The stacking order: {"index": N} (0 at the bottom) or {"move":
  // "forward"|"back"|"front"|"bottom"}.
  server->Route(M::Put, R"(/api/controls/([^/]+)/order)", [host, designer, run](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    const auto body = Body(req, res);
    if (!body) return;
    auto index = body->find("index"), move = body->find("move");
    const std::string m = move != body->end() && move->is_string() ? move->get<std::string>() : "";
    // Only a whole number written without sign or fraction counts as an index: 2 does, while -1
    // and 2.0 do not and then need a valid "move". If both are given, a known move wins, since the
    // chain below overwrites the index.
    const bool by_index = index != body->end() && index->is_number_unsigned();
    if (!by_index && m != "forward" && m != "back" && m != "front" && m != "bottom")
      return Server::Error(res, 400, "the body needs \"index\" (0 at the bottom) or \"move\": forward, back, front or bottom",
                           E_INVALIDARG);
    // The cap is applied in 64 bits, before the value becomes a size_t, so a huge index cannot
    // wrap round to a small one.
    const std::size_t wanted = by_index ? std::min<std::uint64_t>(index->get<std::uint64_t>(), 100000) : 0;
    run(res, [&] {
      // The control's present position is looked up in the same call that restacks it. Done
      // earlier, another request could shift the list and make "forward" or "back" count from the
      // wrong place.
      const auto& list = host->controls();
      std::size_t at = 0;
      while (at < list.size() && list[at]->name != name) ++at;
      if (at == list.size()) return designer->Restack(name, 0);  // its 404
      std::size_t to = wanted;
      // With four controls and this one at 1, forward gives 2, back 0, front 3 and bottom 0. Back
      // needs the test for 0 because the index is unsigned and 0 - 1 would wrap to a huge value.
      // For an index request m matches none of these and to stays as wanted.
      if (m == "forward") to = at + 1;
      else if (m == "back") to = at == 0 ? 0 : at - 1;
      else if (m == "front") to = list.size() - 1;
      else if (m == "bottom") to = 0;
      return designer->Restack(name, to);
    });
  });

  server->Route(M::Get, R"(/api/controls/([^/]+)/bindings)", [server, host](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    Json list = Json::array();
    bool found = false;
    if (!server->OnUi(res, [&] {
          // found tells an unknown control, answered with 404 below, from one without bindings,
          // which gets an empty list with 200. The host keeps the bindings of all controls in one
          // list, hence the filter by name.
          if (!(found = host->FindControl(name) != nullptr)) return;
          for (const Binding& b : host->bindings())
            if (b.control == name) list.push_back(Json{{"property", ToUtf8(b.prop)}, {"topic", b.topic}});
        }))
      return;
    if (!found) return Server::Error(res, 404, "there is no control \"" + name + "\"", E_INVALIDARG);
    SendJson(res, 200, Json{{"bindings", list}});
  });

  // {"bindings": [{"property", "topic"}, ...]}: all of the control's, as one step.
  server->Route(M::Put, R"(/api/controls/([^/]+)/bindings)", [designer, run](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    const auto body = Body(req, res);
    if (!body) return;
    auto it = body->find("bindings");
    bool ok = it != body->end() && it->is_array();
    std::vector<Binding> list;
    if (ok)
      for (const Json& b : *it) {
        // An element that is not an object gets end iterators, and the test below checks is_object
        // and both iterators before it reads through them.
        auto p = b.is_object() ? b.find("property") : b.end(), t = b.is_object() ? b.find("topic") : b.end();
        if (!b.is_object() || p == b.end() || t == b.end() || !p->is_string() || !t->is_string()) {
          ok = false;
          break;
        }
        // The control's name comes from the path, not from the body, so a request can only bind
        // the control it addresses. An empty array is valid and leaves the control with no
        // bindings.
        list.push_back(Binding{name, ToUtf16(p->get<std::string>()), t->get<std::string>()});
      }
    if (!ok)
      return Server::Error(res, 400, "the body needs \"bindings\": [{\"property\", \"topic\"}, ...]", E_INVALIDARG);
    run(res, [&] { return designer->SetBindings(name, list); });
  });

  // {"prefix": P} or {"prefix": null}: the prefix of the topics commands publish to.
  server->Route(M::Put, "/api/tagprefix", [designer, run](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    auto it = body->find("prefix");
    // The key itself must be there: null is a request for no prefix, while a body without "prefix"
    // is an error and does not clear it by accident.
    if (it == body->end() || !(it->is_string() || it->is_null()))
      return Server::Error(res, 400, "the body needs \"prefix\": a text, or null for none", E_INVALIDARG);
    std::optional<std::string> prefix;
    if (it->is_string()) prefix = it->get<std::string>();
    run(res, [&] { return designer->SetTagPrefix(prefix); });
  });

  // {"size": [W, H]}: the window's size, as one step.
  server->Route(M::Put, "/api/window", [designer, run](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    auto it = body->find("size");
    if (it == body->end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() ||
        !(*it)[1].is_number_integer())
      return Server::Error(res, 400, "the body needs \"size\": [W, H], whole numbers", E_INVALIDARG);
    // Clamping makes the cast to int well defined yet keeps a bad size bad: 5000000000 becomes
    // 100000 and -70000 becomes -1, both outside the 1 to 4096 that SetWindowSize accepts, so the
    // caller still gets its 422.
    const auto clamp = [](const Json& n) { return int(std::clamp<std::int64_t>(n.get<std::int64_t>(), -1, 100000)); };
    const int w = clamp((*it)[0]), h = clamp((*it)[1]);
    run(res, [&] { return designer->SetWindowSize(w, h); });
  });

  // {"on": true|false}: the preview's made-up values, ticking on the
  // user-interface thread while it is on.
  server->Route(M::Put, "/api/preview", [designer, loop, run](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    auto it = body->find("on");
    if (it == body->end() || !it->is_boolean())
      return Server::Error(res, 400, "the body needs \"on\": true or false", E_INVALIDARG);
    const bool on = it->get<bool>();
    // The ticker is switched in the same call as the preview, so the two cannot disagree between
    // requests. When ending the preview is refused, the ticker is left alone and the preview goes
    // on running. The choice follows previewing(), the state the designer is really in, and not
    // the flag that was asked for.
    run(res, [&] {
      DesignResult r = designer->SetPreview(on);
      if (r.ok()) {
        if (designer->previewing())
          loop->SetTicker(std::chrono::milliseconds(Designer::kPreviewTickMs), [designer] { designer->PreviewTick(); });
        else
          loop->SetTicker({}, {});
      }
      return r;
    });
  });

  server->Route(M::Post, "/api/copy", [server, designer](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    std::vector<std::string> names;
    if (!Names(*body, "names", &names))
      return Server::Error(res, 400, "the body needs \"names\": the controls to copy", E_INVALIDARG);
    DesignResult r;
    // Copying leaves the screen as it is, so this skips run and its announcement to the pages.
    if (!server->OnUi(res, [&] { r = designer->Copy(names); })) return;
    Answer(res, r);
  });

  // Pastes what was copied ("duplicate": copies {"names"} first, leaving
  // the designer's clipboard as it was); answers {"names"}, the new ones,
  // which become the selection.
  auto paste = [server, hub, designer](const Request& req, Response& res, bool duplicate) {
    std::vector<std::string> names;
    // A plain paste does not look at the request body at all; only duplicating needs names from
    // it.
    if (duplicate) {
      const auto body = Body(req, res);
      if (!body) return;
      if (!Names(*body, "names", &names))
        return Server::Error(res, 400, "the body needs \"names\": the controls to duplicate", E_INVALIDARG);
    }
    DesignResult r;
    std::vector<std::string> made;
    if (!server->OnUi(res, [&] {
          Designer& d = *designer;
          if (duplicate) {
            r = d.Duplicate(names, &made);
          } else {
            r = d.Paste(&made);
          }
          // The new controls are selected before any other request can get in. made is filled on
          // the user-interface thread and read here once OnUi has returned.
          if (r.ok()) d.Select(made);
        }))
      return;
    if (!r.ok()) return Answer(res, r);
    hub->Publish("controls", "changed");
    SendJson(res, 201, Json{{"names", made}});
  };
  server->Route(M::Post, "/api/paste", [paste](const Request& req, Response& res) { paste(req, res, false); });
  server->Route(M::Post, "/api/duplicate", [paste](const Request& req, Response& res) { paste(req, res, true); });

  // The browser's clipboard and the focused edit box of the property
  // frame: {"action": "copy"|"cut"} answers {"text"} (null when nothing
  // was copied); {"action": "paste", "text"} pastes text there.
  server->Route(M::Post, "/api/clipboard", [server, host](const Request& req, Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    auto a = body->find("action"), t = body->find("text");
    const std::string action = a != body->end() && a->is_string() ? a->get<std::string>() : "";
    if ((action != "copy" && action != "cut" && action != "paste") ||
        (action == "paste" && (t == body->end() || !t->is_string())))
      return Server::Error(res, 400, "the body needs \"action\": copy, cut or paste (with \"text\")", E_INVALIDARG);
    // The text is read only for a paste, the one action for which the check above has proved that
    // t points at a string.
    const std::u16string text = action == "paste" ? ToUtf16(t->get<std::string>()) : std::u16string();
    bool focused = false;
    Json copied = nullptr;
    if (!server->OnUi(res, [&] {
          CPropertyFrame* f = host->PropertyFrame();
          HWND focus = GetFocus();
          bool inside = false;
          // Walks from the focused window up through its parents, looking for the frame's window,
          // so an edit box nested at any depth inside the frame counts. Without a frame, or with
          // no focus, the loop does not run and the request ends in 409.
          for (HWND w = focus; f && w; w = GetParent(w)) inside = inside || w == f->GetSafeHwnd();
          if (!(focused = inside)) return;
          if (action == "paste") {
            // The text goes by way of the window system's clipboard, which is separate from the
            // designer's own clipboard of controls. It must be set first, because WM_PASTE makes
            // the edit box read it at once.
            SetClipboardTextW(text);
            SendMessage(focus, WM_PASTE, 0, 0);
          } else {
            // An edit box with nothing selected puts nothing on the clipboard. Comparing the
            // sequence number detects that, and the answer is then null; without it, older
            // clipboard text would be returned as if it had just been copied.
            const DWORD before = GetClipboardSequenceNumber();
            SendMessage(focus, action == "copy" ? WM_COPY : WM_CUT, 0, 0);
            if (GetClipboardSequenceNumber() != before) copied = ToUtf8(GetClipboardTextW());
          }
        }))
      return;
    if (!focused) return Server::Error(res, 409, "no item of the property frame holds the focus", E_UNEXPECTED);
    SendJson(res, 200, Json{{"text", copied}});
  });

  server->Route(M::Delete, R"(/api/controls/([^/]+))", [designer, run](const Request& req, Response& res) {
    // The pattern takes no further slash, so the longer paths under a control, such as its rect or
    // bindings, do not match this route. Removing by a single name is one step of undo, as with
    // the list in /api/delete.
    const std::string name = req.matches[1].str();
    run(res, [&] { return designer->Remove(name); });
  });

  server->Route(M::Post, "/api/undo", [designer, run](const Request&, Response& res) {
    // With nothing to undo the designer answers 409, and run then announces nothing.
    run(res, [&] { return designer->Undo(); });
  });
  server->Route(M::Post, "/api/redo", [designer, run](const Request&, Response& res) {
    run(res, [&] { return designer->Redo(); });
  });

  // The only write the browser can cause: the file named on the command line.
  server->Route(M::Post, "/api/save", [server, host, designer, file](const Request&, Response& res) {
    DesignResult r;
    // The path is the handler's own copy of file, and nothing from the request is used. The
    // outcome is also printed to the host's log in the same call, so its line stands in order with
    // those of other operations.
    if (!server->OnUi(res, [&] {
          r = designer->Save(file);
          if (r.ok()) host->PrintLine("design saved");
          else host->PrintLine("design save failed: " + r.error);
        }))
      return;
    Answer(res, r);
  });
}

}  // namespace kivhost::serve

// The screen designer's model: selection, placement, add and remove, undo,
// and the screen file.
#include "host/design/design.h"

#include "core/identities.h"

#include <algorithm>

#include "host/script/host.h"
#include "container/persist.h"
#include "container/props.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/fileio.h"
#include "platform/testing/testing.h"

namespace kivhost {
namespace {

// Enough for any session of placing a screen by hand; each removal keeps
// the control's configuration.
constexpr std::size_t kMaxUndo = 200;

DesignResult Failure(int status, std::string error, HRESULT hr = S_OK) {
  return DesignResult{status, std::move(error), hr};
}

DesignResult Unknown(const std::string& name) {
  return Failure(404, "there is no control \"" + name + "\"");
}

// A word of the screen file: bare when `run` reads it back unchanged.
std::string Word(std::u16string_view w) {
  const bool bare = !w.empty() && std::all_of(w.begin(), w.end(), [](char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == '{' || c == '}';
  });
  return bare && w[0] != '"' ? ToUtf8(w) : QuoteString(w);
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
         " " + std::to_string(r.bottom);
}

// Selected, for the controls that have it (the command control has none).
bool ReadSelected(Control& c, std::int16_t* value) {
  Variant v, as_i2;
  if (FAILED(c.holder.Get(u"Selected", &v.v)) || FAILED(VariantChangeType(&as_i2.v, &v.v, 0, VT_I2)))
    return false;
  *value = as_i2.v.iVal;
  return true;
}

void WriteSelected(Control& c, std::int16_t value) {
  Variant v;
  v.v.vt = VT_I2;
  v.v.iVal = value;
  c.holder.Put(u"Selected", &v.v);
}

// The control's configuration as a property bag.
HRESULT SaveBag(Control& c, ComPtr<PropertyBagFile>* bag) {
  std::string bytes, error;
  KIV_RETURN_IF_FAILED(c.holder.Save(SaveFormat::Bag, &bytes));
  *bag = PropertyBagFile::Create();
  return (*bag)->Parse(bytes, &error) ? S_OK : HRESULT_ERROR_INVALID_DATA;
}

}  // namespace

namespace {

// The five control classes, in the order the page offers them.
struct DesignClass {
  const char16_t* progid;
  const char* short_name;
};
constexpr DesignClass kDesignClasses[] = {
    {kiv::kProgIdReadout, "readout"},     {kiv::kProgIdBarGraph, "bargraph"},
    {kiv::kProgIdIndicator, "indicator"}, {kiv::kProgIdTrend, "trend"},
    {kiv::kProgIdCommand, "command"},
};

// "A, B, C" of the classes' ProgIDs.
std::string ClassList() {
  std::string list;
  for (const DesignClass& c : kDesignClasses) list += (list.empty() ? "" : ", ") + ToUtf8(c.progid);
  return list;
}

}  // namespace

const std::vector<std::u16string>& Designer::Classes() {
  static const std::vector<std::u16string> classes = [] {
    std::vector<std::u16string> v;
    for (const DesignClass& c : kDesignClasses) v.push_back(c.progid);
    return v;
  }();
  return classes;
}

std::string Designer::ShortName(const std::u16string& progid) {
  for (const DesignClass& c : kDesignClasses)
    if (progid == c.progid) return c.short_name;
  return std::string();
}

bool Designer::IsDesignName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "none") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
  });
}

Designer::Stored* Designer::FindStored(const std::string& name) {
  for (Stored& s : stored_)
    if (s.name == name) return &s;
  return nullptr;
}

// ---- selection -------------------------------------------------------------------------------
DesignResult Designer::Select(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (!host_.FindControl(n)) return Unknown(n);
  std::vector<std::string> chosen;
  for (const std::string& n : names)
    if (std::find(chosen.begin(), chosen.end(), n) == chosen.end()) chosen.push_back(n);
  for (const auto& c : host_.controls()) {
    std::int16_t now = 0;
    if (!ReadSelected(*c, &now)) continue;
    if (!FindStored(c->name)) stored_.push_back({c->name, now});
    const bool on = std::find(chosen.begin(), chosen.end(), c->name) != chosen.end();
    // Only a change is written: each write redraws the control.
    if ((now != 0) != on) WriteSelected(*c, on ? 1 : 0);
  }
  selection_ = std::move(chosen);
  return {};
}

// ---- placement --------------------------------------------------------------------------------
DesignResult Designer::CheckRect(const RECT& r) const {
  if (r.right <= r.left || r.bottom <= r.top)
    return Failure(422, "the rectangle " + RectText(r) + " is empty or inverted");
  if (r.left < 0 || r.top < 0 || r.right > host_.width() || r.bottom > host_.height())
    return Failure(422, "the rectangle " + RectText(r) + " lies outside the " +
                            std::to_string(host_.width()) + " x " +
                            std::to_string(host_.height()) + " window");
  return {};
}

DesignResult Designer::SetRect(const std::string& name, const RECT& rect) {
  Control* c = host_.FindControl(name);
  if (!c) return Unknown(name);
  if (DesignResult r = CheckRect(rect); !r.ok()) return r;
  const RECT before = c->rect;
  if (DesignResult r = Place(name, rect); !r.ok()) return r;
  Remember({Change::Kind::Placed, name, before, {}, {}, false, 0});
  return {};
}

DesignResult Designer::Place(const std::string& name, const RECT& r) {
  Control* c = host_.FindControl(name);
  if (!c) return Unknown(name);
  MoveWindow(c->holder.hwnd(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  // The extent is what the control saves as its size; it follows the site.
  SIZEL size{r.right - r.left, r.bottom - r.top};
  c->holder.ole()->SetExtent(DVASPECT_CONTENT, &size);
  c->rect = r;
  Recompose();
  return {};
}

// A change of placement uncovers parts of the window that no control paints
// and may leave one control over another: the whole screen is painted
// again, from the window's black, in creation order, as `run` paints it.
void Designer::Recompose() {
  // Drawing still batched for the surface lands first, not over the clear.
  GdiFlush();
  if (PixelBuffer* fb = GetWindowSurface(host_.Window()))
    std::fill(fb->pixels.begin(), fb->pixels.end(), 0u);
  for (const auto& c : host_.controls()) {
    // The host's own repaint is not one of the control's redraw requests.
    c->carried_redraws += TakeInvalidateCount(c->holder.hwnd());
    InvalidateRect(c->holder.hwnd(), nullptr, TRUE);
    TakeInvalidateCount(c->holder.hwnd());
  }
}

void Designer::Remember(Change change) {
  if (undo_.size() == kMaxUndo) undo_.erase(undo_.begin());
  undo_.push_back(std::move(change));
}

// ---- add and remove -----------------------------------------------------------------------------
DesignResult Designer::Add(const std::string& name, const std::u16string& progid, const RECT& rect) {
  if (!IsDesignName(name))
    return Failure(422, "\"" + name + "\" cannot name a control: use 1 to 64 letters, digits, _ or -");
  if (host_.FindControl(name)) return Failure(409, "there is already a control \"" + name + "\"");
  const auto& classes = Classes();
  if (std::find(classes.begin(), classes.end(), progid) == classes.end())
    return Failure(422, "\"" + ToUtf8(progid) + "\" is not one of the five control classes (" +
                            ClassList() + ")");
  if (DesignResult r = CheckRect(rect); !r.ok()) return r;
  const HRESULT hr = host_.CreateControl(name, progid, rect);
  if (FAILED(hr)) return Failure(422, name + " create failed " + Hr(hr), hr);
  // A new control is not selected; the screen keeps its Selected of 0.
  if (Control* c = host_.FindControl(name); c && !FindStored(name)) {
    std::int16_t now = 0;
    if (ReadSelected(*c, &now)) stored_.push_back({name, now});
  }
  Remember({Change::Kind::Added, name, rect, {}, {}, false, 0});
  return DesignResult{201, {}, S_OK};
}

// Whether the open property frame edits c: its pages would go on applying
// to a control no longer on the screen.
bool Designer::InFrame(const Control& c) {
  CPropertyFrame* f = host_.PropertyFrame();
  if (!f) return false;
  for (const ComPtr<IUnknown>& o : f->GetObjects())
    if (o.get() == c.holder.unknown()) return true;
  return false;
}

DesignResult Designer::Remove(const std::string& name) {
  Control* c = host_.FindControl(name);
  if (!c) return Unknown(name);
  if (InFrame(*c)) return Failure(409, "the property frame edits \"" + name + "\": OK or Cancel closes it first");
  ComPtr<PropertyBagFile> bag;
  const HRESULT hr = SaveBag(*c, &bag);
  // Without its configuration the removal could not be undone.
  if (FAILED(hr)) return Failure(422, name + " save failed " + Hr(hr), hr);
  Change change{Change::Kind::Removed, name, c->rect, c->class_name, bag->Serialize(), false, 0};
  // Its bindings go with it (release drops them) and come back with it.
  for (const Binding& b : host_.bindings())
    if (b.control == name) change.bindings.push_back(b);
  if (const Stored* s = FindStored(name)) {
    change.had_stored = true;
    change.stored = s->selected;
  }
  std::erase_if(stored_, [&](const Stored& s) { return s.name == name; });
  std::erase(selection_, name);
  host_.ReleaseControl(name);
  Recompose();
  Remember(std::move(change));
  return {};
}

// ---- undo -------------------------------------------------------------------------------------
DesignResult Designer::Undo() {
  if (undo_.empty()) return Failure(422, "there is nothing to undo");
  Change change = std::move(undo_.back());
  undo_.pop_back();
  switch (change.kind) {
    case Change::Kind::Placed:
      return Place(change.name, change.rect);
    case Change::Kind::Added:
      if (Control* c = host_.FindControl(change.name); c && InFrame(*c)) {
        undo_.push_back(std::move(change));
        return Failure(409, "the property frame edits \"" + undo_.back().name + "\": OK or Cancel closes it first");
      }
      std::erase_if(stored_, [&](const Stored& s) { return s.name == change.name; });
      std::erase(selection_, change.name);
      host_.ReleaseControl(change.name);
      Recompose();
      return {};
    case Change::Kind::Removed: {
      if (host_.FindControl(change.name)) {
        undo_.push_back(std::move(change));
        return Failure(409, "there is a control \"" + undo_.back().name + "\" again");
      }
      HRESULT hr = host_.CreateControl(change.name, change.class_name, change.rect);
      Control* c = host_.FindControl(change.name);
      if (SUCCEEDED(hr) && c) hr = c->holder.Load(change.bag);
      if (FAILED(hr)) {
        host_.ReleaseControl(change.name);
        undo_.push_back(std::move(change));
        return Failure(422, "the control cannot be made again: " + Hr(hr), hr);
      }
      for (const Binding& b : change.bindings) {
        try {
          host_.Execute({u"bind", ToUtf16(b.control), b.prop, ToUtf16(b.topic)});
        } catch (const ScriptFault&) {
          // A binding of a property the control no longer has stays gone.
        }
      }
      // It comes back unselected, on top of the others.
      if (change.had_stored) {
        stored_.push_back({change.name, change.stored});
        WriteSelected(*c, 0);
      }
      Recompose();
      return {};
    }
  }
  return {};
}

// ---- the screen file ----------------------------------------------------------------------------
DesignResult Designer::ScreenText(std::string* text) {
  std::string out =
      "# A KivControl screen: `kivhost run FILE` or `kivhost serve FILE` shows it,\n"
      "# `kivhost serve FILE --design FILE` designs it again.\n";
  out += "window " + std::to_string(host_.width()) + " " + std::to_string(host_.height()) + "\n";
  // The screen's wiring to the broker is part of the screen.
  if (const auto& prefix = host_.tag_prefix()) out += "tagprefix " + QuoteString(ToUtf16(*prefix)) + "\n";
  // So are the roles its commands need: a save never opens a command to
  // a lesser role.
  for (const CommandRole& r : host_.command_roles()) {
    out += "role " + r.role;
    for (const std::string& pattern : r.patterns) out += " " + Word(ToUtf16(pattern));
    out += "\n";
  }
  for (const auto& c : host_.controls()) {
    ComPtr<PropertyBagFile> bag;
    const HRESULT hr = SaveBag(*c, &bag);
    if (FAILED(hr)) return Failure(500, c->name + " save failed " + Hr(hr), hr);
    if (const Stored* s = FindStored(c->name)) {
      Variant v;
      v.v.vt = VT_I2;
      v.v.iVal = s->selected;
      bag->Write(u"Selected", &v.v);
    }
    const std::u16string name = ToUtf16(c->name);
    out += "\ncreate " + Word(name) + " " + Word(c->class_name) + " " + RectText(c->rect) + "\n";
    out += "configure " + Word(name) + "\n";
    for (const auto& [entry, value] : bag->entries())
      out += "  " + BagEscape(entry) + "=" + BagEscape(value) + "\n";
    out += "end\n";
    for (const Binding& b : host_.bindings())
      if (b.control == c->name)
        out += "bind " + Word(name) + " " + Word(b.prop) + " " + QuoteString(ToUtf16(b.topic)) + "\n";
  }
  *text = std::move(out);
  return {};
}

DesignResult Designer::Save(const std::string& path) {
  std::string text;
  if (DesignResult r = ScreenText(&text); !r.ok()) return r;
  // The platform's write: atomic, through a symbolic link to its target,
  // never over a device, FIFO or socket.
  std::string why;
  if (WriteFileAtomically(path, text, &why) != FileStatus::Ok)
    return Failure(500, "cannot write " + path + ": " + why);
  return {};
}

}  // namespace kivhost

namespace kivhost {

// ---- the `design` script commands ----------------------------------------------------------------
void Host::CmdDesign(const Words& w) {
  const std::string verb = w.size() > 1 ? ToUtf8(w[1]) : std::string();
  auto usage = [](const char* u) { Fault(std::string("usage: ") + u); };
  auto rect_at = [&](std::size_t at) {
    return RECT{LONG(Integer(w[at], -100000, 100000, "L")), LONG(Integer(w[at + 1], -100000, 100000, "T")),
                LONG(Integer(w[at + 2], -100000, 100000, "R")), LONG(Integer(w[at + 3], -100000, 100000, "B"))};
  };
  Designer& d = designer();
  DesignResult result;
  if (verb == "select") {
    std::vector<std::string> names;
    for (std::size_t i = 2; i < w.size(); ++i) names.push_back(ToUtf8(w[i]));
    result = d.Select(names);
  } else if (verb == "selection") {
    if (w.size() != 2) usage("design selection");
    std::string line = "design selection";
    for (const std::string& n : d.selection()) line += " " + n;
    return Print(line);
  } else if (verb == "rect") {
    if (w.size() != 7) usage("design rect NAME L T R B");
    result = d.SetRect(ToUtf8(w[2]), rect_at(3));
  } else if (verb == "add") {
    if (w.size() != 8) usage("design add NAME PROGID L T R B");
    result = d.Add(ToUtf8(w[2]), w[3], rect_at(4));
  } else if (verb == "delete") {
    if (w.size() != 3) usage("design delete NAME");
    result = d.Remove(ToUtf8(w[2]));
  } else if (verb == "undo") {
    if (w.size() != 2) usage("design undo");
    result = d.Undo();
  } else if (verb == "save") {
    if (w.size() != 3) usage("design save FILE");
    result = d.Save(ToUtf8(w[2]));
  } else {
    usage("design select|selection|rect|add|delete|undo|save ...");
  }
  // An unknown control and a file that cannot be written are faults of the
  // script, as everywhere in it; the rest is a result.
  if (result.status == 404 || result.status == 500) Fault(result.error);
  if (!result.ok()) Print("design " + verb + " failed: " + result.error);
}

}  // namespace kivhost

// The screen designer's model: selection, placement, add and remove, undo,
// and the screen file.
#include "host/design/design.h"

#include "core/identities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return lower(x) == lower(y);
         });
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

// The five control classes, in the order the page offers them, with the
// property each is mostly set up by (where the page's list starts).
struct DesignClass {
  const char16_t* progid;
  const char* short_name;
  const char* first_property;
};
constexpr DesignClass kDesignClasses[] = {
    {kiv::kProgIdReadout, "readout", "Value1"},
    {kiv::kProgIdBarGraph, "bargraph", "Value1"},
    {kiv::kProgIdIndicator, "indicator", "Indicator1Activated"},
    {kiv::kProgIdTrend, "trend", "Pen1Name"},
    {kiv::kProgIdCommand, "command", "ControlType"},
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

std::string Designer::FirstProperty(const std::u16string& progid) {
  for (const DesignClass& c : kDesignClasses)
    if (progid == c.progid) return c.first_property;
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
  return SetRects({{name, rect}});
}

DesignResult Designer::SetRects(const std::vector<std::pair<std::string, RECT>>& rects) {
  for (const auto& [name, rect] : rects) {
    if (!host_.FindControl(name)) return Unknown(name);
    if (DesignResult r = CheckRect(rect); !r.ok()) return r;
  }
  Step step;
  for (const auto& [name, rect] : rects) {
    Change inverse;
    if (DesignResult r = Apply(Change{Change::Kind::Place, name, rect}, &inverse); !r.ok()) return r;
    step.push_back(std::move(inverse));
  }
  Record(std::move(step));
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
// again, from the window's black, in stacking order, as `run` paints it.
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

void Designer::Record(Step undo) {
  if (undo.empty()) return;
  // Undone in the opposite order to how it was done.
  std::reverse(undo.begin(), undo.end());
  if (undo_.size() == kMaxUndo) undo_.erase(undo_.begin());
  undo_.push_back(std::move(undo));
  redo_.clear();
}

// ---- the changes and their inverses --------------------------------------------------------------
DesignResult Designer::Apply(const Change& change, Change* inverse) {
  switch (change.kind) {
    case Change::Kind::Place: {
      Control* c = host_.FindControl(change.name);
      if (!c) return Unknown(change.name);
      *inverse = Change{Change::Kind::Place, change.name, c->rect};
      return Place(change.name, change.rect);
    }
    case Change::Kind::Create: {
      if (DesignResult r = Create(change.snapshot); !r.ok()) return r;
      *inverse = Change{Change::Kind::Remove, change.snapshot.name};
      return {};
    }
    case Change::Kind::Remove: {
      Control* c = host_.FindControl(change.name);
      if (!c) return Unknown(change.name);
      Change undo{Change::Kind::Create, change.name};
      if (DesignResult r = TakeSnapshot(*c, &undo.snapshot); !r.ok()) return r;
      if (DesignResult r = ReleaseForDesign(change.name); !r.ok()) return r;
      *inverse = std::move(undo);
      return {};
    }
    case Change::Kind::Bindings: {
      if (!host_.FindControl(change.name)) return Unknown(change.name);
      Change undo{Change::Kind::Bindings, change.name};
      for (const Binding& b : host_.bindings())
        if (b.control == change.name) undo.bindings.push_back(b);
      if (DesignResult r = ReplaceBindings(change.name, change.bindings); !r.ok()) return r;
      *inverse = std::move(undo);
      return {};
    }
    case Change::Kind::Restack: {
      const auto& list = host_.controls();
      std::size_t at = 0;
      while (at < list.size() && list[at]->name != change.name) ++at;
      if (at == list.size()) return Unknown(change.name);
      Change undo{Change::Kind::Restack, change.name};
      undo.index = at;
      host_.MoveControl(change.name, change.index);
      Recompose();
      *inverse = std::move(undo);
      return {};
    }
    case Change::Kind::Window: {
      Change undo{Change::Kind::Window};
      undo.size = SIZE{host_.width(), host_.height()};
      if (DesignResult r = CheckWindowSize(change.size); !r.ok()) return r;
      if (!host_.ResizeWindow(int(change.size.cx), int(change.size.cy)))
        return Failure(422, "the window cannot be made " + std::to_string(change.size.cx) + " x " +
                                std::to_string(change.size.cy));
      Recompose();
      *inverse = std::move(undo);
      return {};
    }
    case Change::Kind::TagPrefix: {
      Change undo{Change::Kind::TagPrefix};
      undo.prefix = host_.tag_prefix();
      try {
        host_.SetTagPrefix(change.prefix);
      } catch (const ScriptFault& f) {
        return Failure(422, f.what);
      }
      *inverse = std::move(undo);
      return {};
    }
  }
  return Failure(422, "an unknown change");
}

// Applies the changes in order; the inverse undoes those that applied.
DesignResult Designer::ApplyStep(Step step, Step* inverse) {
  inverse->clear();
  for (const Change& c : step) {
    Change undo;
    DesignResult r = Apply(c, &undo);
    if (!r.ok()) {
      std::reverse(inverse->begin(), inverse->end());
      return r;
    }
    inverse->push_back(std::move(undo));
  }
  std::reverse(inverse->begin(), inverse->end());
  return {};
}

DesignResult Designer::TakeSnapshot(Control& c, Snapshot* s) {
  ComPtr<PropertyBagFile> bag;
  const HRESULT hr = SaveBag(c, &bag);
  // Without its configuration the control could not be made again.
  if (FAILED(hr)) return Failure(422, c.name + " save failed " + Hr(hr), hr);
  s->name = c.name;
  s->class_name = c.class_name;
  s->rect = c.rect;
  s->bag = bag->Serialize();
  s->settings = LiveSettings(c);
  s->bindings.clear();
  for (const Binding& b : host_.bindings())
    if (b.control == c.name) s->bindings.push_back(b);
  s->had_stored = false;
  if (const Stored* st = FindStored(c.name)) {
    s->had_stored = true;
    s->stored = st->selected;
  }
  const auto& list = host_.controls();
  s->index = 0;
  while (s->index < list.size() && list[s->index].get() != &c) ++s->index;
  return {};
}

DesignResult Designer::ReleaseForDesign(const std::string& name) {
  Control* c = host_.FindControl(name);
  if (!c) return Unknown(name);
  if (InFrame(*c)) return Failure(409, "the property frame edits \"" + name + "\": OK or Cancel closes it first");
  std::erase_if(stored_, [&](const Stored& s) { return s.name == name; });
  std::erase(selection_, name);
  preview_kept_.erase(name);
  host_.ReleaseControl(name);
  Recompose();
  return {};
}

DesignResult Designer::Create(const Snapshot& s) {
  if (host_.FindControl(s.name)) return Failure(409, "there is already a control \"" + s.name + "\"");
  if (DesignResult r = CheckRect(s.rect); !r.ok()) return r;
  // A control made now starts from what it was given, not from made-up values.
  preview_kept_.erase(s.name);
  HRESULT hr = host_.CreateControl(s.name, s.class_name, s.rect);
  Control* c = host_.FindControl(s.name);
  if (SUCCEEDED(hr) && c && !s.bag.empty()) hr = c->holder.Load(s.bag);
  if (FAILED(hr) || !c) {
    host_.ReleaseControl(s.name);
    return Failure(422, s.name + " cannot be made: " + Hr(FAILED(hr) ? hr : E_UNEXPECTED), hr);
  }
  for (const auto& [prop, value] : s.settings) host_.Set(*c, prop, ToUtf16(value));
  try {
    host_.ReplaceBindings(s.name, s.bindings);
  } catch (const ScriptFault&) {
    // A binding of a property the control no longer has stays gone.
  }
  // It comes back unselected; the screen file keeps what it had before.
  std::int16_t now = 0;
  if (ReadSelected(*c, &now)) {
    stored_.push_back({s.name, s.had_stored ? s.stored : now});
    if (now) WriteSelected(*c, 0);
  }
  if (s.index < host_.controls().size()) host_.MoveControl(s.name, s.index);
  Recompose();
  return {};
}

DesignResult Designer::ReplaceBindings(const std::string& name, const std::vector<Binding>& bindings) {
  try {
    host_.ReplaceBindings(name, bindings);
  } catch (const ScriptFault& f) {
    return Failure(422, f.what);
  }
  return {};
}

// ---- add and remove -----------------------------------------------------------------------------
SIZE Designer::DefaultSize(const std::u16string& progid) {
  // Big enough for each class's own picture: the bar graph's scale and
  // strips, the readout's name, value and second value, the indicator's
  // name and label, the trend's plot with its axis.
  if (progid == kiv::kProgIdBarGraph) return SIZE{110, 180};
  if (progid == kiv::kProgIdReadout) return SIZE{140, 110};
  if (progid == kiv::kProgIdIndicator) return SIZE{120, 80};
  if (progid == kiv::kProgIdTrend) return SIZE{260, 150};
  if (progid == kiv::kProgIdCommand) return SIZE{100, 40};
  return SIZE{100, 50};
}

RECT Designer::FreePlace(SIZE size) const {
  const LONG W = host_.width(), H = host_.height();
  const LONG w = std::clamp<LONG>(size.cx, 1, std::max<LONG>(W, 1)), h = std::clamp<LONG>(size.cy, 1, std::max<LONG>(H, 1));
  // Overlapping area with the controls, at each place of a 10-pixel grid;
  // the first place (top to bottom, left to right) with the least wins.
  RECT best{0, 0, w, h};
  long long best_overlap = -1;
  for (LONG y = 0; y + h <= H; y += 10)
    for (LONG x = 0; x + w <= W; x += 10) {
      const RECT r{x, y, x + w, y + h};
      long long overlap = 0;
      for (const auto& c : host_.controls()) {
        RECT out{};
        if (IntersectRect(&out, &r, &c->rect))
          overlap += (long long)(out.right - out.left) * (out.bottom - out.top);
      }
      if (best_overlap < 0 || overlap < best_overlap) {
        best = r;
        best_overlap = overlap;
        if (overlap == 0) return best;
      }
    }
  return best;
}

DesignResult Designer::Add(const std::string& name, const std::u16string& progid, const RECT& rect) {
  if (!IsDesignName(name))
    return Failure(422, "\"" + name + "\" cannot name a control: use 1 to 64 letters, digits, _ or -");
  if (host_.FindControl(name)) return Failure(409, "there is already a control \"" + name + "\"");
  const auto& classes = Classes();
  if (std::find(classes.begin(), classes.end(), progid) == classes.end())
    return Failure(422, "\"" + ToUtf8(progid) + "\" is not one of the five control classes (" +
                            ClassList() + ")");
  if (DesignResult r = CheckRect(rect); !r.ok()) return r;
  Snapshot s;
  s.name = name;
  s.class_name = progid;
  s.rect = rect;
  Change inverse;
  if (DesignResult r = Apply(Change{Change::Kind::Create, name, {}, s}, &inverse); !r.ok()) return r;
  Record({std::move(inverse)});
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

DesignResult Designer::Remove(const std::string& name) { return Remove(std::vector<std::string>{name}); }

DesignResult Designer::Remove(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    Control* c = host_.FindControl(n);
    if (!c) return Unknown(n);
    if (InFrame(*c)) return Failure(409, "the property frame edits \"" + n + "\": OK or Cancel closes it first");
  }
  Step step;
  for (const std::string& n : names) {
    if (!host_.FindControl(n)) continue;  // named twice
    Change inverse;
    DesignResult r = Apply(Change{Change::Kind::Remove, n}, &inverse);
    if (!r.ok()) {
      Record(std::move(step));
      return r;
    }
    step.push_back(std::move(inverse));
  }
  Record(std::move(step));
  return {};
}

DesignResult Designer::Rename(const std::string& name, const std::string& to) {
  Control* c = host_.FindControl(name);
  if (!c) return Unknown(name);
  if (to == name) return {};
  if (!IsDesignName(to))
    return Failure(422, "\"" + to + "\" cannot name a control: use 1 to 64 letters, digits, _ or -");
  if (host_.FindControl(to)) return Failure(409, "there is already a control \"" + to + "\"");
  if (InFrame(*c)) return Failure(409, "the property frame edits \"" + name + "\": OK or Cancel closes it first");
  Snapshot s;
  if (DesignResult r = TakeSnapshot(*c, &s); !r.ok()) return r;
  const bool selected = std::find(selection_.begin(), selection_.end(), name) != selection_.end();
  s.name = to;
  for (Binding& b : s.bindings) b.control = to;
  Step step;
  Change inverse;
  if (DesignResult r = Apply(Change{Change::Kind::Remove, name}, &inverse); !r.ok()) return r;
  step.push_back(std::move(inverse));
  if (DesignResult r = Apply(Change{Change::Kind::Create, to, {}, s}, &inverse); !r.ok()) {
    Step back;
    ApplyStep(std::move(step), &back);
    return r;
  }
  step.push_back(std::move(inverse));
  Record(std::move(step));
  if (selected) {
    std::vector<std::string> names = selection_;
    names.push_back(to);
    Select(names);
  }
  return {};
}

DesignResult Designer::Restack(const std::string& name, std::size_t index) {
  if (!host_.FindControl(name)) return Unknown(name);
  index = std::min(index, host_.controls().size() - 1);
  Change c{Change::Kind::Restack, name};
  c.index = index;
  Change inverse;
  if (DesignResult r = Apply(c, &inverse); !r.ok()) return r;
  if (inverse.index != index) Record({std::move(inverse)});
  return {};
}

DesignResult Designer::SetBindings(const std::string& name, const std::vector<Binding>& bindings) {
  if (!host_.FindControl(name)) return Unknown(name);
  Change c{Change::Kind::Bindings, name};
  c.bindings = bindings;
  for (Binding& b : c.bindings) b.control = name;
  Change inverse;
  if (DesignResult r = Apply(c, &inverse); !r.ok()) return r;
  Record({std::move(inverse)});
  return {};
}

DesignResult Designer::CheckWindowSize(SIZE size) const {
  if (size.cx < 1 || size.cx > 4096 || size.cy < 1 || size.cy > 4096)
    return Failure(422, "a window is 1 to 4096 pixels each way, not " + std::to_string(size.cx) + " x " +
                            std::to_string(size.cy));
  for (const auto& c : host_.controls())
    if (c->rect.right > size.cx || c->rect.bottom > size.cy)
      return Failure(422, c->name + " at " + RectText(c->rect) + " would lie outside a " +
                              std::to_string(size.cx) + " x " + std::to_string(size.cy) +
                              " window: move it first");
  return {};
}

DesignResult Designer::SetWindowSize(int width, int height) {
  if (width == host_.width() && height == host_.height()) return {};
  Change c{Change::Kind::Window};
  c.size = SIZE{width, height};
  Change inverse;
  if (DesignResult r = Apply(c, &inverse); !r.ok()) return r;
  Record({std::move(inverse)});
  return {};
}

DesignResult Designer::SetTagPrefix(const std::optional<std::string>& prefix) {
  Change c{Change::Kind::TagPrefix};
  c.prefix = prefix;
  Change inverse;
  if (DesignResult r = Apply(c, &inverse); !r.ok()) return r;
  Record({std::move(inverse)});
  return {};
}

// ---- copy and paste -------------------------------------------------------------------------------
std::string Designer::FreeName(const std::string& stem_of) const {
  std::string stem = stem_of;
  while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.pop_back();
  if (stem.empty()) stem = "control";
  if (stem.size() > 54) stem.resize(54);
  for (unsigned n = 1;; ++n) {
    const std::string name = stem + std::to_string(n);
    if (!host_.FindControl(name)) return name;
  }
}

DesignResult Designer::Copy(const std::vector<std::string>& names) {
  if (names.empty()) return Failure(422, "there is nothing to copy");
  std::vector<Snapshot> copied;
  for (const std::string& n : names) {
    Control* c = host_.FindControl(n);
    if (!c) return Unknown(n);
    Snapshot s;
    if (DesignResult r = TakeSnapshot(*c, &s); !r.ok()) return r;
    // A copy is a new control: it binds to no topic of the original's.
    s.bindings.clear();
    // (Its Selected in the file is the original's as the screen had it,
    // not the designer's selection its configuration holds now.)
    s.index = SIZE_MAX;
    copied.push_back(std::move(s));
  }
  clipboard_ = std::move(copied);
  pastes_ = 0;
  return {};
}

DesignResult Designer::Paste(std::vector<std::string>* names) {
  names->clear();
  if (clipboard_.empty()) return Failure(409, "there is nothing to paste: copy a control first");
  ++pastes_;
  Step step;
  for (Snapshot s : clipboard_) {
    s.name = FreeName(s.name);
    // Each paste a grid step further in, kept inside the window.
    const LONG w = s.rect.right - s.rect.left, h = s.rect.bottom - s.rect.top;
    const LONG dx = std::clamp<LONG>(10 * pastes_, -s.rect.left, std::max<LONG>(0, host_.width() - s.rect.right));
    const LONG dy = std::clamp<LONG>(10 * pastes_, -s.rect.top, std::max<LONG>(0, host_.height() - s.rect.bottom));
    s.rect = RECT{s.rect.left + dx, s.rect.top + dy, s.rect.left + dx + w, s.rect.top + dy + h};
    Change inverse;
    DesignResult r = Apply(Change{Change::Kind::Create, s.name, {}, s}, &inverse);
    if (!r.ok()) {
      Record(std::move(step));
      return r;
    }
    step.push_back(std::move(inverse));
    names->push_back(s.name);
  }
  Record(std::move(step));
  return DesignResult{201, {}, S_OK};
}

DesignResult Designer::Duplicate(const std::vector<std::string>& names, std::vector<std::string>* made) {
  made->clear();
  std::vector<Snapshot> kept = std::move(clipboard_);
  const int kept_pastes = pastes_;
  DesignResult r = Copy(names);
  if (r.ok()) r = Paste(made);
  clipboard_ = std::move(kept);
  pastes_ = kept_pastes;
  return r;
}

// ---- the preview ----------------------------------------------------------------------------------
namespace {

// The property's value as a double, or fallback.
double ReadDouble(IDispatch* disp, const std::u16string& prop, double fallback) {
  DISPID id = 0;
  Variant v, d;
  if (FAILED(FindDispId(disp, prop, &id)) || FAILED(GetProperty(disp, id, &v.v)) ||
      FAILED(VariantChangeType(&d.v, &v.v, 0, VT_R8)) || !std::isfinite(d.v.dblVal))
    return fallback;
  return d.v.dblVal;
}

std::u16string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return ToUtf16(text);
}

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPreviewTickSeconds = Designer::kPreviewTickMs / 1000.0;

}  // namespace

DesignResult Designer::SetPreview(bool on) {
  if (on == preview_) return {};
  if (on) {
    preview_ = true;
    preview_tick_ = 0;
    PreviewTick();
    return {};
  }
  for (const auto& [name, kept] : preview_kept_)
    if (Control* c = host_.FindControl(name); c && InFrame(*c))
      return Failure(409, "the property frame edits \"" + name + "\": OK or Cancel closes it first");
  const std::vector<std::string> selection = selection_;
  std::vector<std::string> written;
  for (const auto& c : host_.controls())
    if (preview_kept_.contains(c->name)) written.push_back(c->name);
  // Each control the preview wrote is made again as the screen file would
  // make it: its trend keeps no made-up sample, a value never set shows
  // nothing again.
  DesignResult result;
  for (const std::string& name : written) {
    Snapshot s;
    Control* c = host_.FindControl(name);
    if (!c) continue;
    if (DesignResult r = TakeSnapshot(*c, &s); !r.ok()) {
      result = r;
      continue;
    }
    if (DesignResult r = ReleaseForDesign(name); !r.ok()) {
      result = r;
      continue;
    }
    if (DesignResult r = Create(s); !r.ok()) result = r;
  }
  preview_kept_.clear();
  preview_ = false;
  std::vector<std::string> still;
  for (const std::string& n : selection)
    if (host_.FindControl(n)) still.push_back(n);
  Select(still);
  return result;
}

void Designer::PreviewTick() {
  if (!preview_) return;
  ++preview_tick_;
  unsigned k = 0;
  for (const auto& c : host_.controls()) PreviewControl(*c, k++);
}

// Made-up values for one control, the k-th in stacking order (so that no
// two move alike): slow waves inside its calibration, indicators stepping
// through their states, trend pens sampled on the preview's clock.
void Designer::PreviewControl(Control& c, unsigned k) {
  IDispatch* disp = c.holder.dispatch();
  if (!disp) return;
  const double t = preview_tick_ * kPreviewTickSeconds;
  auto wave = [&](double lo, double hi, double period, double phase) {
    return lo + (hi - lo) * (0.5 + 0.4 * std::sin(kTwoPi * t / period + phase + 0.9 * k));
  };
  // Writes text to prop (when the control has it), keeping what it held.
  auto write = [&](const std::u16string& prop, const std::u16string& text) {
    DISPID id = 0;
    if (FAILED(FindDispId(disp, prop, &id))) return false;
    auto& kept = preview_kept_[c.name];
    if (!kept.contains(prop)) {
      Variant now;
      if (SUCCEEDED(GetProperty(disp, id, &now.v)))
        kept[prop] = FormatValue(now.v, LookupPropertyType(disp, id, false).is_color);
    }
    Variant v;
    return SUCCEEDED(MakeValue(text, LookupPropertyType(disp, id, true), &v.v)) &&
           SUCCEEDED(PutProperty(disp, id, &v.v));
  };
  DISPID probe = 0;
  if (SUCCEEDED(FindDispId(disp, u"Pen1Value", &probe))) {
    // The trend: every pen, then what takes the sample.
    for (int n = 1; n <= 6; ++n) {
      const std::u16string pen = u"Pen" + ToUtf16(std::to_string(n));
      const double lo = ReadDouble(disp, pen + u"MinCalibration", 0), hi = ReadDouble(disp, pen + u"MaxCalibration", 100);
      write(pen + u"Value", Number(wave(lo, hi, 6 + n, n)));
    }
    const double trigger = ReadDouble(disp, u"TriggerType", 1);
    if (trigger == 1) write(u"Clock", Number(preview_tick_));
    else if (trigger == 2) write(u"TriggerExpression", Number(preview_tick_));
    return;
  }
  if (SUCCEEDED(FindDispId(disp, u"Indicator1Activated", &probe))) {
    // One indicator after the other, then none, a state a second.
    const unsigned on = (preview_tick_ / 5 + k) % 6;
    for (unsigned n = 1; n <= 5; ++n)
      write(u"Indicator" + ToUtf16(std::to_string(n)) + u"Activated", n == on ? u"1" : u"0");
    return;
  }
  if (SUCCEEDED(FindDispId(disp, u"Value1", &probe))) {
    const double lo = ReadDouble(disp, u"MinCalibration", 0), hi = ReadDouble(disp, u"MaxCalibration", 100);
    write(u"Value1", Number(wave(lo, hi, 8, 0)));
    write(u"Value2", Number(wave(lo, hi, 11, 1.3)));
  }
}

// ---- undo and redo ------------------------------------------------------------------------------
DesignResult Designer::Undo() {
  if (undo_.empty()) return Failure(409, "there is nothing to undo");
  Step step = std::move(undo_.back());
  undo_.pop_back();
  Step redo;
  DesignResult r = ApplyStep(step, &redo);
  if (!r.ok() && redo.empty()) {
    undo_.push_back(std::move(step));  // nothing changed: it can be tried again
    return r;
  }
  redo_.push_back(std::move(redo));
  return r;
}

DesignResult Designer::Redo() {
  if (redo_.empty()) return Failure(409, "there is nothing to redo");
  Step step = std::move(redo_.back());
  redo_.pop_back();
  Step undo;
  DesignResult r = ApplyStep(step, &undo);
  if (!r.ok() && undo.empty()) {
    redo_.push_back(std::move(step));
    return r;
  }
  if (undo_.size() == kMaxUndo) undo_.erase(undo_.begin());
  undo_.push_back(std::move(undo));
  return r;
}

// ---- the screen file ----------------------------------------------------------------------------
std::vector<std::pair<std::u16string, std::string>> Designer::LiveSettings(Control& c) {
  std::vector<std::pair<std::u16string, std::string>> out;
  // The control as `run` makes it from its configuration alone, unshown.
  std::string bytes;
  CLSID clsid{};
  if (FAILED(c.holder.Save(SaveFormat::Bag, &bytes)) || FAILED(ControlHolder::ClassOf(c.class_name, &clsid)))
    return out;
  ControlHolder fresh;
  if (FAILED(fresh.Create(clsid, ClientSite::Create().get())) || FAILED(fresh.Load(bytes))) return out;
  std::vector<PropertyInfo> props;
  if (FAILED(c.holder.Properties(&props))) return out;
  const auto kept = preview_kept_.find(c.name);
  for (const PropertyInfo& p : props) {
    if (EqualsIgnoringCase(p.name, u"Selected")) continue;  // the designer's own
    // Only what `set` can write again.
    const PropertyType declared = LookupPropertyType(c.holder.dispatch(), p.dispid, true);
    if (!declared.known) continue;
    Variant now, loaded;
    if (FAILED(GetProperty(c.holder.dispatch(), p.dispid, &now.v))) continue;
    DISPID id = 0;
    if (FAILED(FindDispId(fresh.dispatch(), p.name, &id)) || FAILED(GetProperty(fresh.dispatch(), id, &loaded.v)))
      continue;
    // A boolean declared as a number (an indicator's Activated is a char)
    // is written back as the number `set` takes for it, not as true/false.
    auto text = [&](const VARIANT& v) {
      if (v.vt == VT_BOOL && declared.vt != VT_BOOL) return std::string(v.boolVal ? "1" : "0");
      return FormatValue(v, p.type.is_color);
    };
    std::string a = text(now.v);
    const std::string b = text(loaded.v);
    // A made-up value of the preview stands for the one it wrote over.
    if (kept != preview_kept_.end())
      if (auto it = kept->second.find(p.name); it != kept->second.end()) a = it->second;
    if (a != b) out.emplace_back(p.name, a);
  }
  fresh.Release();
  return out;
}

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
    // What the configuration does not keep, set as the designer left it.
    for (const auto& [prop, value] : LiveSettings(*c))
      out += "set " + Word(name) + " " + Word(prop) + " " + value + "\n";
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
  saved_text_ = std::move(text);
  return {};
}

void Designer::MarkSaved() {
  std::string text;
  if (ScreenText(&text).ok()) saved_text_ = std::move(text);
}

bool Designer::Unsaved() {
  std::string text;
  return !ScreenText(&text).ok() || text != saved_text_;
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
  } else if (verb == "redo") {
    if (w.size() != 2) usage("design redo");
    result = d.Redo();
  } else if (verb == "window") {
    if (w.size() != 4) usage("design window W H");
    result = d.SetWindowSize(int(Integer(w[2], 1, 4096, "W")), int(Integer(w[3], 1, 4096, "H")));
  } else if (verb == "preview") {
    const std::string how = w.size() == 3 ? ToUtf8(w[2]) : std::string();
    if (how == "on" || how == "off") result = d.SetPreview(how == "on");
    else if (how == "tick") d.PreviewTick();
    else usage("design preview on|off|tick");
  } else if (verb == "save") {
    if (w.size() != 3) usage("design save FILE");
    result = d.Save(ToUtf8(w[2]));
  } else {
    usage("design select|selection|rect|add|delete|undo|redo|window|preview|save ...");
  }
  // An unknown control and a file that cannot be written are faults of the
  // script, as everywhere in it; the rest is a result.
  if (result.status == 404 || result.status == 500) Fault(result.error);
  if (!result.ok()) Print("design " + verb + " failed: " + result.error);
}

}  // namespace kivhost

// The script's controls: create, load, reload, configure, save, and the
// property commands (set, get, call, dump, modified, redraws).
#include "host/script/host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "host/design/design.h"
#include "container/persist.h"
#include "container/text.h"
#include "host/script/words.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/fileio.h"
#include "platform/com/typelib.h"
#include "platform/ui/selection.h"
#include "platform/ui/dialog.h"
#include "platform/ui/propframe.h"
#include "platform/testing/testing.h"

namespace kivhost {
namespace {

constexpr std::int64_t kMaxCoordinate = 100000;

// What a failed create adds: why the class could not be made and, when it
// is not (or no longer) registered, what to do.
std::string CreateAdvice(const std::u16string& cls, HRESULT hr) {
  if (!cls.empty() && cls[0] == u'{' && hr == CO_E_CLASSSTRING)
    return "; \"" + ToUtf8(cls) + "\" is not a {CLSID}";
  std::string out;
  const std::string why = CoGetLastErrorMessage();
  if (!why.empty()) out += "; " + why;
  if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG || hr == CO_E_DLLNOTFOUND ||
      hr == CO_E_ERRORINDLL)
    out += "; is the module registered? run `kivhost register`";
  return out;
}

RECT ParseRect(const std::vector<std::u16string>& w, std::size_t at) {
  if (w.size() <= at) return RECT{0, 0, 100, 50};
  RECT r{};
  r.left = LONG(Integer(w[at], -kMaxCoordinate, kMaxCoordinate, "L"));
  r.top = LONG(Integer(w[at + 1], -kMaxCoordinate, kMaxCoordinate, "T"));
  r.right = LONG(Integer(w[at + 2], -kMaxCoordinate, kMaxCoordinate, "R"));
  r.bottom = LONG(Integer(w[at + 3], -kMaxCoordinate, kMaxCoordinate, "B"));
  if (r.right < r.left || r.bottom < r.top) Fault("the rectangle L T R B has R < L or B < T");
  return r;
}

}  // namespace

// ---- controls ------------------------------------------------------------------------------
void Host::CmdCreate(const Words& w, bool load) {
  const std::size_t rect_at = load ? 4 : 3;
  if (w.size() != rect_at && w.size() != rect_at + 4)
    Fault(load ? "usage: load NAME CLASS FILE [L T R B]" : "usage: create NAME CLASS [L T R B]");
  const std::string name = ToUtf8(w[1]);
  if (name.empty() || name.find('.') != std::string::npos || name == "none")
    Fault("\"" + name + "\" cannot name a control (no dots; \"none\" is taken)");
  for (auto& c : controls_)
    if (c->name == name) Fault("there is already a control \"" + name + "\"");
  const RECT rect = ParseRect(w, rect_at);
  std::string bytes;
  std::string file;
  if (load) {
    file = ToUtf8(w[3]);
    ReadFileOrFault(file, &bytes);
  }
  Create(name, w[2], rect, load ? &bytes : nullptr, file);
}

HRESULT Host::CreateControl(const std::string& name, const std::u16string& cls, const RECT& rect) {
  return Create(name, cls, rect, nullptr, std::string());
}

// Creates, initialises (as new, or from bytes read from file) and
// activates one control, printing the lines create and load print.
HRESULT Host::Create(const std::string& name, const std::u16string& cls, const RECT& rect,
                     const std::string* bytes, const std::string& file) {
  const bool load = bytes != nullptr;
  EnsureWindow();
  const std::string failed = name + (load ? " load failed " : " create failed ");

  CLSID clsid{};
  HRESULT hr = ControlHolder::ClassOf(cls, &clsid);
  if (FAILED(hr)) {
    PrintFailed(failed + Hr(hr) + CreateAdvice(cls, hr));
    return hr;
  }

  auto c = std::make_unique<Control>();
  c->name = name;
  c->rect = rect;
  c->class_name = cls;
  ComPtr<ClientSite> site = ClientSite::Create(&ambient_);
  hr = c->holder.Create(clsid, site.get());
  if (FAILED(hr)) {
    PrintFailed(failed + Hr(hr) + CreateAdvice(cls, hr));
    return hr;
  }
  // A configuration that does not load leaves the name bound to the control
  // with its initial values, so the script can go on with it.
  std::string load_failure;
  if (load) {
    std::string why;
    hr = c->holder.Load(*bytes, &why);
    if (FAILED(hr)) {
      load_failure = failed + Hr(hr) + "; " + file + (why.empty() ? "" : ": " + why) + "; " + name +
                     " starts from its initial values";
      hr = c->holder.InitNew();
    }
  } else {
    hr = c->holder.InitNew();
  }
  if (SUCCEEDED(hr)) hr = Activate(*c);
  if (FAILED(hr)) {
    c->holder.Release();
    if (!load_failure.empty()) PrintFailed(load_failure);
    PrintFailed(failed + Hr(hr));
    return hr;
  }
  if (!load_failure.empty()) PrintFailed(load_failure);
  // Events: the sink subscribes to the control's default source interface.
  hr = c->holder.Advise([this, name](DISPID id, DISPPARAMS* params) { OnEvent(name, id, params); });
  if (hr != S_OK)
    std::fprintf(stderr, "kivhost: line %d: %s offers no events; taps are not reported\n", line_,
                 name.c_str());
  TakeInvalidateCount(c->holder.hwnd());  // creation is not a redraw request of the script's
  controls_.push_back(std::move(c));
  return S_OK;
}

HRESULT Host::Activate(Control& c) {
  const HRESULT hr = c.holder.Activate(top_, c.rect);
  if (hr == E_UNEXPECTED && !c.holder.hwnd())
    std::fprintf(stderr, "kivhost: line %d: %s made no window when activated\n", line_,
                 c.name.c_str());
  return hr;
}

void Host::CmdReload(const Words& w) {
  Control& c = Find(w[1]);
  const std::string file = ToUtf8(w[2]);
  std::string bytes;
  ReadFileOrFault(file, &bytes);
  // A failed reload must leave every value of the control as it was, but
  // some failures (bytes after the end of a stream) show only once a load
  // has run. So the configuration is loaded into a scratch object of the
  // control's class first, and into the control only when that succeeded.
  std::string why;
  HRESULT hr = LoadIntoScratch(c, bytes, &why);
  if (SUCCEEDED(hr)) hr = c.holder.Load(bytes, &why);
  if (FAILED(hr)) PrintFailed(c.name + " reload failed " + Hr(hr) + "; " + file + (why.empty() ? "" : ": " + why));
}

// ---- configure NAME ... end: a property bag inline ----------------------------------------
void Host::CmdConfigure(const Words& w) {
  Control& c = Find(w[1]);
  configuring_ = std::make_unique<PendingConfiguration>();
  configuring_->name = c.name;
  configuring_->first_line = line_;
  configuring_->bag = std::string(kBagSignature) + "\n";
}

// One line inside the block: an entry of the bag (leading blanks are
// indentation; no entry name starts with one), or "end".
void Host::ConfigureLine(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return;
  const std::string_view entry = std::string_view(line).substr(first);
  if (entry == "end") return EndConfigure();
  // The block is part of the script: a line that is no entry is a fault
  // of the script at that line, as a malformed command is.
  const std::size_t eq = entry.find('=');
  std::u16string part;
  if (eq == std::string_view::npos || eq == 0)
    Fault("configure " + configuring_->name + ": expected Name=value or end");
  if (!BagUnescape(entry.substr(0, eq), &part) || !BagUnescape(entry.substr(eq + 1), &part))
    Fault("configure " + configuring_->name + ": unknown escape (only \\\\ \\n \\r \\t \\uXXXX)");
  if (configuring_->bag.size() + entry.size() + 1 > kMaxFileSize)
    Fault("configure " + configuring_->name + " is larger than " +
          std::to_string(kMaxFileSize >> 20) + " MiB");
  configuring_->bag += entry;
  configuring_->bag += '\n';
}

void Host::EndConfigure() {
  const std::unique_ptr<PendingConfiguration> block = std::move(configuring_);
  Control* c = FindControl(block->name);
  if (!c) Fault("unknown control \"" + block->name + "\"");
  // As reload: a block the control refuses leaves every value as it was.
  std::string why;
  HRESULT hr = LoadIntoScratch(*c, block->bag, &why);
  if (SUCCEEDED(hr)) hr = c->holder.Load(block->bag, &why);
  if (FAILED(hr))
    PrintFailed(c->name + " configure failed " + Hr(hr) + "; the block of line " +
          std::to_string(block->first_line) + (why.empty() ? "" : ": " + why));
}

HRESULT Host::LoadIntoScratch(Control& c, const std::string& bytes, std::string* why) {
  ComPtr<IPersistStreamInit> psi;
  CLSID clsid{};
  KIV_RETURN_IF_FAILED(c.holder.unknown()->QueryInterface(IID_IPersistStreamInit, psi.put_void()));
  KIV_RETURN_IF_FAILED(psi->GetClassID(&clsid));
  ControlHolder scratch;  // released as it goes
  ComPtr<ClientSite> site = ClientSite::Create(&ambient_);
  KIV_RETURN_IF_FAILED(scratch.Create(clsid, site.get()));
  return scratch.Load(bytes, why);
}

void Host::CmdSave(const Words& w) {
  Control& c = Find(w[1]);
  const std::string file = ToUtf8(w[2]);
  const std::string format = w.size() == 4 ? ToUtf8(w[3]) : "bag";
  if (format != "bag" && format != "stream") Fault("save takes bag or stream, not \"" + format + "\"");
  std::string bytes;
  const HRESULT hr = c.holder.Save(format == "bag" ? SaveFormat::Bag : SaveFormat::Stream, &bytes);
  // A failed save leaves the file as it was.
  if (FAILED(hr)) return PrintFailed(c.name + " save failed " + Hr(hr));
  WriteFileOrFault(file, bytes);
}

HRESULT Host::SetValue(Control& c, const std::u16string& prop, const std::u16string& value) {
  const HRESULT hr = c.holder.Set(prop, value);
  if (FAILED(hr)) PrintFailed(c.name + "." + ToUtf8(prop) + " set failed " + Hr(hr));
  return hr;
}

void Host::CmdSet(const Words& w) {
  SetValue(Find(w[1]), w[2], w[3]);
}

void Host::CmdGet(const Words& w) {
  Control& c = Find(w[1]);
  const std::string head = c.name + "." + ToUtf8(w[2]);
  Variant v;
  bool is_color = false;
  const HRESULT hr = c.holder.Get(w[2], &v.v, &is_color);
  if (FAILED(hr)) return PrintFailed(head + " get failed " + Hr(hr));
  Print(head + " = " + FormatValue(v.v, is_color));
}

void Host::CmdCall(const Words& w) {
  Control& c = Find(w[1]);
  const std::string head = c.name + "." + ToUtf8(w[2]) + "()";
  Variant v;
  const HRESULT hr = c.holder.Call(w[2], &v.v);
  if (FAILED(hr)) return PrintFailed(head + " failed " + Hr(hr));
  Print(head + " = " + FormatValue(v.v, false));
}

void Host::CmdDump(const Words& w) {
  Control& c = Find(w[1]);
  std::vector<PropertyInfo> props;
  const HRESULT hr = c.holder.Properties(&props);
  if (FAILED(hr)) return PrintFailed(c.name + " dump failed " + Hr(hr));
  for (const PropertyInfo& p : props) {
    const std::string head = c.name + "." + ToUtf8(p.name);
    Variant v;
    const HRESULT g = GetProperty(c.holder.dispatch(), p.dispid, &v.v);
    if (FAILED(g))
      PrintFailed(head + " get failed " + Hr(g));
    else
      Print(head + " = " + FormatValue(v.v, p.type.is_color));
  }
}

void Host::CmdModified(const Words& w) {
  Control& c = Find(w[1]);
  ComPtr<IPersistStreamInit> psi;
  HRESULT hr = c.holder.unknown()->QueryInterface(IID_IPersistStreamInit, psi.put_void());
  if (SUCCEEDED(hr)) hr = psi->IsDirty();
  if (FAILED(hr)) return PrintFailed(c.name + " modified failed " + Hr(hr));
  Print(c.name + (hr == S_OK ? " modified yes" : " modified no"));
  if (hr == S_OK) {
    // Saving with fClearDirty is how a container clears the flag.
    ComPtr<MemoryStream> scratch = MemoryStream::Create();
    psi->Save(scratch.get(), TRUE);
  }
}

void Host::CmdRedraws(const Words& w) {
  Control& c = Find(w[1]);
  const int n = c.carried_redraws + TakeInvalidateCount(c.holder.hwnd());
  c.carried_redraws = 0;
  Print(c.name + " redraws " + std::to_string(n));
}

}  // namespace kivhost

// What a runtime that serves the host window (kivhost serve, its broker,
// its routes) works with: the window, the controls, set/save/load and the
// lines and commands the script prints. The interpreter (Host) is one; a
// runtime never needs the rest of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/holder.h"
#include "host/modbus/tags.h"
#include "platform/com/interfaces.h"
#include "platform/ui/propframe.h"
#include "platform/ui/ui.h"

namespace kivhost {

// kivhost is a host of the hosting library like any other.
using namespace kivcontainer;

// The command a tap offered, as CarryOutCommand read it from the source's
// CommandSettings (the runtime offers it to its browsers).
struct CommandOffer {
  enum Kind { None, Buttons, Numeric, Unknown };
  struct Button {
    int number = 0;  // 1..5
    std::string label, tag;
    std::uint32_t back = 0, fore = 0;  // OLE_COLOR
  };
  std::string name;  // the control that fired OnClick
  Kind kind = None;
  std::vector<Button> buttons;  // those with a label, in order
  std::string expression, target;
  long unknown_type = 0;
};

struct Control {
  std::string name;
  ControlHolder holder;
  RECT rect{};
  std::u16string class_name;  // the CLASS it was created with (a ProgID or {CLSID})
  // Redraw requests counted while the host itself invalidated the window.
  int carried_redraws = 0;
};

// A script's `bind`: every message on topic is written to control.prop.
struct Binding {
  std::string control;
  std::u16string prop;
  std::string topic;
};

// `role ROLE PATTERN...`: the least role (viewer, operator, engineer) that
// may send commands whose tags match one of the patterns (`*` wildcards).
struct CommandRole {
  std::string role;
  std::vector<std::string> patterns;
};

// A 32-bit value (an HRESULT, a colour) as 0x and eight upper-case hex
// digits; an HRESULT as that, its name and its meaning.
std::string Hex32(std::uint32_t v);
std::string Hr(HRESULT hr);

class Runtime {
 public:
  virtual ~Runtime() = default;

  // ---- the window and its controls ----
  // The host window (made now if the script made none), and its size.
  virtual HWND Window() = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual const std::vector<std::unique_ptr<Control>>& controls() const = 0;
  virtual Control* FindControl(const std::string& name) = 0;
  // `set`: writes VALUE as set writes it; prints the same failure line.
  virtual HRESULT Set(Control& c, const std::u16string& prop, const std::u16string& value) = 0;
  // The configuration as property-bag text; and loading one into a running
  // control (reload): a text that is no bag fails with *error set.
  virtual HRESULT SaveBag(Control& c, std::string* bytes) = 0;
  virtual HRESULT LoadBag(Control& c, const std::string& bytes, std::string* error) = 0;

  // ---- the listeners and the runtime's own lines ----
  // Receives every output line as it is printed (without its line end).
  virtual void SetLineListener(std::function<void(const std::string&)> listener) = 0;
  // Receives each command that an OnClick offered, after its lines.
  virtual void SetCommandListener(std::function<void(const CommandOffer&)> listener) = 0;
  // Prints a line of the runtime's own as the script's lines are printed.
  virtual void PrintLine(const std::string& line) = 0;
  // One line of the runtime's own, printed at once.
  virtual void Notice(const std::string& line) = 0;

  // ---- the property frame, for a runtime that shows it ----
  // Opens it on the named controls as `verb NAME properties` does for one
  // and `frame open` for several; E_ACCESSDENIED while one is open.
  virtual HRESULT OpenPropertyFrame(const std::vector<std::string>& names) = 0;
  // The open frame, or null (a frame that closed is let go here).
  virtual CPropertyFrame* PropertyFrame() = 0;
  // A tap on a command control, which fires nothing itself: the host reads
  // its command block and offers its commands as after an OnClick, with
  // the same command lines.
  virtual void OfferCommandOf(Control& c) = 0;
  // The prompts its pages showed since the last call, oldest first.
  virtual std::vector<std::u16string> TakeFramePrompts() = 0;

  // ---- a data source's side (broker/) ----
  // The bindings and the command tag prefix the script gave, in script order.
  virtual const std::vector<Binding>& bindings() const = 0;
  virtual const std::optional<std::string>& tag_prefix() const = 0;
  // The script's `role` lines, in script order.
  virtual const std::vector<CommandRole>& command_roles() const {
    static const std::vector<CommandRole> none;
    return none;
  }
  // A message's value written, as `set` writes it, to every property bound
  // to topic; each failing write prints its set-failed line. Returns how
  // many failed.
  virtual int ApplyMessage(std::string_view topic, const std::u16string& value) = 0;
  // The Modbus sources and tags the script declared (modbus/), in script
  // order; a binding whose topic names a tag follows that tag.
  virtual const std::vector<modbus::SourceSpec>& modbus_sources() const = 0;
  virtual const std::vector<modbus::Tag>& modbus_tags() const = 0;
  const modbus::Tag* FindTag(std::string_view name) const {
    for (const modbus::Tag& t : modbus_tags())
      if (t.name == name) return &t;
    return nullptr;
  }
};

}  // namespace kivhost

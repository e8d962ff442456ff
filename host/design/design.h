// The screen designer's model: the selection, placing and sizing the
// controls' windows, adding and removing controls, undo of those placement
// changes, and the screen file that `run` and `serve` load again. The
// designer of `kivhost serve --design` calls it on the user-interface
// thread; the `design` script commands call it from `run`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/types.h"
#include "host/script/host.h"
#include "platform/gdi/gdi.h"

namespace kivhost {

class Host;
struct Control;

// The outcome of one designer operation, with a status as HTTP gives it:
// 200, 201 or 204 when it was done; 404 for an unknown control, 409 for a
// name already taken, 422 for a request that cannot be carried out (with
// nothing changed), 500 when the screen file cannot be written.
struct DesignResult {
  int status = 204;
  std::string error;
  HRESULT hr = S_OK;
  bool ok() const { return status < 300; }
};

class Designer {
 public:
  explicit Designer(Host& host) : host_(host) {}
  Designer(const Designer&) = delete;
  Designer& operator=(const Designer&) = delete;

  // The classes a designer may add, as ProgIDs: the module's five controls.
  static const std::vector<std::u16string>& Classes();
  // The short name the page shows for a class of Classes() (and names a
  // new control after): "readout", "bargraph", ...
  static std::string ShortName(const std::u16string& progid);
  // A name the designer gives a control it adds: 1 to 64 letters, digits,
  // '_' or '-', so it reads the same in a URL, a script and a topic.
  static bool IsDesignName(std::string_view name);

  // Those controls become the selection: Selected set on them, cleared on
  // the others. Unknown names change nothing (404).
  DesignResult Select(const std::vector<std::string>& names);
  const std::vector<std::string>& selection() const { return selection_; }

  // Moves and sizes the control's window (its extent follows); the
  // rectangle must lie inside the host window and hold at least a pixel.
  DesignResult SetRect(const std::string& name, const RECT& rect);
  // Adds a new control of one of Classes() at rect (201).
  DesignResult Add(const std::string& name, const std::u16string& progid, const RECT& rect);
  // Removes a control; undo brings it back with its configuration.
  DesignResult Remove(const std::string& name);
  // Undoes the last placement change (move or size, add, remove) not yet
  // undone; 422 when there is none.
  DesignResult Undo();
  std::size_t undo_depth() const { return undo_.size(); }

  // The screen as a script: the window, then for each control in creation
  // order its `create` line with its rectangle and its configuration as a
  // `configure` block. Selected is written as the screen had it before
  // the designer selected.
  DesignResult ScreenText(std::string* text);
  // Writes ScreenText to path atomically (the previous file stays when
  // anything fails).
  DesignResult Save(const std::string& path);

 private:
  struct Change {
    enum class Kind { Placed, Added, Removed } kind;
    std::string name;
    RECT rect{};                  // Placed: the rectangle before; Removed: its rectangle
    std::u16string class_name;    // Removed
    std::string bag;              // Removed: its configuration
    bool had_stored = false;      // Removed: whether stored_ held it
    std::int16_t stored = 0;
    std::vector<Binding> bindings = {};  // Removed: its bind lines
  };
  struct Stored {
    std::string name;
    std::int16_t selected;
  };

  DesignResult Place(const std::string& name, const RECT& rect);
  DesignResult CheckRect(const RECT& rect) const;
  void Remember(Change change);
  void Recompose();
  Stored* FindStored(const std::string& name);
  bool InFrame(const Control& c);

  Host& host_;
  std::vector<std::string> selection_;
  // Selected as each control had it before the designer first selected
  // (or cleared) it: what the screen file keeps.
  std::vector<Stored> stored_;
  std::vector<Change> undo_;  // oldest first, bounded
};

}  // namespace kivhost

// The screen designer's model: the selection, placing and sizing the
// controls' windows, adding and removing controls, undo of those placement
// changes, and the screen file that `run` and `serve` load again. The
// designer of `kivhost serve --design` calls it on the user-interface
// thread; the `design` script commands call it from `run`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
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
  // The property a class is mostly set up by: where a property list of
  // one of its controls starts.
  static std::string FirstProperty(const std::u16string& progid);
  // A name the designer gives a control it adds: 1 to 64 letters, digits,
  // '_' or '-', so it reads the same in a URL, a script and a topic.
  static bool IsDesignName(std::string_view name);

  // Those controls become the selection: Selected set on them, cleared on
  // the others. Unknown names change nothing (404).
  DesignResult Select(const std::vector<std::string>& names);
  const std::vector<std::string>& selection() const { return selection_; }

  // Moves and sizes the controls' windows (their extents follow), as one
  // step of undo; each rectangle must lie inside the host window and hold
  // at least a pixel, or nothing moves.
  DesignResult SetRect(const std::string& name, const RECT& rect);
  DesignResult SetRects(const std::vector<std::pair<std::string, RECT>>& rects);
  // Adds a new control of one of Classes() at rect (201).
  DesignResult Add(const std::string& name, const std::u16string& progid, const RECT& rect);
  // A new control's size, per class, that shows what it draws; and a place
  // of that size inside the window that overlaps no control (or as little
  // as the grid of places allows).
  static SIZE DefaultSize(const std::u16string& progid);
  RECT FreePlace(SIZE size) const;
  // Removes controls as one step; undo brings them back with their
  // configuration, live settings and bindings, at their place in the
  // stacking order.
  DesignResult Remove(const std::string& name);
  DesignResult Remove(const std::vector<std::string>& names);
  // Gives a control another name (its configuration, live settings and
  // bindings go with it), as one step.
  DesignResult Rename(const std::string& name, const std::string& to);
  // Moves a control in the stacking order (0: at the bottom, painted
  // first); the screen file keeps that order.
  DesignResult Restack(const std::string& name, std::size_t index);
  // Replaces the control's bindings (property, topic), as one step; a
  // binding the `bind` command refuses leaves them as they were (422).
  DesignResult SetBindings(const std::string& name, const std::vector<Binding>& bindings);
  // The command tag prefix: none, or a prefix `tagprefix` accepts.
  DesignResult SetTagPrefix(const std::optional<std::string>& prefix);
  // The window's size, as one step: 1 to 4096 pixels each way, holding
  // every control where it is (422 otherwise, nothing changed).
  DesignResult SetWindowSize(int width, int height);

  // The preview: made-up values written on each tick to the live values of
  // every control (the bar graph's and the readout's values, the
  // indicators' states, the trend's pens on a clock), so a screen can be
  // judged as it will look at work. None of it is saved: the screen file,
  // the unsaved state, copies and undo see the values from before, and
  // ending the preview makes each control it wrote again from its
  // configuration and live settings (its trend samples gone). Ending it
  // while the property frame edits such a control is refused (409).
  DesignResult SetPreview(bool on);
  bool previewing() const { return preview_; }
  // One step of the preview's clock; a runtime calls it every kPreviewTickMs.
  void PreviewTick();
  static constexpr int kPreviewTickMs = 200;
  // Copies the controls (configuration and live settings) to the
  // designer's clipboard; a paste adds them again under free names, each
  // a grid step further in, as one step. *names: the names they got.
  DesignResult Copy(const std::vector<std::string>& names);
  DesignResult Paste(std::vector<std::string>* names);
  // Copy and paste in one, the clipboard left as it was.
  DesignResult Duplicate(const std::vector<std::string>& names, std::vector<std::string>* made);
  bool can_paste() const { return !clipboard_.empty(); }
  // A name not in use: stem (its trailing digits dropped) with the lowest
  // number from 1 that is free.
  std::string FreeName(const std::string& stem) const;

  // Undoes (redoes) the last user action not yet undone (redone); 409 when
  // there is none. A new action drops what could be redone.
  DesignResult Undo();
  DesignResult Redo();
  std::size_t undo_depth() const { return undo_.size(); }
  std::size_t redo_depth() const { return redo_.size(); }

  // The live properties whose values a control loaded from its own
  // configuration would not have: (property, value as `set` reads it), in
  // the control's order. A bound property is kept too: it shows that
  // value until its first message.
  std::vector<std::pair<std::u16string, std::string>> LiveSettings(Control& c);

  // The screen as a script: the window, the tag prefix, then for each
  // control in stacking order its `create` line with its rectangle, its
  // configuration as a `configure` block, a `set` line for each of its
  // live settings and its `bind` lines. Selected is written as the screen
  // had it before the designer selected.
  DesignResult ScreenText(std::string* text);
  // Writes ScreenText to path atomically (the previous file stays when
  // anything fails); the screen counts as saved from then on.
  DesignResult Save(const std::string& path);
  // The screen as it is now counts as saved (a design session's start).
  void MarkSaved();
  // Whether ScreenText differs from what was last saved.
  bool Unsaved();

 private:
  // A control as a removal keeps it and a creation makes it again.
  struct Snapshot {
    std::string name = {};
    std::u16string class_name = {};
    RECT rect = {};
    std::string bag = {};  // empty: a new control
    std::vector<std::pair<std::u16string, std::string>> settings = {};
    std::vector<Binding> bindings = {};
    bool had_stored = false;
    std::int16_t stored = 0;
    std::size_t index = SIZE_MAX;  // place in the stacking order; SIZE_MAX: on top
  };
  // One change of the screen; applying one gives the change that undoes it.
  struct Change {
    enum class Kind { Place, Create, Remove, Bindings, Restack, TagPrefix, Window } kind = Kind::Place;
    std::string name = {};
    RECT rect = {};                          // Place
    Snapshot snapshot = {};                  // Create
    std::vector<Binding> bindings = {};      // Bindings
    std::size_t index = 0;                   // Restack
    std::optional<std::string> prefix = {};  // TagPrefix
    SIZE size = {};                          // Window
  };
  // The changes that undo (or redo) one user action, in the order they apply.
  using Step = std::vector<Change>;
  struct Stored {
    std::string name;
    std::int16_t selected;
  };

  DesignResult Apply(const Change& change, Change* inverse);
  DesignResult ApplyStep(Step step, Step* inverse);
  DesignResult Place(const std::string& name, const RECT& rect);
  DesignResult Create(const Snapshot& s);
  DesignResult TakeSnapshot(Control& c, Snapshot* s);
  DesignResult ReleaseForDesign(const std::string& name);
  DesignResult ReplaceBindings(const std::string& name, const std::vector<Binding>& bindings);
  DesignResult CheckRect(const RECT& rect) const;
  DesignResult CheckWindowSize(SIZE size) const;
  void Record(Step undo);
  void Recompose();
  Stored* FindStored(const std::string& name);
  bool InFrame(const Control& c);
  void PreviewControl(Control& c, unsigned k);

  Host& host_;
  std::vector<std::string> selection_;
  // Selected as each control had it before the designer first selected
  // (or cleared) it: what the screen file keeps.
  std::vector<Stored> stored_;
  std::vector<Step> undo_;  // oldest first, bounded
  std::vector<Step> redo_;  // the last undone last
  std::vector<Snapshot> clipboard_;
  int pastes_ = 0;  // pastes of this clipboard: each lands a step further in
  std::string saved_text_;
  bool preview_ = false;
  unsigned preview_tick_ = 0;
  // What the preview wrote over, by control: each readable property's text
  // before its first made-up value. A control here was written to.
  std::map<std::string, std::map<std::u16string, std::string>> preview_kept_;
};

}  // namespace kivhost

// The host runtime of kivhost: its window, the controls a script creates,
// and the script commands that drive them.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/holder.h"
#include "host/script/commands.h"
#include "host/script/runtime.h"
#include "container/site.h"
#include "platform/com/interfaces.h"
#include "platform/ui/propframe.h"
#include "platform/ui/ui.h"

namespace kivhost {

// A fault of the script itself: the run stops with status 2.
struct ScriptFault {
  std::string what;
};

class Designer;

class Host final : public Runtime {
 public:
  explicit Host(std::FILE* out);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Runs the script from in; returns the exit status (0; 1 when a line
  // failed, its result line printed and the script carried on; or 2 after
  // a fault, which is reported on standard error).
  int Run(std::FILE* in);
  // A script line whose result line says it failed ("x create failed ...").
  struct FailedLine {
    int line = 0;
    std::string text;
  };
  // The failed lines of the script run so far, the first kMaxFailedLines.
  static constexpr std::size_t kMaxFailedLines = 100;
  const std::vector<FailedLine>& failed_lines() const { return failed_lines_; }
  int failed_line_count() const { return failed_line_count_; }
  // Output lines go nowhere and files are not written: `kivhost check`.
  void CheckOnly();
  // The screen's name (`title`) and which button commands the page
  // confirms (`confirm`: "all", "none" or tag patterns with * wildcards).
  const std::optional<std::string>& title() const { return title_; }
  const std::vector<std::string>& confirm() const { return confirm_; }
  // One script line (already split into words); throws ScriptFault.
  void Execute(const std::vector<std::u16string>& words);
  // The script's commands, one row each (commands.cpp).
  static std::span<const CommandRow> Commands();
  // Releases every control, newest first.
  void ReleaseAll();

  // ---- Runtime (runtime.h) ----
  HWND Window() override;
  int width() const override { return width_; }
  int height() const override { return height_; }
  const std::vector<std::unique_ptr<Control>>& controls() const override { return controls_; }
  Control* FindControl(const std::string& name) override;
  HRESULT Set(Control& c, const std::u16string& prop, const std::u16string& value) override;
  HRESULT SaveBag(Control& c, std::string* bytes) override;
  HRESULT LoadBag(Control& c, const std::string& bytes, std::string* error) override;
  void SetLineListener(std::function<void(const std::string&)> listener) override;
  void SetCommandListener(std::function<void(const CommandOffer&)> listener) override;
  void PrintLine(const std::string& line) override { Print(line); }
  void Notice(const std::string& line) override;
  HRESULT OpenPropertyFrame(const std::vector<std::string>& names) override;
  CPropertyFrame* PropertyFrame() override;
  std::vector<std::u16string> TakeFramePrompts() override;
  const std::vector<Binding>& bindings() const override { return bindings_; }
  const std::optional<std::string>& tag_prefix() const override { return tag_prefix_; }
  const std::vector<CommandRole>& command_roles() const override { return command_roles_; }
  int ApplyMessage(std::string_view topic, const std::u16string& value) override;
  void OfferCommandOf(Control& c) override;
  const std::vector<modbus::SourceSpec>& modbus_sources() const override { return modbus_sources_; }
  const std::vector<modbus::Tag>& modbus_tags() const override { return modbus_tags_; }

  // ---- what the screen designer (host/design/design.cpp) works with ----
  // Creates a control as `create` does (failures print its failure line).
  HRESULT CreateControl(const std::string& name, const std::u16string& cls, const RECT& rect);
  void ReleaseControl(const std::string& name);
  // Moves a control to index in the stacking order (its window too): the
  // order `run` creates, paints and hit-tests them in.
  void MoveControl(const std::string& name, std::size_t index);
  // The control's bindings replaced by list (each checked as `bind` checks
  // it: a fault leaves the old ones); the tag prefix set or cleared.
  void ReplaceBindings(const std::string& name, const std::vector<Binding>& list);
  void SetTagPrefix(const std::optional<std::string>& prefix);
  // The window's new size (1 to 4096 each way, as `window` takes it); the
  // controls keep their places. False, with nothing changed, otherwise.
  bool ResizeWindow(int width, int height);
  // From now on the ambient flag answers true whatever `ambient` asks, so
  // every control draws its real picture while it is designed.
  void KeepAmbientTrue();
  Designer& designer();

 private:
  using Words = std::vector<std::u16string>;
  // The handlers of the table's rows (commands.cpp), each in its section's file.
  static const CommandRow kCommandRows[];

  // host.cpp: the window, the ambient flag, release.
  void CmdWindow(const Words& w);
  void CmdAmbient(const Words& w);
  void CmdRelease(const Words& w);
  Control& Find(const std::u16string& name);
  void EnsureWindow();
  void ReleaseControl(Control& c);
  void Print(const std::string& line);
  // A result line that says its script line failed: printed as any other,
  // and counted while the script runs.
  void PrintFailed(const std::string& line);
  void CmdTitle(const Words& w);
  void CmdConfirm(const Words& w);

  // controls.cpp
  void CmdCreate(const Words& w, bool load);
  void CmdReload(const Words& w);
  void CmdSave(const Words& w);
  void CmdSet(const Words& w);
  void CmdGet(const Words& w);
  void CmdCall(const Words& w);
  void CmdDump(const Words& w);
  void CmdModified(const Words& w);
  void CmdRedraws(const Words& w);
  void CmdConfigure(const Words& w);
  void ConfigureLine(const std::string& line);
  void EndConfigure();
  HRESULT Create(const std::string& name, const std::u16string& cls, const RECT& rect,
                 const std::string* bytes, const std::string& file);
  HRESULT Activate(Control& c);
  // Loads the bytes into a new object of c's class, then releases it: the
  // result a load into c would give, with c untouched.
  HRESULT LoadIntoScratch(Control& c, const std::string& bytes, std::string* why);
  HRESULT SetValue(Control& c, const std::u16string& prop, const std::u16string& value);

  // input.cpp: taps, focus, events and the commands they offer.
  void CmdButton(const Words& w, bool down, bool up);
  void CmdFocus(const Words& w);
  void OnEvent(const std::string& name, DISPID id, DISPPARAMS* params);
  void CarryOutCommand(const std::string& name, IDispatch* source);
  std::string NameOf(IUnknown* object);

  // painting.cpp
  void CmdDraw(const Words& w, bool write);
  void CmdSnapshot(const Words& w);
  void PaintNow(Control& c);
  void WriteLog(const std::string& path, const std::vector<std::string>& lines);
  void Snapshot(const std::string& png, const std::string* log);

  // frame.cpp: pages, the properties verb and the property frame.
  void CmdPages(const Words& w);
  void CmdVerb(const Words& w);
  void CmdFrame(const Words& w);
  HRESULT OnFrameOpened(std::unique_ptr<CPropertyFrame> frame);
  CPropertyFrame& OpenFrame();
  void RefuseSecondFrame();
  // Forgets the frame once it has closed (by OK, Cancel or a click).
  void DropFrameIfClosed();

  // pages.cpp: the open property page.
  void CmdPage(const Words& w);
  struct OpenPage;
  struct OpenPageDeleter {
    void operator()(OpenPage* p) const;
  };
  void PageOpen(const Words& w);
  void PageClose();
  // page_ becomes a view of the property frame's active page.
  void UseFramePage();
  void PrintPromptsAndFocus(const std::vector<std::u16string>& prompts, HWND dialog);
  HWND PageItem(const std::u16string& word, std::initializer_list<const char*> kinds, const char* what);
  void PageShow();
  void PageDraw(const Words& w);

  // feed.cpp
  void CmdFeed(const Words& w);
  // broker/bind.cpp
  void CmdBind(const Words& w);
  void CmdTagPrefix(const Words& w);
  void CmdRole(const Words& w);
  // modbus/commands.cpp
  void CmdSource(const Words& w);
  void CmdTag(const Words& w);
  // design/design.cpp
  void CmdDesign(const Words& w);

  std::FILE* out_;
  int width_ = 240;
  int height_ = 320;
  HWND top_ = nullptr;
  AmbientAnswer ambient_;
  std::vector<std::unique_ptr<Control>> controls_;  // creation order
  // The property frame the properties verb or frame open opened, until it
  // closes; it holds its own references to the controls it edits.
  std::unique_ptr<CPropertyFrame> frame_;
  // The prompts the frame's pages showed during the last frame apply or ok.
  std::vector<std::u16string> frame_prompts_;
  int line_ = 0;
  bool running_ = false;
  bool check_only_ = false;
  std::vector<FailedLine> failed_lines_;
  int failed_line_count_ = 0;
  int last_failed_line_ = 0;
  std::optional<std::string> title_;
  std::vector<std::string> confirm_{"all"};
  std::vector<Binding> bindings_;
  std::optional<std::string> tag_prefix_;
  std::vector<CommandRole> command_roles_;
  std::vector<modbus::SourceSpec> modbus_sources_;
  std::vector<modbus::Tag> modbus_tags_;
  std::unique_ptr<OpenPage, OpenPageDeleter> page_;
  std::function<void(const std::string&)> line_listener_;
  std::function<void(const CommandOffer&)> command_listener_;
  bool ambient_kept_true_ = false;
  // An open `configure NAME` block: the control and the bag lines so far.
  struct PendingConfiguration {
    std::string name;
    int first_line = 0;
    std::string bag;
  };
  std::unique_ptr<PendingConfiguration> configuring_;
  std::unique_ptr<Designer> designer_;
};

// A fault of the script (ScriptFault).
[[noreturn]] void Fault(std::string what);

// The number of words a command takes, and an integer word in a range: faults otherwise.
void Need(const std::vector<std::u16string>& w, std::size_t min, std::size_t max, const char* usage);
std::int64_t Integer(const std::u16string& word, std::int64_t min, std::int64_t max, const char* what);

// Every file the host reads or writes goes through the platform's helpers
// (bounded reads of regular files, atomic writes); a fault on failure.
void ReadFileOrFault(const std::string& path, std::string* bytes);
void WriteFileOrFault(const std::string& path, std::string_view bytes);
// True under `kivhost check`: the two writers above write nothing.
bool WritesSuppressed();

// Writes the part r of the pixels as a PNG (atomically); a fault on failure.
void WritePngOrFault(const std::string& path, const PixelBuffer& fb, const RECT& r);

}  // namespace kivhost

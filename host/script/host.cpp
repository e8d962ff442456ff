// The host runtime: script lines, their dispatch through the command table,
// the window, and what a runtime that serves it asks of it.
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

namespace kivhost {
namespace {

// `kivhost check` runs a screen without writing the files it names.
bool g_writes_suppressed = false;

// Script lines longer than this are refused (a value that large is no
// configuration any control holds).
constexpr std::size_t kMaxLine = 16u << 20;

}  // namespace

// Runs a script line by line and owns the window and controls it works on. Run reads a line and
// splits it into words, and Execute finds the command's row and calls its handler. Errors take two
// routes: Fault throws a ScriptFault that ends the run with status 2, while PrintFailed counts the
// line, lets the script go on and makes the final status 1. The window is made when first needed,
// and controls_ holds the controls in stacking order until they are released.
void Fault(std::string what) { throw ScriptFault{std::move(what)}; }

// Pads to eight upper-case digits: 5 gives "0x00000005", which with its terminator takes 11 of the
// 16 bytes.
std::string Hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", unsigned(v));
  return buf;
}

// The code as the contract prints it, then its name and meaning.
std::string Hr(HRESULT hr) { return DescribeHresult(hr); }

// The count includes the command word itself, so "frame cancel" needs exactly 2.
void Need(const std::vector<std::u16string>& w, std::size_t min, std::size_t max,
          const char* usage) {
  if (w.size() < min || w.size() > max) Fault(std::string("usage: ") + usage);
}

// The result lies within min to max, which is why callers can narrow it to int. The word what only
// names the argument: "window 0 320" faults with W must be an integer from 1 to 4096.
std::int64_t Integer(const std::u16string& word, std::int64_t min, std::int64_t max,
                     const char* what) {
  std::int64_t v = 0;
  const IntegerRange range{min, max, std::uint64_t(max)};
  if (ParseInteger(ToUtf8(word), range, &v) != ParseStatus::Ok)
    Fault(std::string(what) + " must be an integer from " + std::to_string(min) + " to " +
          std::to_string(max) + ", not \"" + ToUtf8(word) + "\"");
  return v;
}

// Every file the host reads or writes goes through the platform's helpers:
// bounded reads of regular files only, atomic writes through links that
// refuse to replace a device, FIFO or socket.
void ReadFileOrFault(const std::string& path, std::string* bytes) {
  std::string why;
  if (ReadFileBounded(path, kMaxFileSize, bytes, &why) != FileStatus::Ok)
    Fault("cannot read " + path + ": " + why);
}

bool WritesSuppressed() { return g_writes_suppressed; }

void WriteFileOrFault(const std::string& path, std::string_view bytes) {
  if (g_writes_suppressed) return;
  std::string why;
  if (WriteFileAtomically(path, bytes, &why) != FileStatus::Ok)
    Fault("cannot write " + path + ": " + why);
}


// The handler captures this, so the destructor has to remove it before the object is gone.
Host::Host(std::FILE* out) : out_(out) {
  SetPropertyFrameHandler(
      [this](std::unique_ptr<CPropertyFrame> frame) { return OnFrameOpened(std::move(frame)); });
}

Host::~Host() {
  // The order matters: the designer refers to this host, so it goes before the controls, and the
  // window goes after the controls it holds.
  designer_.reset();
  PageClose();
  ReleaseAll();
  SetPropertyFrameHandler({});
  if (top_) DestroyWindow(top_);
}

void Host::Print(const std::string& line) {
  if (!check_only_) {
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
  }
  // The listener hears the line even under CheckOnly, when nothing goes to out_.
  if (line_listener_) line_listener_(line);
}

void Host::PrintFailed(const std::string& line) {
  // Outside Run, as when a runtime opens a property frame, the line is printed but not counted.
  if (running_) {
    // One script line counts once, whatever number of lines it printed.
    if (failed_line_count_ == 0 || last_failed_line_ != line_) {
      ++failed_line_count_;
      last_failed_line_ = line_;
      // Keeps the first failure text of a line. The list stops at kMaxFailedLines while the count
      // goes on, so the two can differ.
      if (failed_lines_.size() < kMaxFailedLines) failed_lines_.push_back({line_, line});
    }
    // Print writes nothing to out_ in this mode, so the failure is written here, with its line
    // number.
    if (check_only_) std::fprintf(out_, "line %d: %s\n", line_, line.c_str());
  }
  Print(line);
}

void Host::CheckOnly() {
  check_only_ = true;
  // This flag belongs to the process, not to one Host, and nothing sets it back.
  g_writes_suppressed = true;
}

void Host::SetLineListener(std::function<void(const std::string&)> listener) {
  line_listener_ = std::move(listener);
}

void Host::SetCommandListener(std::function<void(const CommandOffer&)> listener) {
  command_listener_ = std::move(listener);
}

// The pointer is borrowed and ends with the control's release. Unlike Find, an unknown name gives
// null and no fault.
Control* Host::FindControl(const std::string& name) {
  for (auto& c : controls_)
    if (c->name == name) return c.get();
  return nullptr;
}

HWND Host::Window() {
  EnsureWindow();
  return top_;
}

HRESULT Host::Set(Control& c, const std::u16string& prop, const std::u16string& value) {
  return SetValue(c, prop, value);
}

HRESULT Host::SaveBag(Control& c, std::string* bytes) {
  return c.holder.Save(SaveFormat::Bag, bytes);
}

HRESULT Host::LoadBag(Control& c, const std::string& bytes, std::string* error) {
  // Text that fails this test never reaches the holder, so the control keeps its state.
  if (!LooksLikeBag(bytes)) {
    *error = "the text is not a KivControl property bag";
    return HRESULT_ERROR_INVALID_DATA;
  }
  return c.holder.Load(bytes, error);
}

int Host::Run(std::FILE* in) {
  running_ = true;
  // Clears running_ on every way out of Run, the early returns included.
  struct NotRunning {
    bool& running;
    ~NotRunning() { running = false; }
  } not_running{running_};
  std::string line;
  bool eof = false;
  while (!eof) {
    line.clear();
    bool too_long = false;
    int ch;
    while ((ch = std::getc(in)) != EOF && ch != '\n') {
      // Past the limit the rest of the line is read but not stored, so memory stays bounded and
      // the fault names the right line.
      if (line.size() < kMaxLine)
        line.push_back(char(ch));
      else
        too_long = true;
    }
    if (ch == EOF) {
      eof = true;
      // Nothing after the last newline is not a line; a last line that lacks its newline still
      // runs.
      if (line.empty() && !too_long) break;
    }
    ++line_;
    try {
      if (too_long) Fault("the line is longer than " + std::to_string(kMaxLine >> 20) + " MiB");
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Inside a configure block the raw line is passed on, so blank lines and those starting with
      // # are not skipped as they are below.
      if (configuring_) {
        ConfigureLine(line);
        std::fflush(out_);
        continue;
      }
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#') continue;
      std::vector<std::u16string> words;
      std::string error;
      if (!SplitWords(line, &words, &error)) Fault(error);
      Execute(words);
      std::fflush(out_);
    } catch (const std::bad_alloc&) {
      // Where no result line can say it (a line's own words, say); every
      // file written so far is whole, as every write is atomic.
      std::fflush(out_);
      std::fprintf(stderr, "kivhost: line %d: out of memory\n", line_);
      std::fflush(stderr);
      return 1;
    } catch (const ScriptFault& f) {
      // Flushed before the message, so that the results printed so far come out ahead of the
      // error.
      std::fflush(out_);
      std::fprintf(stderr, "kivhost: line %d: %s\n", line_, f.what.c_str());
      std::fflush(stderr);
      return 2;
    }
  }
  std::fflush(out_);
  // The input ended inside a block, which counts as a fault even when each line was accepted.
  if (configuring_) {
    std::fprintf(stderr, "kivhost: line %d: configure %s has no \"end\" line\n",
                 configuring_->first_line, configuring_->name.c_str());
    std::fflush(stderr);
    return 2;
  }
  return failed_line_count_ > 0 ? 1 : 0;
}

// The words must not be empty; Run skips blank lines for this reason. A row without usage text
// gets no count check here, so its handler has to check, as CmdFrame does for its subcommands.
void Host::Execute(const Words& w) {
  const std::string cmd = ToUtf8(w[0]);
  const CommandRow* row = FindCommand(cmd);
  if (!row) Fault("unknown command \"" + cmd + "\"");
  if (row->usage) Need(w, row->min_words, row->max_words, row->usage);
  row->run(*this, w);
}

Control& Host::Find(const std::u16string& name) {
  for (auto& c : controls_)
    if (c->name == ToUtf8(name)) return *c;
  Fault("unknown control \"" + ToUtf8(name) + "\"");
}

void Host::EnsureWindow() {
  if (top_) return;
  top_ = CreateTopLevelWindow(width_, height_);
  if (!top_) Fault("cannot create a host window of " + std::to_string(width_) + " x " +
                   std::to_string(height_));
}

// ---- host window and ambient flag ------------------------------------------------------
void Host::CmdWindow(const Words& w) {
  const int width = int(Integer(w[1], 1, 4096, "W"));
  const int height = int(Integer(w[2], 1, 4096, "H"));
  // Checked after both sizes have been read and before anything changes, so a fault keeps the old
  // window and size.
  if (!controls_.empty()) Fault("window must come before the first control");
  if (top_) {
    // The next EnsureWindow makes a new window at the new size.
    DestroyWindow(top_);
    top_ = nullptr;
  }
  width_ = width;
  height_ = height;
}

bool Host::ResizeWindow(int width, int height) {
  if (width < 1 || width > 4096 || height < 1 || height > 4096) return false;
  // The real window is resized first, so that width_ and height_ change only once it has
  // succeeded.
  if (top_ && !ResizeTopLevelWindow(top_, width, height)) return false;
  width_ = width;
  height_ = height;
  return true;
}

void Host::CmdAmbient(const Words& w) {
  const std::string v = ToUtf8(w[1]);
  AmbientAnswer a;
  std::int64_t n = 0;
  if (v == "true") {
    a = AmbientAnswer::Bool(VARIANT_TRUE);
  } else if (v == "false") {
    a = AmbientAnswer::Bool(VARIANT_FALSE);
  } else if (v == "none") {
    a = AmbientAnswer::None();
  } else if (v.starts_with("bool:") && ParseInteger(v.substr(5), kI2Range, &n) == ParseStatus::Ok) {
    // N is passed on as it stands: bool:1 answers 1, whereas true answers VARIANT_TRUE, which is
    // -1.
    a = AmbientAnswer::Bool(VARIANT_BOOL(n));
  } else if (v.starts_with("i4:") && ParseInteger(v.substr(3), kI4Range, &n) == ParseStatus::Ok) {
    a = AmbientAnswer::I4(LONG(n));
  } else {
    Fault("ambient takes true, false, bool:N (16-bit), i4:N or none, not \"" + v + "\"");
  }
  // A bad word has already faulted by now, even when KeepAmbientTrue makes a good one have no
  // effect.
  if (!ambient_kept_true_) ambient_ = a;
}

void Host::KeepAmbientTrue() {
  ambient_ = AmbientAnswer::Bool(VARIANT_TRUE);
  ambient_kept_true_ = true;
}

// ---- the screen's name and its confirmations ------------------------------------------------
void Host::CmdTitle(const Words& w) {
  const std::string text = ToUtf8(w[1]);
  // The length is in UTF-8 bytes, so an accented letter such as é counts as 2.
  if (text.empty() || text.size() > 200) Fault("title takes a TEXT of 1 to 200 bytes");
  title_ = text;
}

void Host::CmdConfirm(const Words& w) {
  std::vector<std::string> patterns;
  for (std::size_t i = 1; i < w.size(); ++i) patterns.push_back(ToUtf8(w[i]));
  const bool word = patterns[0] == "all" || patterns[0] == "none";
  if (word && patterns.size() > 1) Fault("confirm " + patterns[0] + " takes no PATTERN after it");
  for (const std::string& p : patterns)
    if (p.empty() || p.size() > 256) Fault("a confirm PATTERN has 1 to 256 bytes");
  // Replaces the whole list, the default "all" included, and only after every pattern has passed.
  confirm_ = std::move(patterns);
}

// ---- release and feed ------------------------------------------------------------------------
void Host::ReleaseControl(Control& c) { c.holder.Release(); }

void Host::CmdRelease(const Words& w) {
  // Find faults on an unknown name, which ReleaseControl would pass over in silence.
  ReleaseControl(Find(w[1]).name);
}

void Host::ReleaseControl(const std::string& which) {
  const std::string name = which;  // which may be the control's own name
  Control* c = FindControl(name);
  if (!c) return;
  // The object is released while its entry is still in controls_; its bindings and then the entry
  // follow.
  ReleaseControl(*c);
  std::erase_if(bindings_, [&](const Binding& b) { return b.control == name; });
  std::erase_if(controls_, [&](const std::unique_ptr<Control>& p) { return p.get() == c; });
}

void Host::MoveControl(const std::string& name, std::size_t index) {
  auto it = std::find_if(controls_.begin(), controls_.end(),
                         [&](const std::unique_ptr<Control>& p) { return p->name == name; });
  if (it == controls_.end()) return;
  std::unique_ptr<Control> c = std::move(*it);
  controls_.erase(it);
  // The index counts places after the removal: in a, b, c, moving a to 1 gives b, a, c, and any
  // index above 2 puts it last.
  index = std::min(index, controls_.size());
  controls_.insert(controls_.begin() + std::ptrdiff_t(index), std::move(c));
  // The windows follow: each just after the one below it.
  HWND after = nullptr;
  for (const auto& p : controls_) {
    // A control without a window is passed over and does not break the chain.
    if (!p->holder.hwnd()) continue;
    SetWindowOrder(p->holder.hwnd(), after);
    after = p->holder.hwnd();
  }
}

Designer& Host::designer() {
  // Made on first use, so a script that never asks for the designer does not create one.
  if (!designer_) designer_ = std::make_unique<Designer>(*this);
  return *designer_;
}

void Host::ReleaseAll() {
  PageClose();
  if (frame_) {
    // The frame holds its own references to the controls, so it is cancelled before they are
    // released.
    frame_->Cancel();
    DropFrameIfClosed();
  }
  while (!controls_.empty()) {
    // Works from the back, and each control stays in the list until its release has returned.
    ReleaseControl(*controls_.back());
    controls_.pop_back();
  }
  // Called last, since a library can be unloaded only once its objects are gone.
  CoFreeUnusedLibraries();
}

}  // namespace kivhost

// The host runtime: script lines, controls, events and commands.
#include "host/host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "host/design.h"
#include "container/persist.h"
#include "container/text.h"
#include "host/words.h"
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

// Script lines longer than this are refused (a value that large is no
// configuration any control holds).
constexpr std::size_t kMaxLine = 16u << 20;
// Bounds each of L, T, R and B, so width and height are at most 200000 and a difference of two
// sides cannot overflow a LONG.
constexpr std::int64_t kMaxCoordinate = 100000;

std::string Guid(const GUID& g) { return ToUtf8(GuidToString(g)); }

// What a failed create adds: why the class could not be made and, when it
// is not (or no longer) registered, what to do.
std::string CreateAdvice(const std::u16string& cls, HRESULT hr) {
  // Text that opens with a brace was meant as a CLSID, so a parse failure is reported as such and
  // the advice to register is left out: "{12" ends here, while a class name failing with the same
  // code goes on to the advice below.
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

}  // namespace

// Ends the script rather than one command: the exception unwinds to Run, which prints the line
// number and returns 2. A control that merely refuses something is reported through Print instead,
// and the script goes on.
void Fault(std::string what) { throw ScriptFault{std::move(what)}; }

// Eight upper-case digits with leading zeros, so 255 gives 0x000000FF; ten characters and the
// terminator fit the 16-byte buffer.
std::string Hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", unsigned(v));
  return buf;
}

// The code as the contract prints it, then its name and meaning.
std::string Hr(HRESULT hr) { return DescribeHresult(hr); }

// min and max count the command word itself: "get NAME PROP" is checked with 3 and 3. Commands
// call this before they index into w, which is what makes w[1] and the later words valid to read.
void Need(const std::vector<std::u16string>& w, std::size_t min, std::size_t max,
          const char* usage) {
  if (w.size() < min || w.size() > max) Fault(std::string("usage: ") + usage);
}

// Returns a value within min to max or does not return: any other parse result, out of range
// included, becomes a fault that names the word through what. Callers rely on this when they
// narrow the result to int or LONG.
std::int64_t Integer(const std::u16string& word, std::int64_t min, std::int64_t max,
                     const char* what) {
  std::int64_t v = 0;
  const IntegerRange range{min, max, std::uint64_t(max)};
  if (ParseInteger(ToUtf8(word), range, &v) != ParseStatus::Ok)
    Fault(std::string(what) + " must be an integer from " + std::to_string(min) + " to " +
          std::to_string(max) + ", not \"" + ToUtf8(word) + "\"");
  return v;
}

namespace {

// at is the index of L. With no words from there on the result is a 100 x 50 rectangle at the
// origin; otherwise four words must follow, which CmdCreate checks first, as w[at + 3] is read
// without a test. An empty rectangle (R equal to L, or B to T) is accepted.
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

// Every file the host reads or writes goes through the platform's helpers:
// bounded reads of regular files only, atomic writes through links that
// refuse to replace a device, FIFO or socket.
void ReadFileOrFault(const std::string& path, std::string* bytes) {
  std::string why;
  if (ReadFileBounded(path, kMaxFileSize, bytes, &why) != FileStatus::Ok)
    Fault("cannot read " + path + ": " + why);
}

void WriteFileOrFault(const std::string& path, std::string_view bytes) {
  std::string why;
  if (WriteFileAtomically(path, bytes, &why) != FileStatus::Ok)
    Fault("cannot write " + path + ": " + why);
}

// Records the drawing log into *lines while it lives (nothing when null):
// the log is switched off again also when painting throws, so it never
// outlives the lines it writes to.
class DrawingLogScope {
 public:
  // The callback keeps the bare pointer, so the vector must be declared outside the scope and read
  // after it has closed, as CmdDraw and Snapshot do with their inner blocks.
  explicit DrawingLogScope(std::vector<std::string>* lines) : on_(lines != nullptr) {
    if (on_) SetGlobalDrawingLog([lines](const std::string& line) { lines->push_back(line); });
  }
  ~DrawingLogScope() {
    if (on_) SetGlobalDrawingLog({});
  }
  DrawingLogScope(const DrawingLogScope&) = delete;
  DrawingLogScope& operator=(const DrawingLogScope&) = delete;

 private:
  // Remembers whether this scope installed a log, so one built with null does not switch off a log
  // that it never set.
  bool on_;
};

}  // namespace

// The handler captures this and is how a frame opened by a control's own verb reaches the host;
// the destructor has to take it out again before the host is gone.
Host::Host(std::FILE* out) : out_(out) {
  SetPropertyFrameHandler(
      [this](std::unique_ptr<CPropertyFrame> frame) { return OnFrameOpened(std::move(frame)); });
}

// The order matters: the designer holds a reference to this host, so it goes first; the controls
// are released while the window they were activated in still exists; the frame handler, which
// captures this, is cleared before the members go; the window comes last.
Host::~Host() {
  designer_.reset();
  PageClose();
  ReleaseAll();
  SetPropertyFrameHandler({});
  if (top_) DestroyWindow(top_);
}

// Writes to the result stream and then gives the listener the same text without its newline. It
// does not flush; Run does that after each command and CmdFeed after each row.
void Host::Print(const std::string& line) {
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  if (line_listener_) line_listener_(line);
}

// Replaces the listener set before; an empty function turns the notification off, as Print tests
// it before the call.
void Host::SetLineListener(std::function<void(const std::string&)> listener) {
  line_listener_ = std::move(listener);
}

// The listener gets the structured form of what CarryOutCommand prints, after the lines are out. A
// command whose properties cannot be read is printed as failed and not offered.
void Host::SetCommandListener(std::function<void(const CommandOffer&)> listener) {
  command_listener_ = std::move(listener);
}

// The variant for callers that handle an unknown name themselves: null here, where Find faults.
// The pointer stays good while other controls are added, as the list holds unique_ptrs, and dies
// when this control is released.
Control* Host::FindControl(const std::string& name) {
  for (auto& c : controls_)
    if (c->name == name) return c.get();
  return nullptr;
}

// Creates the window on first use, so it can fault when that fails.
HWND Host::Window() {
  EnsureWindow();
  return top_;
}

// The same path as the set command, so a failure also prints its result line besides being
// returned.
HRESULT Host::Set(Control& c, const std::u16string& prop, const std::u16string& value) {
  return SetValue(c, prop, value);
}

HRESULT Host::SaveBag(Control& c, std::string* bytes) {
  return c.holder.Save(SaveFormat::Bag, bytes);
}

HRESULT Host::LoadBag(Control& c, const std::string& bytes, std::string* error) {
  // Checked before the control is touched, so that text without the bag signature gets a message
  // of its own and no load is tried.
  if (!LooksLikeBag(bytes)) {
    *error = "the text is not a KivControl property bag";
    return HRESULT_ERROR_INVALID_DATA;
  }
  return c.holder.Load(bytes, error);
}

// Returns 0 when the whole script ran, 1 when memory ran out and 2 at the first fault; nothing
// after a faulty line is executed. A control's failure is a printed result and does not change the
// return value.
int Host::Run(std::FILE* in) {
  std::string line;
  bool eof = false;
  while (!eof) {
    line.clear();
    bool too_long = false;
    int ch;
    // The rest of an overlong line is read but not stored, which bounds the memory and leaves the
    // stream at the start of the next line. The limit is 16777216 bytes without the newline.
    while ((ch = std::getc(in)) != EOF && ch != '\n') {
      if (line.size() < kMaxLine)
        line.push_back(char(ch));
      else
        too_long = true;
    }
    if (ch == EOF) {
      eof = true;
      // A script that ends with a newline has no further line, so "a\n" and "a" both count as one.
      // A last line without a newline is still executed, and the loop ends after it.
      if (line.empty() && !too_long) break;
    }
    // Counted before anything can fault, blank and comment lines included, so that messages carry
    // the number an editor shows.
    ++line_;
    try {
      if (too_long) Fault("the line is longer than " + std::to_string(kMaxLine >> 20) + " MiB");
      // Lets scripts with CR LF line ends work; just one CR is taken off.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Tested before the blank and comment check below, so inside a block "#" starts no comment:
      // such a line is taken as an entry and faults if it has no "=".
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
      // A reader at the other end of a pipe sees the results of this command before the next line
      // is read.
      std::fflush(out_);
    } catch (const std::bad_alloc&) {
      // Where no result line can say it (a line's own words, say); every
      // file written so far is whole, as every write is atomic.
      std::fflush(out_);
      std::fprintf(stderr, "kivhost: line %d: out of memory\n", line_);
      std::fflush(stderr);
      return 1;
    } catch (const ScriptFault& f) {
      // Results already printed go out before the message, which keeps the two in order where both
      // streams end in the same place.
      std::fflush(out_);
      std::fprintf(stderr, "kivhost: line %d: %s\n", line_, f.what.c_str());
      std::fflush(stderr);
      return 2;
    }
  }
  std::fflush(out_);
  // The script ended inside a block. The gathered bag is dropped without being loaded, since
  // loading happens at "end", and the control keeps its values.
  if (configuring_) {
    std::fprintf(stderr, "kivhost: line %d: configure %s has no \"end\" line\n",
                 configuring_->first_line, configuring_->name.c_str());
    std::fflush(stderr);
    return 2;
  }
  return 0;
}

// w must hold at least one word. Related commands share a handler told apart by flags: create and
// load, the three button commands, draw and paint. A new command needs a line here and its own
// Need check.
void Host::Execute(const Words& w) {
  const std::string cmd = ToUtf8(w[0]);
  if (cmd == "window") return CmdWindow(w);
  if (cmd == "ambient") return CmdAmbient(w);
  if (cmd == "create") return CmdCreate(w, false);
  if (cmd == "load") return CmdCreate(w, true);
  if (cmd == "reload") return CmdReload(w);
  if (cmd == "save") return CmdSave(w);
  if (cmd == "set") return CmdSet(w);
  if (cmd == "get") return CmdGet(w);
  if (cmd == "call") return CmdCall(w);
  if (cmd == "dump") return CmdDump(w);
  if (cmd == "modified") return CmdModified(w);
  if (cmd == "redraws") return CmdRedraws(w);
  if (cmd == "tap") return CmdButton(w, true, true);
  if (cmd == "down") return CmdButton(w, true, false);
  if (cmd == "up") return CmdButton(w, false, true);
  if (cmd == "focus") return CmdFocus(w);
  if (cmd == "pages") return CmdPages(w);
  if (cmd == "verb") return CmdVerb(w);
  if (cmd == "frame") return CmdFrame(w);
  if (cmd == "draw") return CmdDraw(w, true);
  if (cmd == "paint") return CmdDraw(w, false);
  if (cmd == "snapshot") return CmdSnapshot(w);
  if (cmd == "release") return CmdRelease(w);
  if (cmd == "feed") return CmdFeed(w);
  if (cmd == "configure") return CmdConfigure(w);
  if (cmd == "design") return CmdDesign(w);
  if (cmd == "bind") return CmdBind(w);
  if (cmd == "tagprefix") return CmdTagPrefix(w);
  if (cmd == "page") return CmdPage(w);
  Fault("unknown command \"" + cmd + "\"");
}

// Faults instead of returning null, so handlers can use the result straight away. The reference is
// valid until that control is released.
Control& Host::Find(const std::u16string& name) {
  for (auto& c : controls_)
    if (c->name == ToUtf8(name)) return *c;
  Fault("unknown control \"" + ToUtf8(name) + "\"");
}

// Does nothing when the window exists, so every path that needs it may call this. Waiting until
// first use is what lets a window command set the size beforehand.
void Host::EnsureWindow() {
  if (top_) return;
  top_ = CreateTopLevelWindow(width_, height_);
  if (!top_) Fault("cannot create a host window of " + std::to_string(width_) + " x " +
                   std::to_string(height_));
}

// ---- host window and ambient flag ------------------------------------------------------
void Host::CmdWindow(const Words& w) {
  Need(w, 3, 3, "window W H");
  const int width = int(Integer(w[1], 1, 4096, "W"));
  const int height = int(Integer(w[2], 1, 4096, "H"));
  // Existing controls were activated in the current window, which is about to be destroyed.
  if (!controls_.empty()) Fault("window must come before the first control");
  // A window can exist without controls, for instance after a snapshot or a failed create. It is
  // destroyed here and made again in the new size by the next EnsureWindow.
  if (top_) {
    DestroyWindow(top_);
    top_ = nullptr;
  }
  width_ = width;
  height_ = height;
}

void Host::CmdAmbient(const Words& w) {
  Need(w, 2, 2, "ambient true|false|bool:N|i4:N|none");
  const std::string v = ToUtf8(w[1]);
  // The two typed forms let a script answer with values that true and false cannot give: bool:1 is
  // a VARIANT_BOOL that is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), and i4:N answers with
  // another type altogether. A number out of range falls through to the fault.
  AmbientAnswer a;
  std::int64_t n = 0;
  if (v == "true") {
    a = AmbientAnswer::Bool(VARIANT_TRUE);
  } else if (v == "false") {
    a = AmbientAnswer::Bool(VARIANT_FALSE);
  } else if (v == "none") {
    a = AmbientAnswer::None();
  } else if (v.starts_with("bool:") && ParseInteger(v.substr(5), kI2Range, &n) == ParseStatus::Ok) {
    a = AmbientAnswer::Bool(VARIANT_BOOL(n));
  } else if (v.starts_with("i4:") && ParseInteger(v.substr(3), kI4Range, &n) == ParseStatus::Ok) {
    a = AmbientAnswer::I4(LONG(n));
  } else {
    Fault("ambient takes true, false, bool:N (16-bit), i4:N or none, not \"" + v + "\"");
  }
  // After KeepAmbientTrue the word is still checked and a bad one still faults, but a good one has
  // no effect. The sites are given the address of ambient_, so it is assigned in place.
  if (!ambient_kept_true_) ambient_ = a;
}

// Sets the answer first and then locks it against later ambient commands in the script.
void Host::KeepAmbientTrue() {
  ambient_ = AmbientAnswer::Bool(VARIANT_TRUE);
  ambient_kept_true_ = true;
}

// ---- controls ------------------------------------------------------------------------------
void Host::CmdCreate(const Words& w, bool load) {
  if (load)
    Need(w, 4, 8, "load NAME CLASS FILE [L T R B]");
  else
    Need(w, 3, 7, "create NAME CLASS [L T R B]");
  // Index of the first optional word: 3 after "create NAME CLASS", 4 when FILE comes in between.
  const std::size_t rect_at = load ? 4 : 3;
  // Need above checks just the bounds. This refuses a partial rectangle: "create a C 0 0" has five
  // words, which lies within 3 to 7 but is neither 3 nor 7.
  if (w.size() != rect_at && w.size() != rect_at + 4)
    Fault(load ? "usage: load NAME CLASS FILE [L T R B]" : "usage: create NAME CLASS [L T R B]");
  const std::string name = ToUtf8(w[1]);
  // A feed heading is split at its first dot into NAME and PROP, so a dotted name could not be
  // addressed there, and "focus none" would be ambiguous with a control of that name.
  if (name.empty() || name.find('.') != std::string::npos || name == "none")
    Fault("\"" + name + "\" cannot name a control (no dots; \"none\" is taken)");
  for (auto& c : controls_)
    if (c->name == name) Fault("there is already a control \"" + name + "\"");
  // The rectangle and the file are read before Create, so a fault in either leaves no window or
  // control behind.
  const RECT rect = ParseRect(w, rect_at);
  std::string bytes;
  std::string file;
  if (load) {
    file = ToUtf8(w[3]);
    ReadFileOrFault(file, &bytes);
  }
  Create(name, w[2], rect, load ? &bytes : nullptr, file);
}

// Makes a new control without a script line. The rules for names (unique, not empty, no dot, not
// "none") are checked in CmdCreate and not here, so the caller has to keep them.
HRESULT Host::CreateControl(const std::string& name, const std::u16string& cls, const RECT& rect) {
  return Create(name, cls, rect, nullptr, std::string());
}

// Creates, initialises (as new, or from bytes read from file) and
// activates one control, printing the lines create and load print.
HRESULT Host::Create(const std::string& name, const std::u16string& cls, const RECT& rect,
                     const std::string* bytes, const std::string& file) {
  const bool load = bytes != nullptr;
  EnsureWindow();
  // Common start of the failure lines, for example "a create failed " or "a load failed ".
  const std::string failed = name + (load ? " load failed " : " create failed ");

  // The class is resolved first, so an unknown one is reported before any object or site is made.
  CLSID clsid{};
  HRESULT hr = ControlHolder::ClassOf(cls, &clsid);
  if (FAILED(hr)) {
    Print(failed + Hr(hr) + CreateAdvice(cls, hr));
    return hr;
  }

  // Owned by this function until the end, so each early return below drops the unfinished control
  // and its name stays free.
  auto c = std::make_unique<Control>();
  c->name = name;
  c->rect = rect;
  c->class_name = cls;
  ComPtr<ClientSite> site = ClientSite::Create(&ambient_);
  hr = c->holder.Create(clsid, site.get());
  if (FAILED(hr)) {
    Print(failed + Hr(hr) + CreateAdvice(cls, hr));
    return hr;
  }
  // A configuration that does not load leaves the name bound to the control
  // with its initial values, so the script can go on with it.
  std::string load_failure;
  if (load) {
    // The message is kept back instead of printed, and hr is overwritten by InitNew: a load that
    // fails can still end in S_OK with the control created, and the kept line tells the script
    // about it.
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
  // Initialising comes before activation, because a COM control may not be used until InitNew or
  // Load has run; a control that failed to initialise is not shown.
  if (SUCCEEDED(hr)) hr = Activate(*c);
  if (FAILED(hr)) {
    // The load failure is printed ahead of the activation or InitNew failure, in the order in
    // which they happened.
    c->holder.Release();
    if (!load_failure.empty()) Print(load_failure);
    Print(failed + Hr(hr));
    return hr;
  }
  if (!load_failure.empty()) Print(load_failure);
  // Events: the sink subscribes to the control's default source interface.
  hr = c->holder.Advise([this, name](DISPID id, DISPPARAMS* params) { OnEvent(name, id, params); });
  // Any result but S_OK counts as offering no events, other success codes too. The control is kept
  // and S_OK returned; the notice goes to stderr so that the result lines stay as the script
  // expects them.
  if (hr != S_OK)
    std::fprintf(stderr, "kivhost: line %d: %s offers no events; taps are not reported\n", line_,
                 name.c_str());
  TakeInvalidateCount(c->holder.hwnd());  // creation is not a redraw request of the script's
  // Listed only once it is complete, so Find and NameOf do not meet a control that is half made.
  controls_.push_back(std::move(c));
  return S_OK;
}

// Adds a notice on stderr for a control that has no window after activation; the code is still
// returned, and Create prints the result line and releases the control.
HRESULT Host::Activate(Control& c) {
  const HRESULT hr = c.holder.Activate(top_, c.rect);
  if (hr == E_UNEXPECTED && !c.holder.hwnd())
    std::fprintf(stderr, "kivhost: line %d: %s made no window when activated\n", line_,
                 c.name.c_str());
  return hr;
}

void Host::CmdReload(const Words& w) {
  Need(w, 3, 3, "reload NAME FILE");
  Control& c = Find(w[1]);
  const std::string file = ToUtf8(w[2]);
  std::string bytes;
  // A file that cannot be read is a fault and ends the script, whereas bytes the control refuses
  // give a result line and the script goes on.
  ReadFileOrFault(file, &bytes);
  // A failed reload must leave every value of the control as it was, but
  // some failures (bytes after the end of a stream) show only once a load
  // has run. So the configuration is loaded into a scratch object of the
  // control's class first, and into the control only when that succeeded.
  std::string why;
  HRESULT hr = LoadIntoScratch(c, bytes, &why);
  if (SUCCEEDED(hr)) hr = c.holder.Load(bytes, &why);
  if (FAILED(hr)) Print(c.name + " reload failed " + Hr(hr) + "; " + file + (why.empty() ? "" : ": " + why));
}

// ---- configure NAME ... end: a property bag inline ----------------------------------------
void Host::CmdConfigure(const Words& w) {
  Need(w, 2, 2, "configure NAME");
  Control& c = Find(w[1]);
  // A non-null configuring_ is the switch that makes Run pass the following lines to ConfigureLine
  // until "end". The name is stored rather than a pointer to the control, together with the line
  // number for later messages.
  configuring_ = std::make_unique<PendingConfiguration>();
  configuring_->name = c.name;
  configuring_->first_line = line_;
  // With the signature as its first line, the gathered text is a complete bag that Load takes as
  // if it came from a file.
  configuring_->bag = std::string(kBagSignature) + "\n";
}

// One line inside the block: an entry of the bag (leading blanks are
// indentation; no entry name starts with one), or "end".
void Host::ConfigureLine(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  // Blank lines in the block are skipped. Trailing blanks are not trimmed: they belong to a value,
  // and "end " with a space after it is not the end line but a fault.
  if (first == std::string::npos) return;
  const std::string_view entry = std::string_view(line).substr(first);
  if (entry == "end") return EndConfigure();
  // The block is part of the script: a line that is no entry is a fault
  // of the script at that line, as a malformed command is.
  const std::size_t eq = entry.find('=');
  // Receives the decoded text just to check the escapes; the entry goes into the bag still
  // escaped, because the bag is decoded when it is loaded. The first "=" separates, so "A=b=c"
  // gives the name A and the value b=c.
  std::u16string part;
  if (eq == std::string_view::npos || eq == 0)
    Fault("configure " + configuring_->name + ": expected Name=value or end");
  if (!BagUnescape(entry.substr(0, eq), &part) || !BagUnescape(entry.substr(eq + 1), &part))
    Fault("configure " + configuring_->name + ": unknown escape (only \\\\ \\n \\r \\t \\uXXXX)");
  // Tested before appending, the 1 being the newline, so the bag stays within the same limit as a
  // file that is read.
  if (configuring_->bag.size() + entry.size() + 1 > kMaxFileSize)
    Fault("configure " + configuring_->name + " is larger than " +
          std::to_string(kMaxFileSize >> 20) + " MiB");
  configuring_->bag += entry;
  configuring_->bag += '\n';
}

void Host::EndConfigure() {
  // Moved out first, so that configuring_ is null on every way out, a fault included, and the next
  // script line is a command again.
  const std::unique_ptr<PendingConfiguration> block = std::move(configuring_);
  // Looked up by name again, since no pointer is held from the configure line to the end line.
  Control* c = FindControl(block->name);
  if (!c) Fault("unknown control \"" + block->name + "\"");
  // As reload: a block the control refuses leaves every value as it was.
  std::string why;
  HRESULT hr = LoadIntoScratch(*c, block->bag, &why);
  if (SUCCEEDED(hr)) hr = c->holder.Load(block->bag, &why);
  if (FAILED(hr))
    Print(c->name + " configure failed " + Hr(hr) + "; the block of line " +
          std::to_string(block->first_line) + (why.empty() ? "" : ": " + why));
}

// Loads bytes into a throwaway object, never activated and so without a window, to learn whether
// the real control would take them. The callers load the control itself only after this succeeds.
// why is filled by the Load alone; a failure before it leaves the text empty and the message goes
// without a reason.
HRESULT Host::LoadIntoScratch(Control& c, const std::string& bytes, std::string* why) {
  ComPtr<IPersistStreamInit> psi;
  CLSID clsid{};
  // The class is asked of the live object, so the scratch one is of the very class that will get
  // the bytes.
  KIV_RETURN_IF_FAILED(c.holder.unknown()->QueryInterface(IID_IPersistStreamInit, psi.put_void()));
  KIV_RETURN_IF_FAILED(psi->GetClassID(&clsid));
  ControlHolder scratch;  // released as it goes
  ComPtr<ClientSite> site = ClientSite::Create(&ambient_);
  KIV_RETURN_IF_FAILED(scratch.Create(clsid, site.get()));
  return scratch.Load(bytes, why);
}

void Host::CmdSave(const Words& w) {
  Need(w, 3, 4, "save NAME FILE [bag|stream]");
  Control& c = Find(w[1]);
  const std::string file = ToUtf8(w[2]);
  // The word is optional; without it the text form is written.
  const std::string format = w.size() == 4 ? ToUtf8(w[3]) : "bag";
  if (format != "bag" && format != "stream") Fault("save takes bag or stream, not \"" + format + "\"");
  std::string bytes;
  const HRESULT hr = c.holder.Save(format == "bag" ? SaveFormat::Bag : SaveFormat::Stream, &bytes);
  // A failed save leaves the file as it was.
  if (FAILED(hr)) return Print(c.name + " save failed " + Hr(hr));
  WriteFileOrFault(file, bytes);
}

// The one place where set, feed and the public Set change a property. A refusal is printed and
// returned but is not a fault, so a feed goes on with its next cell.
HRESULT Host::SetValue(Control& c, const std::u16string& prop, const std::u16string& value) {
  const HRESULT hr = c.holder.Set(prop, value);
  if (FAILED(hr)) Print(c.name + "." + ToUtf8(prop) + " set failed " + Hr(hr));
  return hr;
}

void Host::CmdSet(const Words& w) {
  Need(w, 4, 4, "set NAME PROP VALUE");
  SetValue(Find(w[1]), w[2], w[3]);
}

void Host::CmdGet(const Words& w) {
  Need(w, 3, 3, "get NAME PROP");
  Control& c = Find(w[1]);
  const std::string head = c.name + "." + ToUtf8(w[2]);
  Variant v;
  // Filled by Get and passed to FormatValue, which needs it because the variant alone does not
  // tell a colour from a plain number.
  bool is_color = false;
  const HRESULT hr = c.holder.Get(w[2], &v.v, &is_color);
  if (FAILED(hr)) return Print(head + " get failed " + Hr(hr));
  Print(head + " = " + FormatValue(v.v, is_color));
}

void Host::CmdCall(const Words& w) {
  Need(w, 3, 3, "call NAME METHOD");
  Control& c = Find(w[1]);
  const std::string head = c.name + "." + ToUtf8(w[2]) + "()";
  Variant v;
  const HRESULT hr = c.holder.Call(w[2], &v.v);
  if (FAILED(hr)) return Print(head + " failed " + Hr(hr));
  // Nothing is known here of a result being a colour, so it is formatted as a plain value.
  Print(head + " = " + FormatValue(v.v, false));
}

void Host::CmdDump(const Words& w) {
  Need(w, 2, 2, "dump NAME");
  Control& c = Find(w[1]);
  std::vector<PropertyInfo> props;
  const HRESULT hr = c.holder.Properties(&props);
  if (FAILED(hr)) return Print(c.name + " dump failed " + Hr(hr));
  // A property that cannot be read gets its own failure line and the rest still follow. The ids
  // and colour flags come from the list, so no name is looked up again.
  for (const PropertyInfo& p : props) {
    const std::string head = c.name + "." + ToUtf8(p.name);
    Variant v;
    const HRESULT g = GetProperty(c.holder.dispatch(), p.dispid, &v.v);
    if (FAILED(g))
      Print(head + " get failed " + Hr(g));
    else
      Print(head + " = " + FormatValue(v.v, p.type.is_color));
  }
}

void Host::CmdModified(const Words& w) {
  Need(w, 2, 2, "modified NAME");
  Control& c = Find(w[1]);
  ComPtr<IPersistStreamInit> psi;
  HRESULT hr = c.holder.unknown()->QueryInterface(IID_IPersistStreamInit, psi.put_void());
  // IsDirty answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so failure
  // is ruled out first and the answer is then compared with S_OK.
  if (SUCCEEDED(hr)) hr = psi->IsDirty();
  if (FAILED(hr)) return Print(c.name + " modified failed " + Hr(hr));
  Print(c.name + (hr == S_OK ? " modified yes" : " modified no"));
  if (hr == S_OK) {
    // Saving with fClearDirty is how a container clears the flag.
    ComPtr<MemoryStream> scratch = MemoryStream::Create();
    // Asking thus resets the flag: a second "modified" straight after answers no unless something
    // changed in between. The saved bytes are thrown away, and so is the result of the save.
    psi->Save(scratch.get(), TRUE);
  }
}

void Host::CmdRedraws(const Words& w) {
  Need(w, 2, 2, "redraws NAME");
  Control& c = Find(w[1]);
  // The requests PaintNow took off the window's counter are added to those since: 2 carried and 1
  // new print as 3. Reading empties both, so the next redraws counts from here.
  const int n = c.carried_redraws + TakeInvalidateCount(c.holder.hwnd());
  c.carried_redraws = 0;
  Print(c.name + " redraws " + std::to_string(n));
}

// ---- input ---------------------------------------------------------------------------------
void Host::CmdButton(const Words& w, bool down, bool up) {
  Need(w, 3, 3, down && up ? "tap NAME left|right" : down ? "down NAME left|right" : "up NAME left|right");
  Control& c = Find(w[1]);
  const std::string button = ToUtf8(w[2]);
  if (button != "left" && button != "right") Fault("the button is left or right, not \"" + button + "\"");
  const bool left = button == "left";
  RECT client{};
  GetClientRect(c.holder.hwnd(), &client);
  // The middle of the client area, whose left and top are zero: a 100 x 50 control is pressed at
  // (50, 25).
  const LPARAM at = MAKELPARAM(client.right / 2, client.bottom / 2);
  const HWND hwnd = c.holder.hwnd();  // an event handler never releases controls, but stay safe
  // SendMessage returns after the control has handled the press, so the lines of an event it
  // raises are printed before the command ends. wParam names the button held during the press and
  // is 0 on release.
  if (down)
    SendMessage(hwnd, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, left ? MK_LBUTTON : MK_RBUTTON, at);
  if (up) SendMessage(hwnd, left ? WM_LBUTTONUP : WM_RBUTTONUP, 0, at);
}

void Host::CmdFocus(const Words& w) {
  Need(w, 2, 2, "focus NAME|none");
  // Cannot hide a control, as CmdCreate refuses "none" as a name.
  if (ToUtf8(w[1]) == "none") {
    SetFocus(nullptr);
    return;
  }
  SetFocus(Find(w[1]).holder.hwnd());
}

std::string Host::NameOf(IUnknown* object) {
  if (!object) return "?";
  // Pointers to different interfaces of one object may differ, but COM promises the same pointer
  // for each query for IUnknown, so that one is compared with the controls' own. A null, failing
  // or unlisted object gives "?".
  ComPtr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IID_IUnknown, identity.put_void())) || !identity) return "?";
  for (auto& c : controls_)
    if (c->holder.unknown() == identity.get()) return c->name;
  return "?";
}

void Host::OnEvent(const std::string& name, DISPID id, DISPPARAMS* params) {
  // DISPID 1 is handled as OnClick; any other event is printed by number and carries no command.
  if (id != 1) {
    Print("event " + name + " DISPID " + std::to_string(id));
    return;
  }
  // A borrowed pointer that the caller keeps alive during the call, hence no AddRef or Release. It
  // stays null when the arguments do not have the expected form; the event is then printed with
  // "?" and nothing is carried out.
  IDispatch* source = nullptr;
  if (params && params->cArgs >= 1 && params->rgvarg) {
    // Arguments come last to first: Source, the only one, is the last entry.
    const VARIANT& arg = params->rgvarg[params->cArgs - 1];
    if (arg.vt == VT_DISPATCH)
      source = arg.pdispVal;
    else if (arg.vt == (VT_DISPATCH | VT_BYREF) && arg.byref)
      source = *static_cast<IDispatch**>(arg.byref);
  }
  Print("event " + name + " OnClick Source=" + NameOf(source));
  if (source) CarryOutCommand(name, source);
}

// Reads the command from the properties of the object that raised the click, as they are at that
// moment. ControlType selects the form: 0 is none, 1 buttons, 2 numeric, and anything else is
// reported as unknown.
void Host::CarryOutCommand(const std::string& name, IDispatch* source) {
  HRESULT failure = S_OK;
  // The first failure sticks and turns the later reads into no-ops, so a group of reads needs one
  // check at its end, and the code printed is that of the first property that failed. Conversion
  // to vt lets the callers read lVal or the string without testing the type.
  auto read = [&](const std::u16string& prop, VARTYPE vt, VARIANT* out) {
    if (FAILED(failure)) return;
    DISPID id = 0;
    Variant raw;
    HRESULT hr = FindDispId(source, prop, &id);
    if (SUCCEEDED(hr)) hr = GetProperty(source, id, &raw.v);
    if (SUCCEEDED(hr)) hr = VariantChangeType(out, &raw.v, 0, vt);
    if (FAILED(hr)) failure = hr;
  };
  // A null BSTR counts as an empty string. The length comes from SysStringLen, so a NUL inside the
  // text does not cut it short.
  auto text = [](const VARIANT& v) {
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal))
                                        : std::u16string();
  };
  CommandOffer offer;
  offer.name = name;
  // Called after the lines are printed, so a listener that prints something itself comes after
  // them.
  auto offered = [&](CommandOffer::Kind kind) {
    offer.kind = kind;
    if (command_listener_) command_listener_(offer);
  };
  Variant type;
  read(u"ControlType", VT_I4, &type.v);
  if (FAILED(failure)) return Print("command " + name + " failed " + Hr(failure));
  const LONG kind = type.v.lVal;
  if (kind == 0) {
    Print("command " + name + " none");
    return offered(CommandOffer::None);
  }
  if (kind == 2) {
    Variant expr, target;
    read(u"ControlNumericExpression", VT_BSTR, &expr.v);
    read(u"ControlNumericTarget", VT_BSTR, &target.v);
    if (FAILED(failure)) return Print("command " + name + " failed " + Hr(failure));
    Print("command " + name + " numeric expression " + QuoteString(text(expr.v)) + " target " +
          QuoteString(text(target.v)));
    offer.expression = ToUtf8(text(expr.v));
    offer.target = ToUtf8(text(target.v));
    return offered(CommandOffer::Numeric);
  }
  if (kind != 1) {
    Print("command " + name + " unknown " + std::to_string(kind));
    offer.unknown_type = kind;
    return offered(CommandOffer::Unknown);
  }
  // The lines are held back until all five buttons are read: a failure at button 4 then prints one
  // failure line and no partial list.
  std::vector<std::string> lines;
  for (int k = 1; k <= 5; ++k) {
    const std::u16string b = u"ControlButton" + ToUtf16(std::to_string(k));
    Variant label, tag, back, fore;
    read(b + u"Label", VT_BSTR, &label.v);
    read(b + u"Tag", VT_BSTR, &tag.v);
    read(b + u"BackColor", VT_I4, &back.v);
    read(b + u"ForeColor", VT_I4, &fore.v);
    if (FAILED(failure)) return Print("command " + name + " failed " + Hr(failure));
    // A button without a label is left out, but the others keep their numbers: labels on 1 and 4
    // print as button 1 and button 4. Its properties were read before this test, so a failure in
    // an unlabelled button still fails the command.
    if (text(label.v).empty()) continue;
    char colours[64];
    std::snprintf(colours, sizeof colours, " back 0x%08X fore 0x%08X", unsigned(back.v.lVal),
                  unsigned(fore.v.lVal));
    lines.push_back("  button " + std::to_string(k) + " " + QuoteString(text(label.v)) + " tag " +
                    QuoteString(text(tag.v)) + colours);
    offer.buttons.push_back({k, ToUtf8(text(label.v)), ToUtf8(text(tag.v)),
                             std::uint32_t(back.v.lVal), std::uint32_t(fore.v.lVal)});
  }
  Print("command " + name + " buttons");
  for (const auto& l : lines) Print(l);
  offered(CommandOffer::Buttons);
}

// ---- design time ---------------------------------------------------------------------------
void Host::CmdPages(const Words& w) {
  Need(w, 2, 2, "pages NAME");
  Control& c = Find(w[1]);
  ComPtr<ISpecifyPropertyPages> spp;
  // Starts out empty, so a GetPages that sets nothing prints no lines and the free below gets
  // null, which it allows.
  CAUUID pages{0, nullptr};
  HRESULT hr = c.holder.unknown()->QueryInterface(IID_ISpecifyPropertyPages, spp.put_void());
  if (SUCCEEDED(hr)) hr = spp->GetPages(&pages);
  if (FAILED(hr)) return Print(c.name + " pages failed " + Hr(hr));
  for (ULONG i = 0; i < pages.cElems && pages.pElems; ++i) Print("page " + Guid(pages.pElems[i]));
  // By the COM contract the array from GetPages belongs to the caller.
  CoTaskMemFree(pages.pElems);
}

void Host::CmdVerb(const Words& w) {
  Need(w, 3, 3, "verb NAME properties");
  Control& c = Find(w[1]);
  if (ToUtf8(w[2]) != "properties") Fault("the only verb is properties, not \"" + ToUtf8(w[2]) + "\"");
  RefuseSecondFrame();
  // A copy, as DoVerb takes a pointer to it and the stored rectangle should not depend on what the
  // control does with it.
  RECT pos = c.rect;
  // A frame that opens comes back through the handler set in the constructor, and OnFrameOpened
  // prints its line; only a failure is printed here.
  const HRESULT hr = c.holder.ole()->DoVerb(OLEIVERB_PROPERTIES, nullptr, c.holder.site(), 0, top_, &pos);
  if (FAILED(hr)) Print(c.name + " verb failed " + Hr(hr));
}

// ---- painting -------------------------------------------------------------------------------
void Host::PaintNow(Control& c) {
  // The host's own invalidation is not one of the control's redraw requests.
  c.carried_redraws += TakeInvalidateCount(c.holder.hwnd());
  InvalidateRect(c.holder.hwnd(), nullptr, TRUE);
  UpdateWindow(c.holder.hwnd());
  // One of the counted requests is the InvalidateRect above. A control that asks for one more
  // redraw while painting gives 2, of which 1 is carried to the next redraws; max keeps a count of
  // 0 from becoming -1.
  c.carried_redraws += std::max(0, TakeInvalidateCount(c.holder.hwnd()) - 1);
}

// Each line ends with a newline, the last one too; an empty log still writes an empty file.
void Host::WriteLog(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  WriteFileOrFault(path, text);
}

void WritePngOrFault(const std::string& path, const PixelBuffer& fb, const RECT& r) {
  RECT whole{0, 0, fb.width, fb.height}, part{};
  // The part outside the buffer is cut off: a rectangle from 600 to 700 in a buffer 640 wide gives
  // 40 columns. With nothing left there is no picture to write, which is a fault.
  if (!IntersectRect(&part, &r, &whole)) Fault("nothing of it lies inside the host window");
  std::string error;
  if (!WritePng(path, fb, &part, &error)) Fault(error);
}

void Host::CmdDraw(const Words& w, bool write) {
  if (write)
    Need(w, 3, 4, "draw NAME FILE.png [LOG]");
  else
    Need(w, 2, 3, "paint NAME [COUNT]");
  Control& c = Find(w[1]);
  if (!write) {
    // The count lets one line repaint many times; no file is written on this path.
    const std::int64_t count = w.size() == 3 ? Integer(w[2], 1, 1000000, "COUNT") : 1;
    for (std::int64_t i = 0; i < count; ++i) PaintNow(c);
    return;
  }
  std::vector<std::string> log;
  const bool logging = w.size() == 4;
  {
    // The inner block ends the recording before the log is written and before any later painting
    // could add to it.
    const DrawingLogScope scope(logging ? &log : nullptr);
    PaintNow(c);
  }
  RECT r{};
  // The control has no surface of its own here: its window rectangle picks its part out of the top
  // window's surface.
  GetWindowRect(c.holder.hwnd(), &r);
  WritePngOrFault(ToUtf8(w[2]), *GetWindowSurface(top_), r);
  if (logging) WriteLog(ToUtf8(w[3]), log);
}

// Unlike draw, this invalidates nothing: it paints what is pending, so a log holds just that
// drawing, while the picture shows the whole window. It works before the first control too, as the
// window is made when missing.
void Host::Snapshot(const std::string& png, const std::string* log_path) {
  EnsureWindow();
  std::vector<std::string> log;
  {
    const DrawingLogScope scope(log_path ? &log : nullptr);
    PaintPendingWindows(top_);
  }
  const PixelBuffer& fb = *GetWindowSurface(top_);
  WritePngOrFault(png, fb, RECT{0, 0, fb.width, fb.height});
  if (log_path) WriteLog(*log_path, log);
}

void Host::CmdSnapshot(const Words& w) {
  Need(w, 2, 3, "snapshot FILE.png [LOG]");
  const std::string log = w.size() == 3 ? ToUtf8(w[2]) : std::string();
  Snapshot(ToUtf8(w[1]), w.size() == 3 ? &log : nullptr);
}

// ---- the property frame ----------------------------------------------------------------------
void Host::RefuseSecondFrame() {
  // Tests frame_ itself and not IsOpen, which relies on DropFrameIfClosed being called after each
  // command that can close the frame.
  if (frame_) Fault("a property frame is open already (frame ok or frame cancel closes it)");
  if (page_) Fault("a page is open: page close first");
}

// To be called after anything that may have closed the frame; an open one is left alone. The page
// goes before the frame, and the prompt handler, which captures this, is removed. References from
// OpenFrame are dead afterwards, so callers use them before this.
void Host::DropFrameIfClosed() {
  if (!frame_ || frame_->IsOpen()) return;
  PageClose();
  SetPromptHandler({});
  frame_prompts_.clear();
  frame_.reset();
}

// Takes over the frame. The line printed lists the objects by name, separated by commas, and then
// the class of each page, so two controls a and b start it with "frame a,b".
HRESULT Host::OnFrameOpened(std::unique_ptr<CPropertyFrame> frame) {
  if (!frame) return E_POINTER;
  std::string names;
  for (const ComPtr<IUnknown>& o : frame->GetObjects()) {
    if (!names.empty()) names += ',';
    names += NameOf(o.get());
  }
  if (names.empty()) names = "?";
  std::string line = "frame " + names;
  for (int i = 0; i < frame->GetPageCount(); ++i) line += " " + Guid(frame->GetPageClassID(i));
  Print(line);
  if (frame->GetPageCount() == 0)
    Print(frame->GetObjects().size() > 1 ? "  no pages in common" : "  no pages");
  frame_ = std::move(frame);
  // Prompts are collected instead of shown; CmdFrame prints them after a failed apply, and
  // TakeFramePrompts hands them to other callers.
  SetPromptHandler([this](HWND, const std::u16string& text) { frame_prompts_.push_back(text); });
  return S_OK;
}

// Faults unless a frame exists and is still open, so the subcommands can use the reference without
// a test.
CPropertyFrame& Host::OpenFrame() {
  if (!frame_ || !frame_->IsOpen()) Fault("no property frame is open (verb NAME properties or frame open opens one)");
  return *frame_;
}

void Host::CmdFrame(const Words& w) {
  // The upper bound is in effect no limit, as frame open takes any number of names; each
  // subcommand checks its own count again.
  Need(w, 2, 1u << 20, "frame open|tab|apply|ok|cancel|draw ...");
  const std::string sub = ToUtf8(w[1]);
  if (sub == "open") {
    Need(w, 3, 1u << 20, "frame open NAME [NAME ...]");
    RefuseSecondFrame();
    std::vector<IUnknown*> objects;
    for (std::size_t i = 2; i < w.size(); ++i) objects.push_back(Find(w[i]).holder.unknown());
    const HRESULT hr = OleCreatePropertyFrameOnSelection(top_, nullptr, ULONG(objects.size()), objects.data());
    if (FAILED(hr)) Print("frame open failed " + Hr(hr));
    return;
  }
  if (sub == "tab") {
    Need(w, 3, 3, "frame tab N");
    CPropertyFrame& f = OpenFrame();
    // Comes before Integer, whose range 1 to 0 would make no sense for a frame without pages.
    if (f.GetPageCount() == 0) Fault("the frame has no tabs");
    const int n = int(Integer(w[2], 1, f.GetPageCount(), "N"));
    // As a click on the tab.
    const RECT r = f.GetTabRect(n - 1);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessage(f.GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessage(f.GetSafeHwnd(), WM_LBUTTONUP, 0, at);
    DropFrameIfClosed();
    return;
  }
  if (sub == "apply" || sub == "ok") {
    Need(w, 2, 2, sub == "ok" ? "frame ok" : "frame apply");
    CPropertyFrame& f = OpenFrame();
    int failed = -1;
    // Prompts left from earlier input are dropped, so those printed below belong to this apply.
    frame_prompts_.clear();
    const HRESULT hr = sub == "ok" ? f.OK(&failed) : f.Apply(&failed);
    if (SUCCEEDED(hr)) {
      Print("frame apply ok");
    } else {
      // failed is a page index from 0, so page 0 prints as 1; if it was left at -1, the line says
      // 0.
      Print("frame apply failed " + std::to_string(failed + 1));
      PrintPromptsAndFocus(frame_prompts_, f.GetPageWindow(failed));
    }
    // After the last use of f, because this destroys the frame when ok has closed it. While the
    // frame stays open, the script can go on with it.
    DropFrameIfClosed();
    return;
  }
  if (sub == "cancel") {
    Need(w, 2, 2, "frame cancel");
    OpenFrame().Cancel();
    DropFrameIfClosed();
    return;
  }
  if (sub == "draw") {
    Need(w, 3, 3, "frame draw FILE.png");
    CPropertyFrame& f = OpenFrame();
    f.Redraw();
    const PixelBuffer& fb = *f.GetSurface();
    WritePngOrFault(ToUtf8(w[2]), fb, RECT{0, 0, fb.width, fb.height});
    return;
  }
  Fault("unknown frame command \"" + sub + "\" (open, tab, apply, ok, cancel or draw)");
}

HRESULT Host::OpenPropertyFrame(const std::vector<std::string>& names) {
  // PropertyFrame first clears away a frame that has closed by itself, so only one that is really
  // open refuses the call. Busy, unknown names and an empty list come back as codes and not as
  // faults.
  if (PropertyFrame() || page_) return E_ACCESSDENIED;
  std::vector<Control*> chosen;
  // Every name is resolved before anything opens, so one unknown name leaves no frame behind.
  for (const std::string& n : names) {
    Control* c = FindControl(n);
    if (!c) return DISP_E_UNKNOWNNAME;
    chosen.push_back(c);
  }
  if (chosen.empty()) return E_INVALIDARG;
  HRESULT hr = S_OK;
  // A single control opens the frame through its own properties verb, as the verb command does;
  // several share one frame over the selection, as frame open does.
  if (chosen.size() == 1) {
    RECT pos = chosen[0]->rect;
    hr = chosen[0]->holder.ole()->DoVerb(OLEIVERB_PROPERTIES, nullptr, chosen[0]->holder.site(), 0, Window(), &pos);
    if (FAILED(hr)) Print(chosen[0]->name + " verb failed " + Hr(hr));
  } else {
    std::vector<IUnknown*> objects;
    for (Control* c : chosen) objects.push_back(c->holder.unknown());
    hr = OleCreatePropertyFrameOnSelection(Window(), nullptr, ULONG(objects.size()), objects.data());
    if (FAILED(hr)) Print("frame open failed " + Hr(hr));
  }
  return hr;
}

// The pointer is good until the frame closes and one of the calls that drop it runs, this one
// included, so it should be asked for anew each time.
CPropertyFrame* Host::PropertyFrame() {
  DropFrameIfClosed();
  return frame_.get();
}

std::vector<std::u16string> Host::TakeFramePrompts() {
  std::vector<std::u16string> prompts;
  // The swap empties the stored list, so each prompt is handed out once.
  prompts.swap(frame_prompts_);
  return prompts;
}

// ---- release and feed ------------------------------------------------------------------------
void Host::ReleaseControl(Control& c) { c.holder.Release(); }

void Host::CmdRelease(const Words& w) {
  Need(w, 2, 2, "release NAME");
  // Find makes an unknown name a fault; the overload that takes a name would silently do nothing.
  ReleaseControl(Find(w[1]).name);
}

void Host::ReleaseControl(const std::string& which) {
  const std::string name = which;  // which may be the control's own name
  Control* c = FindControl(name);
  if (!c) return;
  // The object is released while its entry is still listed; then the bindings that name it go, and
  // last the entry, which frees c.
  ReleaseControl(*c);
  std::erase_if(bindings_, [&](const Binding& b) { return b.control == name; });
  std::erase_if(controls_, [&](const std::unique_ptr<Control>& p) { return p.get() == c; });
}

Designer& Host::designer() {
  // Made on first request, and the same one is returned from then on.
  if (!designer_) designer_ = std::make_unique<Designer>(*this);
  return *designer_;
}

void Host::ReleaseAll() {
  PageClose();
  if (frame_) {
    // The frame is cancelled and dropped while the controls it was opened on are still there.
    frame_->Cancel();
    DropFrameIfClosed();
  }
  // Last created, first released; each entry is taken off the list after its object is gone.
  while (!controls_.empty()) {
    ReleaseControl(*controls_.back());
    controls_.pop_back();
  }
  // Comes after the last control, since a module still in use by an object cannot be unloaded.
  CoFreeUnusedLibraries();
}

void Host::CmdFeed(const Words& w) {
  Need(w, 2, 3, "feed FILE.csv [PATTERN]");
  const std::string file = ToUtf8(w[1]);
  std::optional<FramePattern> pattern;
  // A bad pattern faults before the file is read or any value is set.
  if (w.size() == 3) {
    std::string error;
    pattern = ParseFramePattern(ToUtf8(w[2]), &error);
    if (!pattern) Fault("PATTERN \"" + ToUtf8(w[2]) + "\": " + error);
  }
  std::string bytes, error;
  ReadFileOrFault(file, &bytes);

  struct Column {
    // Found once from the heading row and used for every later row; nothing in the loop releases a
    // control, so the pointers hold.
    Control* control;
    std::u16string prop;
  };
  std::vector<Column> columns;
  std::size_t pos = 0;
  // row_no counts every row for messages, tick only the data rows that were applied. With a
  // heading, a blank row and one data row, the first frame has tick 1 and row_no is 3.
  int row_no = 0;
  std::uint64_t tick = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    // A view into bytes, without a copy, so bytes must stay unchanged while the loop runs. A last
    // row without a newline ends at the end of the data.
    std::string_view row(bytes.data() + pos, end - pos);
    pos = end + 1;
    ++row_no;
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    if (row.empty()) continue;
    std::vector<std::string> cells;
    if (!SplitCsvRow(row, &cells, &error))
      Fault(file + ": row " + std::to_string(row_no) + ": " + error);
    // The first row that is not blank is the heading. All its names are resolved here, so an
    // unknown control faults before any value has been set.
    if (columns.empty()) {
      for (const std::string& cell : cells) {
        // Split at the first dot: "tank.a.b" is the control tank and the property a.b. Either side
        // being empty is a fault.
        const std::size_t dot = cell.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == cell.size())
          Fault(file + ": column \"" + cell + "\" is not NAME.PROP");
        columns.push_back({&Find(ToUtf16(cell.substr(0, dot))), ToUtf16(cell.substr(dot + 1))});
      }
      continue;
    }
    // A longer row has cells without a column and is a fault; a shorter one is accepted and leaves
    // the remaining properties as they are.
    if (cells.size() > columns.size())
      Fault(file + ": row " + std::to_string(row_no) + " has " + std::to_string(cells.size()) +
            " cells for " + std::to_string(columns.size()) + " columns");
    // An empty cell means no change, not an empty value. A refused value prints its failure, and
    // the row goes on.
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (!cells[i].empty()) SetValue(*columns[i].control, columns[i].prop, ToUtf16(cells[i]));
    ++tick;
    if (pattern) {
      // The frames' folder ("frames/plant-%04d.png") is made when missing.
      const std::string frame = pattern->Format(tick);
      const std::filesystem::path folder = std::filesystem::path(frame).parent_path();
      std::error_code ec;
      // create_directories may return false without an error when the folder is there already, so
      // ec has to be set as well for this to be a fault.
      if (!folder.empty() && !std::filesystem::is_directory(folder, ec) &&
          !std::filesystem::create_directories(folder, ec) && ec)
        Fault("cannot make the folder " + folder.string() + " for the frames: " + ec.message());
      Snapshot(frame, nullptr);
    }
    // Flushed for each row, so a reader can follow a long feed while it runs.
    std::fflush(out_);
  }
}

}  // namespace kivhost

// The typed controls' base: creation and placement, typed property access
// by DISPID, events, persistence; the screen; posting to the apartment.
#include "container/control.h"

#include "container/text.h"
#include "platform/com/fileio.h"
#include "platform/com/scoped.h"
#include "platform/ui/ui.h"

namespace kivcontrol {
namespace {

// Builds the text that what() returns: the action, "failed", the described code, then the cause
// after a semicolon. An empty why leaves out the semicolon too.
std::string Describe(HRESULT hr, const std::string& doing, const std::string& why) {
  std::string text = doing + " failed " + DescribeHresult(hr);
  if (!why.empty()) text += "; " + why;
  return text;
}

// Turns a failing HRESULT into an Error; success codes other than S_OK, such as S_FALSE, pass.
// Because why is a reference, it is read only after the call in the first argument has run, so a
// caller can pass a string which that same call fills in, as Place and Load do.
void Check(HRESULT hr, const std::string& doing, const std::string& why = {}) {
  if (FAILED(hr)) throw Error(hr, doing, why);
}

// A configuration file is bounded as kivhost bounds the files it loads.
constexpr std::size_t kMaxConfiguration = 64u << 20;

}  // namespace

Error::Error(HRESULT hr, const std::string& doing, const std::string& why)
    : std::runtime_error(Describe(hr, doing, why)), code_(hr) {}

// A code HresultName has no name for gives an empty string, never null.
const char* Error::name() const {
  const char* n = HresultName(code_);
  return n ? n : "";
}

// Lives on the heap so that its address stays the same when the Control moves. The event callback
// made in Place holds a raw pointer to it and finds the current Control through self.
struct Control::State {
  kivcontainer::ControlHolder holder;
  DISPID click = DISPID_UNKNOWN;
  ClickHandler on_click;
  Control* self = nullptr;  // follows the control when it moves
};

Control::Control() : state_(std::make_unique<State>()) { state_->self = this; }

// The control moved from is left without a state. After that hwnd() still answers, with null, but
// the methods that use state_ directly must not be called on it.
Control::Control(Control&& other) noexcept : state_(std::move(other.state_)) {
  if (state_) state_->self = this;
}

Control& Control::operator=(Control&& other) noexcept {
  if (this != &other) {
    // The state held until now is destroyed here, and its holder with it, before self is pointed
    // at this object.
    state_ = std::move(other.state_);
    if (state_) state_->self = this;
  }
  return *this;
}

Control::~Control() = default;  // the holder closes the control and its window

HWND Control::hwnd() const { return state_ ? state_->holder.hwnd() : nullptr; }

kivcontainer::ControlHolder& Control::holder() { return state_->holder; }

// The steps run in order: create, initialise, activate in the parent, connect events. The first
// failure throws and skips the rest, with the failed step named in the message.
void Control::Place(const CLSID& clsid, DISPID click, HWND parent, const RECT& rect) {
  const std::string what = "creating " + kivcontainer::ToUtf8(GuidToString(clsid));
  kivcontainer::ControlHolder& h = state_->holder;
  HRESULT hr = h.Create(clsid, kivcontainer::ClientSite::Create().get());
  if (hr == REGDB_E_CLASSNOTREG || hr == REGDB_E_READREGDB)
    Check(hr, what, CoGetLastErrorMessage() + "; register the module or call kivcontainer::LoadModule() first");
  Check(hr, what, CoGetLastErrorMessage());
  Check(h.InitNew(), what + ": InitNew");
  Check(h.Activate(parent, rect), what + ": activation");
  // Set before Advise, so that the first event to arrive is already compared with the right
  // DISPID.
  state_->click = click;
  State* state = state_.get();
  std::string why;
  Check(h.Advise(
            [state](DISPID id, DISPPARAMS*) {
              // Events with another DISPID are dropped, as are clicks while no handler is set.
              // Handlers get the Control that owns the state now, not the one Place was called on.
              if (id == state->click && state->on_click) state->on_click(*state->self);
            },
            &why),
        what + ": connecting its events", why);
}

// Replaces the earlier handler; an empty one turns click handling off. It may be set before or
// after Place, since the callback looks it up at each event.
void Control::OnClick(ClickHandler handler) { state_->on_click = std::move(handler); }

// x and y are relative to the control's own window. SendMessage returns only once the message has
// been handled, so both have been processed when this returns.
void Control::Click(int x, int y) {
  Check(CheckApartmentThread(), "Click");
  SendMessage(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessage(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

std::string Control::Save(SaveFormat format) const {
  std::string bytes;
  Check(state_->holder.Save(format, &bytes), "save");
  return bytes;
}

void Control::Load(std::string_view bytes) {
  std::string why;
  Check(state_->holder.Load(bytes, &why), "load", why);
}

void Control::SaveFile(const std::string& path, SaveFormat format) const {
  // The bytes are complete before the file is touched, so a control that fails to save leaves an
  // existing file as it was.
  const std::string bytes = Save(format);
  std::string why;
  if (WriteFileAtomically(path, bytes, &why) != FileStatus::Ok)
    throw Error(STG_E_WRITEFAULT, "save " + path, why);
}

void Control::LoadFile(const std::string& path) {
  std::string bytes, why;
  // Files over kMaxConfiguration, 64 << 20 = 67,108,864 bytes, are not meant to be read whole. A
  // failed read throws before Load, leaving the control unchanged.
  if (ReadFileBounded(path, kMaxConfiguration, &bytes, &why) != FileStatus::Ok)
    throw Error(STG_E_READFAULT, "load " + path, why);
  Load(bytes);
}

bool Control::Modified() const {
  Check(CheckApartmentThread(), "Modified");
  ComPtr<IPersistStreamInit> psi;
  IUnknown* unknown = state_->holder.unknown();
  Check(unknown ? unknown->QueryInterface(IID_IPersistStreamInit, psi.put_void()) : E_UNEXPECTED, "Modified");
  // IsDirty answers S_OK for changed and S_FALSE for unchanged, both success codes, so SUCCEEDED
  // would not tell them apart.
  return psi->IsDirty() == S_OK;
}

void Control::Redraw() {
  Check(CheckApartmentThread(), "Redraw");
  InvalidateRect(hwnd(), nullptr, FALSE);
}

void Control::Put(DISPID id, VARIANT* v, const char* name) {
  // A control not yet placed has no dispatch interface and fails here with E_UNEXPECTED, before
  // PutProperty could be handed a null pointer.
  Check(state_->holder.dispatch() ? CheckApartmentThread() : E_UNEXPECTED, std::string("set ") + name);
  Check(kivcontainer::PutProperty(state_->holder.dispatch(), id, v), std::string("set ") + name);
}

void Control::Get(DISPID id, VARIANT* v, const char* name) const {
  Check(state_->holder.dispatch() ? CheckApartmentThread() : E_UNEXPECTED, std::string("get ") + name);
  Check(kivcontainer::GetProperty(state_->holder.dispatch(), id, v), std::string("get ") + name);
}

void Control::PutDouble(DISPID id, double v, const char* name) {
  VARIANT value{};
  value.vt = VT_R8;
  value.dblVal = v;
  Put(id, &value, name);
}

double Control::GetDouble(DISPID id, const char* name) const {
  ScopedVariant v;
  Get(id, &v.v, name);
  // Converts in place whatever type the control returned, so an integer 7 reads as 7.0. A value
  // that cannot be converted throws.
  Check(VariantChangeType(&v.v, &v.v, 0, VT_R8), std::string("get ") + name);
  return v.v.dblVal;
}

void Control::PutInt(DISPID id, std::int32_t v, const char* name) {
  VARIANT value{};
  value.vt = VT_I4;
  value.lVal = v;
  Put(id, &value, name);
}

std::int32_t Control::GetInt(DISPID id, const char* name) const {
  ScopedVariant v;
  Get(id, &v.v, name);
  Check(VariantChangeType(&v.v, &v.v, 0, VT_I4), std::string("get ") + name);
  return v.v.lVal;
}

void Control::PutBool(DISPID id, bool v, const char* name) {
  VARIANT value{};
  value.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool cannot simply be assigned.
  value.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  Put(id, &value, name);
}

bool Control::GetBool(DISPID id, const char* name) const {
  ScopedVariant v;
  Get(id, &v.v, name);
  Check(VariantChangeType(&v.v, &v.v, 0, VT_BOOL), std::string("get ") + name);
  return v.v.boolVal != VARIANT_FALSE;
}

void Control::PutString(DISPID id, std::string_view utf8, const char* name) {
  const std::u16string text = kivcontainer::ToUtf16(utf8);
  VARIANT value{};
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
  // An empty text still yields a non-null BSTR, so null here means that memory ran out.
  if (!value.bstrVal) throw Error(E_OUTOFMEMORY, std::string("set ") + name);
  // Owns the BSTR from here on, so it is freed even when Put throws.
  ScopedVariant owner;
  owner.v = value;
  Put(id, &owner.v, name);
}

std::string Control::GetString(DISPID id, const char* name) const {
  ScopedVariant v;
  Get(id, &v.v, name);
  Check(VariantChangeType(&v.v, &v.v, 0, VT_BSTR), std::string("get ") + name);
  // A null BSTR stands for an empty string, and SysStringLen gives 0 for it. Taking the length
  // from the BSTR keeps embedded nulls.
  return kivcontainer::ToUtf8(std::u16string_view(v.v.bstrVal ? v.v.bstrVal : u"", SysStringLen(v.v.bstrVal)));
}

void Control::PutColor(DISPID id, Color c, const char* name) {
  VARIANT value{};
  value.vt = VT_I4;  // OLE_COLOR travels as a 32-bit integer
  // Same 32 bits, read as signed: 0x80000005 travels as -2147483643.
  value.lVal = LONG(c.value);
  Put(id, &value, name);
}

Color Control::GetColor(DISPID id, const char* name) const {
  ScopedVariant v;
  Get(id, &v.v, name);
  Check(VariantChangeType(&v.v, &v.v, 0, VT_UI4), std::string("get ") + name);
  return Color(v.v.ulVal);
}

std::int32_t Control::CallInt(DISPID id, const char* name) {
  Check(CheckApartmentThread(), name);
  ScopedVariant v;
  Check(kivcontainer::CallMethod(state_->holder.dispatch(), id, &v.v), name);
  Check(VariantChangeType(&v.v, &v.v, 0, VT_I4), name);
  return v.v.lVal;
}

std::string Control::CallString(DISPID id, const char* name) {
  Check(CheckApartmentThread(), name);
  ScopedVariant v;
  Check(kivcontainer::CallMethod(state_->holder.dispatch(), id, &v.v), name);
  Check(VariantChangeType(&v.v, &v.v, 0, VT_BSTR), name);
  return kivcontainer::ToUtf8(std::u16string_view(v.v.bstrVal ? v.v.bstrVal : u"", SysStringLen(v.v.bstrVal)));
}

// ---- the screen ----------------------------------------------------------------
Screen::Screen(int width, int height) {
  Check(CheckApartmentThread(), "creating the screen");
  hwnd_ = CreateTopLevelWindow(width, height);
  if (!hwnd_) throw Error(E_INVALIDARG, "creating a " + std::to_string(width) + " x " + std::to_string(height) + " screen");
}

Screen::~Screen() {
  // Off the apartment's thread the window is left alone; a destructor cannot report the wrong
  // thread by throwing, as the other methods do.
  if (hwnd_ && IsApartmentThread()) DestroyWindow(hwnd_);
}

int Screen::Paint() {
  Check(CheckApartmentThread(), "Paint");
  return PaintPendingWindows(hwnd_);
}

// Does not paint: call Paint first to see pending changes. The reference is to the window's own
// surface, not a copy.
const PixelBuffer& Screen::pixels() const {
  Check(CheckApartmentThread(), "pixels");
  return *GetWindowSurface(hwnd_);
}

void Screen::WritePng(const std::string& path) {
  Paint();
  std::string why;
  // The leading :: picks the global function; the member of the same name would otherwise hide it.
  if (!::WritePng(path, *GetWindowSurface(hwnd_), nullptr, &why)) throw Error(STG_E_WRITEFAULT, "writing " + path, why);
}

// Sends the click to the deepest child window under the point, or does nothing when there is none.
void Screen::Click(int x, int y) {
  Check(CheckApartmentThread(), "Click");
  HWND target = ChildWindowFromPointDeep(hwnd_, POINT{x, y});
  if (!target) return;
  RECT at{};
  GetWindowRect(target, &at);
  // Made relative to the target: with its corner at 100, 50, a click at 130, 70 arrives as 30, 20.
  SendMessage(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x - at.left, y - at.top));
  SendMessage(target, WM_LBUTTONUP, 0, MAKELPARAM(x - at.left, y - at.top));
}

// ---- posting ---------------------------------------------------------------------
bool Post(std::function<void()> fn) { return PostToApartment(std::move(fn)); }

std::size_t RunPosted() { return RunPostedCalls(); }

}  // namespace kivcontrol

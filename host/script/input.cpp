// Input and commands: taps, keys' focus, the controls' events and the
// command a tap offers.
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
// ---- input ---------------------------------------------------------------------------------
void Host::CmdButton(const Words& w, bool down, bool up) {
  Control& c = Find(w[1]);
  const std::string button = ToUtf8(w[2]);
  if (button != "left" && button != "right") Fault("the button is left or right, not \"" + button + "\"");
  const bool left = button == "left";
  RECT client{};
  GetClientRect(c.holder.hwnd(), &client);
  const LPARAM at = MAKELPARAM(client.right / 2, client.bottom / 2);
  const HWND hwnd = c.holder.hwnd();  // an event handler never releases controls, but stay safe
  if (down)
    SendMessage(hwnd, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, left ? MK_LBUTTON : MK_RBUTTON, at);
  if (up) SendMessage(hwnd, left ? WM_LBUTTONUP : WM_RBUTTONUP, 0, at);
}

void Host::CmdFocus(const Words& w) {
  if (ToUtf8(w[1]) == "none") {
    SetFocus(nullptr);
    return;
  }
  SetFocus(Find(w[1]).holder.hwnd());
}

std::string Host::NameOf(IUnknown* object) {
  if (!object) return "?";
  ComPtr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IID_IUnknown, identity.put_void())) || !identity) return "?";
  for (auto& c : controls_)
    if (c->holder.unknown() == identity.get()) return c->name;
  return "?";
}

void Host::OnEvent(const std::string& name, DISPID id, DISPPARAMS* params) {
  if (id != 1) {
    Print("event " + name + " DISPID " + std::to_string(id));
    return;
  }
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

void Host::OfferCommandOf(Control& c) {
  if (IDispatch* d = c.holder.dispatch()) CarryOutCommand(c.name, d);
}

void Host::CarryOutCommand(const std::string& name, IDispatch* source) {
  HRESULT failure = S_OK;
  auto read = [&](const std::u16string& prop, VARTYPE vt, VARIANT* out) {
    if (FAILED(failure)) return;
    DISPID id = 0;
    Variant raw;
    HRESULT hr = FindDispId(source, prop, &id);
    if (SUCCEEDED(hr)) hr = GetProperty(source, id, &raw.v);
    if (SUCCEEDED(hr)) hr = VariantChangeType(out, &raw.v, 0, vt);
    if (FAILED(hr)) failure = hr;
  };
  auto text = [](const VARIANT& v) {
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal))
                                        : std::u16string();
  };
  CommandOffer offer;
  offer.name = name;
  auto offered = [&](CommandOffer::Kind kind) {
    offer.kind = kind;
    if (command_listener_) command_listener_(offer);
  };
  Variant type;
  read(u"ControlType", VT_I4, &type.v);
  if (FAILED(failure)) return PrintFailed("command " + name + " failed " + Hr(failure));
  const LONG kind = type.v.lVal;
  if (kind == 0) {
    Print("command " + name + " none");
    return offered(CommandOffer::None);
  }
  if (kind == 2) {
    Variant expr, target;
    read(u"ControlNumericExpression", VT_BSTR, &expr.v);
    read(u"ControlNumericTarget", VT_BSTR, &target.v);
    if (FAILED(failure)) return PrintFailed("command " + name + " failed " + Hr(failure));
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
  std::vector<std::string> lines;
  for (int k = 1; k <= 5; ++k) {
    const std::u16string b = u"ControlButton" + ToUtf16(std::to_string(k));
    Variant label, tag, back, fore;
    read(b + u"Label", VT_BSTR, &label.v);
    read(b + u"Tag", VT_BSTR, &tag.v);
    read(b + u"BackColor", VT_I4, &back.v);
    read(b + u"ForeColor", VT_I4, &fore.v);
    if (FAILED(failure)) return PrintFailed("command " + name + " failed " + Hr(failure));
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

}  // namespace kivhost

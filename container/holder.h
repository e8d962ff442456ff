// A control as a host holds it: created through the registry by ProgID or
// {CLSID}, given a client site, initialised or loaded, activated in place
// as a child window, connected to an event sink; its properties written
// and read by name (each name looked up once), its configuration saved and
// loaded in either saved format. Every call belongs to the apartment's
// thread (RPC_E_WRONG_THREAD from any other, before anything is touched).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kivcontrol/container/export.h>
#include <kivcontrol/container/props.h>
#include <kivcontrol/container/site.h>
#include <kivcontrol/platform/com/interfaces.h>

namespace kivcontainer {

enum class SaveFormat { Bag, Stream };

class KIV_CONTAINER_API ControlHolder {
 public:
  ControlHolder() = default;
  ~ControlHolder() { Release(); }
  ControlHolder(const ControlHolder&) = delete;
  ControlHolder& operator=(const ControlHolder&) = delete;

  // The class named by a ProgID or a "{CLSID}" text.
  static HRESULT ClassOf(std::u16string_view progid_or_clsid, CLSID* clsid);

  // Creates the control of clsid and gives it site; nothing is held when
  // this fails.
  HRESULT Create(const CLSID& clsid, ClientSite* site);
  // Initialises the created control as new (the platform's reset runs).
  HRESULT InitNew();
  // Loads a saved configuration, a bag or a stream told apart by content.
  // On failure *error (when given) says why in words, where there is more
  // to say than the code.
  HRESULT Load(std::string_view bytes, std::string* error = nullptr);
  // Running out of memory gives E_OUTOFMEMORY.
  HRESULT Save(SaveFormat format, std::string* bytes);
  // In-place activation as a child of parent at rect; the control's window
  // is the child it adds.
  HRESULT Activate(HWND parent, const RECT& rect);
  // Subscribes a sink to the control's default source interface. Without
  // the control's type information (the module neither registered nor
  // loaded with LoadModule) its events cannot be found: that fails, with
  // *error (when given) saying so.
  HRESULT Advise(EventSink::Handler handler, std::string* error = nullptr);

  // By name: the text VALUE converted to the declared type (see MakeValue),
  // or a VARIANT as it is.
  HRESULT Set(std::u16string_view name, const std::u16string& value);
  HRESULT Put(std::u16string_view name, VARIANT* value);
  // The value read; *is_color says whether it is declared OLE_COLOR.
  HRESULT Get(std::u16string_view name, VARIANT* result, bool* is_color = nullptr);
  HRESULT Call(std::u16string_view name, VARIANT* result);
  // Every readable property, in DISPID order.
  HRESULT Properties(std::vector<PropertyInfo>* out);

  // Disconnects, closes, destroys the window and lets the control go.
  void Release();

  IUnknown* unknown() const { return unknown_.get(); }
  IDispatch* dispatch() const { return dispatch_.get(); }
  IOleObject* ole() const { return ole_.get(); }
  HWND hwnd() const { return hwnd_; }
  ClientSite* site() const { return site_.get(); }

 private:
  struct Member {
    DISPID dispid = DISPID_UNKNOWN;
    PropertyType put;
    PropertyType get;
  };
  // Load and Save, which turn running out of memory into E_OUTOFMEMORY.
  HRESULT LoadOrThrow(std::string_view bytes, std::string* error);
  HRESULT SaveOrThrow(SaveFormat format, std::string* bytes);
  // The name's DISPID and declared types, looked up on first use.
  HRESULT Lookup(std::u16string_view name, const Member** member);

  ComPtr<IUnknown> unknown_;
  ComPtr<IDispatch> dispatch_;
  ComPtr<IOleObject> ole_;
  ComPtr<ClientSite> site_;
  ComPtr<EventSink> sink_;
  ComPtr<IConnectionPoint> connection_;
  DWORD cookie_ = 0;
  HWND hwnd_ = nullptr;
  std::unordered_map<std::u16string, Member> members_;  // by lower-case name
};

}  // namespace kivcontainer

// The control holder: creation, activation, events, properties by name,
// saving and loading.
#include "container/holder.h"

#include <algorithm>
#include <new>

#include "container/persist.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/scoped.h"
#include "platform/com/typelib.h"
#include "platform/ui/ui.h"

namespace kivcontainer {
namespace {

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

// The control's event interface: the default source of its class.
HRESULT EventsIid(IUnknown* object, IID* iid) {
  ComPtr<IProvideClassInfo> pci;
  KIV_RETURN_IF_FAILED(object->QueryInterface(IID_IProvideClassInfo, pci.put_void()));
  ComPtr<ITypeInfo> cls;
  KIV_RETURN_IF_FAILED(pci->GetClassInfo(cls.put()));
  ScopedTypeAttr attr(cls.get());
  KIV_RETURN_IF_FAILED(cls->GetTypeAttr(attr.put()));
  if (!attr) return E_UNEXPECTED;
  const WORD impls = attr->cImplTypes;
  for (UINT i = 0; i < impls; ++i) {
    INT flags = 0;
    if (FAILED(cls->GetImplTypeFlags(i, &flags))) continue;
    if ((flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) !=
        (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
      continue;
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> events;
    KIV_RETURN_IF_FAILED(cls->GetRefTypeOfImplType(i, &ref));
    KIV_RETURN_IF_FAILED(cls->GetRefTypeInfo(ref, events.put()));
    ScopedTypeAttr ea(events.get());
    KIV_RETURN_IF_FAILED(events->GetTypeAttr(ea.put()));
    if (!ea) return E_UNEXPECTED;
    *iid = ea->guid;
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

// Names are matched as GetIDsOfNames matches them: without regard to case.
std::u16string Folded(std::u16string_view name) {
  std::u16string s(name);
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

}  // namespace

HRESULT ControlHolder::ClassOf(std::u16string_view text, CLSID* clsid) {
  if (!text.empty() && text[0] == u'{')
    return GuidFromString(std::u16string(text), clsid) ? S_OK : CO_E_CLASSSTRING;
  return CLSIDFromProgID(std::u16string(text).c_str(), clsid);
}

HRESULT ControlHolder::Create(const CLSID& clsid, ClientSite* site) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  Release();
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown_.put_void());
  if (SUCCEEDED(hr)) hr = unknown_->QueryInterface(IID_IOleObject, ole_.put_void());
  if (SUCCEEDED(hr)) hr = unknown_->QueryInterface(IID_IDispatch, dispatch_.put_void());
  if (SUCCEEDED(hr) && site) {
    site_ = ComPtr<ClientSite>(site);
    hr = ole_->SetClientSite(site);
  }
  if (FAILED(hr)) Release();
  return hr;
}

HRESULT ControlHolder::InitNew() {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!unknown_) return E_UNEXPECTED;
  ComPtr<IPersistStreamInit> psi;
  if (SUCCEEDED(unknown_->QueryInterface(IID_IPersistStreamInit, psi.put_void()))) return psi->InitNew();
  ComPtr<IPersistPropertyBag> ppb;
  KIV_RETURN_IF_FAILED(unknown_->QueryInterface(IID_IPersistPropertyBag, ppb.put_void()));
  return ppb->InitNew();
}

HRESULT ControlHolder::Load(std::string_view bytes, std::string* error) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  try {
    return LoadOrThrow(bytes, error);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // the control's own load cleans up after itself
  }
}

HRESULT ControlHolder::Save(SaveFormat format, std::string* bytes) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  try {
    return SaveOrThrow(format, bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ControlHolder::LoadOrThrow(std::string_view bytes, std::string* error) {
  if (!unknown_) return E_UNEXPECTED;
  std::string why;
  HRESULT hr = S_OK;
  if (LooksLikeBag(bytes)) {
    ComPtr<PropertyBagFile> bag = PropertyBagFile::Create();
    ComPtr<IPersistPropertyBag> ppb;
    if (!bag->Parse(bytes, &why)) {
      hr = HRESULT_ERROR_INVALID_DATA;
    } else if (SUCCEEDED(hr = unknown_->QueryInterface(IID_IPersistPropertyBag, ppb.put_void()))) {
      hr = ppb->Load(bag.get(), nullptr);
      // The control converts an entry after reading it: a failure is the
      // last entry's.
      if (FAILED(hr) && !bag->last_read().empty()) {
        why = "entry " + QuoteString(bag->last_read());
        if (const std::u16string* value = bag->Value(bag->last_read()))
          why += " = " + QuoteString(*value);
        else
          why += " is missing";
      }
    }
  } else {
    ComPtr<IPersistStreamInit> psi;
    ComPtr<MemoryStream> stream = MemoryStream::Create(std::string(bytes));
    if (SUCCEEDED(hr = unknown_->QueryInterface(IID_IPersistStreamInit, psi.put_void())))
      hr = psi->Load(stream.get());
    if (SUCCEEDED(hr) && stream->position() < bytes.size()) {
      // A saved stream is read to its end; anything after it is not ours.
      why = std::to_string(bytes.size() - stream->position()) + " bytes after the end of the configuration";
      hr = HRESULT_ERROR_INVALID_DATA;
    } else if (FAILED(hr) && bytes.empty()) {
      why = "the file is empty";
    } else if (FAILED(hr)) {
      why = "stopped after " + std::to_string(stream->position()) + " of " + std::to_string(bytes.size()) +
            " bytes";
    }
  }
  if (error) *error = why;
  return hr;
}

HRESULT ControlHolder::SaveOrThrow(SaveFormat format, std::string* bytes) {
  if (!unknown_) return E_UNEXPECTED;
  if (format == SaveFormat::Bag) {
    ComPtr<IPersistPropertyBag> ppb;
    ComPtr<PropertyBagFile> bag = PropertyBagFile::Create();
    KIV_RETURN_IF_FAILED(unknown_->QueryInterface(IID_IPersistPropertyBag, ppb.put_void()));
    KIV_RETURN_IF_FAILED(ppb->Save(bag.get(), TRUE, TRUE));
    *bytes = bag->Serialize();
    return S_OK;
  }
  ComPtr<IPersistStreamInit> psi;
  ComPtr<MemoryStream> stream = MemoryStream::Create();
  KIV_RETURN_IF_FAILED(unknown_->QueryInterface(IID_IPersistStreamInit, psi.put_void()));
  KIV_RETURN_IF_FAILED(psi->Save(stream.get(), TRUE));
  *bytes = stream->bytes();
  return S_OK;
}

HRESULT ControlHolder::Activate(HWND parent, const RECT& rect) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!ole_) return E_UNEXPECTED;
  const std::vector<HWND> before = Children(parent);
  RECT pos = rect;
  KIV_RETURN_IF_FAILED(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.get(), 0, parent, &pos));
  for (HWND h : Children(parent))
    if (std::find(before.begin(), before.end(), h) == before.end()) hwnd_ = h;
  return hwnd_ ? S_OK : E_UNEXPECTED;
}

HRESULT ControlHolder::Advise(EventSink::Handler handler, std::string* error) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!unknown_) return E_UNEXPECTED;
  auto fail = [&](HRESULT hr, const char* why) {
    connection_.reset();
    if (error) *error = why;
    return hr;
  };
  IID events{};
  HRESULT hr = EventsIid(unknown_.get(), &events);
  if (FAILED(hr))
    return fail(hr, "the control's events are unknown without its type library: register the module "
                    "or load it with kivcontainer::LoadModule");
  ComPtr<IConnectionPointContainer> cpc;
  if (FAILED(hr = unknown_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void())) ||
      FAILED(hr = cpc->FindConnectionPoint(events, connection_.put())))
    return fail(hr, "the control has no connection point for its events");
  sink_ = EventSink::Create(events, std::move(handler));
  hr = connection_->Advise(static_cast<IDispatch*>(sink_.get()), &cookie_);
  if (FAILED(hr)) {
    sink_.reset();
    return fail(hr, "the control refused the event sink");
  }
  return hr;
}

HRESULT ControlHolder::Lookup(std::u16string_view name, const Member** member) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!dispatch_) return E_UNEXPECTED;
  std::u16string key = Folded(name);
  auto it = members_.find(key);
  if (it == members_.end()) {
    Member m;
    KIV_RETURN_IF_FAILED(FindDispId(dispatch_.get(), std::u16string(name), &m.dispid));
    m.put = LookupPropertyType(dispatch_.get(), m.dispid, true);
    m.get = LookupPropertyType(dispatch_.get(), m.dispid, false);
    it = members_.emplace(std::move(key), m).first;
  }
  *member = &it->second;
  return S_OK;
}

HRESULT ControlHolder::Set(std::u16string_view name, const std::u16string& value) {
  const Member* m = nullptr;
  KIV_RETURN_IF_FAILED(Lookup(name, &m));
  Variant v;
  KIV_RETURN_IF_FAILED(MakeValue(value, m->put, &v.v));
  return PutProperty(dispatch_.get(), m->dispid, &v.v);
}

HRESULT ControlHolder::Put(std::u16string_view name, VARIANT* value) {
  const Member* m = nullptr;
  KIV_RETURN_IF_FAILED(Lookup(name, &m));
  return PutProperty(dispatch_.get(), m->dispid, value);
}

HRESULT ControlHolder::Get(std::u16string_view name, VARIANT* result, bool* is_color) {
  const Member* m = nullptr;
  KIV_RETURN_IF_FAILED(Lookup(name, &m));
  if (is_color) *is_color = m->get.is_color;
  return GetProperty(dispatch_.get(), m->dispid, result);
}

HRESULT ControlHolder::Call(std::u16string_view name, VARIANT* result) {
  const Member* m = nullptr;
  KIV_RETURN_IF_FAILED(Lookup(name, &m));
  return CallMethod(dispatch_.get(), m->dispid, result);
}

HRESULT ControlHolder::Properties(std::vector<PropertyInfo>* out) {
  KIV_RETURN_IF_FAILED(CheckApartmentThread());
  if (!dispatch_) return E_UNEXPECTED;
  return ReadableProperties(dispatch_.get(), out);
}

void ControlHolder::Release() {
  // Another thread cannot end the control; it stays for its own thread.
  if (!IsApartmentThread()) return;
  if (sink_) sink_->Disconnect();
  if (connection_) connection_->Unadvise(cookie_);
  connection_.reset();
  if (ole_) ole_->Close(OLECLOSE_NOSAVE);
  // A control that kept its window after closing loses it now, while it
  // can still answer its messages.
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  if (ole_) ole_->SetClientSite(nullptr);
  ole_.reset();
  dispatch_.reset();
  unknown_.reset();
  site_.reset();
  sink_.reset();
  members_.clear();
}

}  // namespace kivcontainer

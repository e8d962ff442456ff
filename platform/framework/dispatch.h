// The tables a control declares once: its dispatch table (properties and
// methods by DISPID), its event table and its message table. Invoke,
// GetIDsOfNames, the type library and the host's dump all follow from them.
//
// A dispatch table is built once per control class with DispatchMapBuilder:
// each row names the property, its Automation type, the field it is bound
// to (a data member pointer or a function returning a reference, so rows of
// a numbered family can be generated in a loop) and the change handler that
// runs after every write. DISPIDs follow by position (one after the other,
// starting at 1) unless a row says otherwise with At().
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <kivcontrol/platform/com/oleauto.h>
#include <kivcontrol/platform/com/typelib.h>
#include <kivcontrol/platform/framework/values.h>

// X11's <X11/Xlib.h> makes Bool and None macros; here they are our names.
#pragma push_macro("Bool")
#pragma push_macro("None")
#undef Bool
#undef None

class COleControl;

// The Automation type of a member: `vt` is what Invoke converts a written
// value to and what a read returns; `declared` is what the type library
// says (OLE_COLOR for colours, which Invoke handles as VT_I4; a one-byte
// integer for a flag handled as VT_BOOL).
struct DispType {
  VARTYPE vt = VT_EMPTY;
  TypeRef declared;

  static DispType Of(VARTYPE v) { return DispType{v, TypeRef::Of(v)}; }
  static DispType Of(VARTYPE v, TypeRef declaredAs) { return DispType{v, std::move(declaredAs)}; }
  static DispType BStr() { return Of(VT_BSTR); }
  static DispType Short() { return Of(VT_I2); }
  static DispType Long() { return Of(VT_I4); }
  static DispType Double() { return Of(VT_R8); }
  static DispType Bool() { return Of(VT_BOOL); }
  static DispType Color() { return Of(VT_I4, TypeRef::OleColor()); }
  static DispType Void() { return Of(VT_VOID); }
};

enum class DispAccess : std::uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct DispEntry {
  std::u16string name;
  DISPID dispid = 0;
  MemberKind kind = MemberKind::Property;
  DispType type;
  DispAccess access = DispAccess::ReadWrite;
  std::u16string help;
  // Property read, or method call: fills *out (VT_EMPTY on entry) with a
  // value of type.vt. Not set for a write-only property (the read is
  // rejected with the control's GetNotSupported).
  std::function<HRESULT(COleControl&, VARIANT* out)> get;
  // Property write: `in` already has type.vt. Not set for read-only ones.
  std::function<HRESULT(COleControl&, const VARIANT& in)> put;
};

class KIV_PLATFORM_API DispatchMap {
 public:
  std::vector<DispEntry> entries;  // in declaration (DISPID) order
  // The order the type library declares the members in, by DISPID; empty
  // means the table's own order.
  std::vector<DISPID> typelib_order;

  // Invoke and GetIDsOfNames look members up on every call, so both go
  // through indexes over `entries` (binary search, no allocation). When
  // a table holds a DISPID or a name twice, the first row answers.
  const DispEntry* Find(DISPID id) const;
  // Case-insensitive, as GetIDsOfNames looks names up.
  const DispEntry* FindName(std::u16string_view name) const;
  // Builds the indexes once; DispatchMapBuilder::Build does it. A table
  // whose entries were added or removed by hand since falls back to a
  // walk until it is reindexed.
  void Reindex();
  // The members as the type library declares them.
  std::vector<MemberInfo> TypeLibMembers() const;
  // Unique DISPIDs and names, a typelib order that is a permutation of the
  // table, every property with a getter or a putter. S_OK or E_INVALIDARG.
  HRESULT Validate(std::string* why = nullptr) const;

 private:
  bool Indexed() const { return by_dispid_.size() == entries.size(); }
  std::vector<std::pair<DISPID, std::uint32_t>> by_dispid_;  // sorted by DISPID, then row
  std::vector<std::uint32_t> by_name_;                       // rows sorted by folded name, then row
};

// ---- values between fields and VARIANTs -------------------------------------------
namespace kiv::detail {
KIV_PLATFORM_API HRESULT StoreInteger(std::int64_t v, VARTYPE vt, VARIANT* out);
KIV_PLATFORM_API HRESULT StoreDouble(double v, VARTYPE vt, VARIANT* out);
KIV_PLATFORM_API HRESULT StoreString(const CString& v, VARIANT* out);
// `in` has the member's type; integers of any width, VT_BOOL as 0 / 1.
KIV_PLATFORM_API std::int64_t LoadInteger(const VARIANT& in);
KIV_PLATFORM_API double LoadDouble(const VARIANT& in);

template <class F>
HRESULT StoreField(const F& v, VARTYPE vt, VARIANT* out) {
  if constexpr (std::is_same_v<F, CString>) {
    return StoreString(v, out);
  } else if constexpr (std::is_floating_point_v<F>) {
    return StoreDouble(double(v), vt, out);
  } else {
    static_assert(std::is_integral_v<F>, "a dispatch field is a CString, an integer or a double");
    return StoreInteger(std::int64_t(v), vt, out);
  }
}

// Precondition: `in` holds the member's own type, so the value fits the
// field the table bound it to (the builder pairs them).
template <class F>
void LoadField(const VARIANT& in, F& field) {
  if constexpr (std::is_same_v<F, CString>) {
    field = CString::FromBSTR(in.vt == VT_BSTR ? in.bstrVal : nullptr);
  } else if constexpr (std::is_floating_point_v<F>) {
    field = F(LoadDouble(in));
  } else {
    static_assert(std::is_integral_v<F>, "a dispatch field is a CString, an integer or a double");
    field = static_cast<F>(LoadInteger(in));
  }
}
}  // namespace kiv::detail

// ---- the builder ---------------------------------------------------------------------
template <class T>
class DispatchMapBuilder {
 public:
  using Handler = void (T::*)();

  DispatchMapBuilder() = default;

  // The DISPID of the next row (later rows continue from it).
  DispatchMapBuilder& At(DISPID id) {
    next_ = id;
    return *this;
  }

  // A member property: a read returns the field, a write stores the value
  // and then runs onChange (also when the value did not change).
  // `field` is a data member pointer (&T::m_x) or a callable T& -> F&.
  template <class Field>
  DispatchMapBuilder& Property(std::u16string name, DispType type, Field field,
                               Handler onChange = nullptr, std::u16string help = {}) {
    using F = std::remove_cvref_t<std::invoke_result_t<Field&, T&>>;
    DispEntry e = Row(std::move(name), MemberKind::Property, std::move(type), std::move(help));
    const VARTYPE vt = e.type.vt;
    e.get = [field, vt](COleControl& c, VARIANT* out) -> HRESULT {
      return kiv::detail::StoreField<F>(std::invoke(field, static_cast<T&>(c)), vt, out);
    };
    e.put = [field, onChange](COleControl& c, const VARIANT& in) -> HRESULT {
      T& t = static_cast<T&>(c);
      kiv::detail::LoadField<F>(in, std::invoke(field, t));
      if (onChange) (t.*onChange)();
      return S_OK;
    };
    return Add(std::move(e));
  }

  // A property with its own get and set functions. A null getter makes it
  // write-only (a read fails with the control's GetNotSupported); a null
  // setter makes it read-only. Getter: T& -> F; setter: (T&, F) -> void.
  template <class F, class Getter, class Setter>
  DispatchMapBuilder& GetSetProperty(std::u16string name, DispType type, Getter getter, Setter setter,
                                     std::u16string help = {}) {
    DispEntry e = Row(std::move(name), MemberKind::Property, std::move(type), std::move(help));
    const VARTYPE vt = e.type.vt;
    if constexpr (!std::is_same_v<Getter, std::nullptr_t>) {
      e.get = [getter, vt](COleControl& c, VARIANT* out) -> HRESULT {
        return kiv::detail::StoreField<F>(std::invoke(getter, static_cast<T&>(c)), vt, out);
      };
    }
    if constexpr (!std::is_same_v<Setter, std::nullptr_t>) {
      e.put = [setter](COleControl& c, const VARIANT& in) -> HRESULT {
        F v{};
        kiv::detail::LoadField<F>(in, v);
        std::invoke(setter, static_cast<T&>(c), std::move(v));
        return S_OK;
      };
    }
    e.access = std::is_same_v<Getter, std::nullptr_t>   ? DispAccess::WriteOnly
               : std::is_same_v<Setter, std::nullptr_t> ? DispAccess::ReadOnly
                                                        : DispAccess::ReadWrite;
    return Add(std::move(e));
  }

  // A method without arguments. `call` is T& -> R (R a field type, stored
  // as `result`), or (T&, VARIANT* out) -> HRESULT for full control.
  template <class Call>
  DispatchMapBuilder& Method(std::u16string name, DispType result, Call call, std::u16string help = {}) {
    DispEntry e = Row(std::move(name), MemberKind::Method, std::move(result), std::move(help));
    const VARTYPE vt = e.type.vt;
    if constexpr (std::is_invocable_r_v<HRESULT, Call&, T&, VARIANT*>) {
      e.get = [call](COleControl& c, VARIANT* out) -> HRESULT {
        return std::invoke(call, static_cast<T&>(c), out);
      };
    } else {
      e.get = [call, vt](COleControl& c, VARIANT* out) -> HRESULT {
        using R = std::remove_cvref_t<std::invoke_result_t<Call&, T&>>;
        if constexpr (std::is_void_v<R>) {
          std::invoke(call, static_cast<T&>(c));
          return S_OK;
        } else {
          return kiv::detail::StoreField<R>(std::invoke(call, static_cast<T&>(c)), vt, out);
        }
      };
    }
    return Add(std::move(e));
  }

  // Rows from another table (a shared block), with their DISPIDs; the next
  // row continues after the last one.
  DispatchMapBuilder& Rows(const DispatchMap& shared) {
    for (const DispEntry& e : shared.entries) {
      map_.entries.push_back(e);
      next_ = e.dispid + 1;
    }
    return *this;
  }

  // What the last row's values mean: its help string in the type library,
  // and the Values column of the property reference.
  DispatchMapBuilder& Help(std::u16string help) {
    if (!map_.entries.empty()) map_.entries.back().help = std::move(help);
    return *this;
  }

  DispatchMapBuilder& TypeLibOrder(std::vector<DISPID> order) {
    map_.typelib_order = std::move(order);
    return *this;
  }

  DispatchMap Build() && {
    map_.Reindex();
    return std::move(map_);
  }
  DispatchMap Build() const& {
    DispatchMap m = map_;
    m.Reindex();
    return m;
  }

 private:
  DispEntry Row(std::u16string name, MemberKind kind, DispType type, std::u16string help) {
    DispEntry e;
    e.name = std::move(name);
    e.dispid = next_++;
    e.kind = kind;
    e.type = std::move(type);
    e.help = std::move(help);
    return e;
  }
  DispatchMapBuilder& Add(DispEntry e) {
    map_.entries.push_back(std::move(e));
    return *this;
  }

  DispatchMap map_;
  DISPID next_ = 1;
};

// ---- events ------------------------------------------------------------------------------
struct EventEntry {
  std::u16string name;
  DISPID dispid = 0;
  std::vector<ParamInfo> params;  // in declaration order
  std::u16string help;            // when it fires, what it carries
};

struct KIV_PLATFORM_API EventMap {
  std::vector<EventEntry> entries;
  const EventEntry* Find(DISPID id) const;
  std::vector<MemberInfo> TypeLibMembers() const;
};

// ---- messages ----------------------------------------------------------------------------
// What the control window does with a message it receives. A message
// without a row gets the platform's default handling alone; WM_PAINT is the
// framework's own (BeginPaint, OnDraw, EndPaint).
struct MessageEntry {
  UINT message = 0;
  std::function<void(COleControl&, WPARAM, LPARAM)> handler;
};

struct KIV_PLATFORM_API MessageMap {
  std::vector<MessageEntry> entries;
  const MessageEntry* Find(UINT message) const;
};

template <class T>
class MessageMapBuilder {
 public:
  // Mouse button messages: handler(nFlags, point in client coordinates).
  MessageMapBuilder& Mouse(UINT message, void (T::*handler)(UINT, CPoint)) {
    map_.entries.push_back({message, [handler](COleControl& c, WPARAM w, LPARAM l) {
                              (static_cast<T&>(c).*handler)(UINT(w), CPoint::FromLParam(l));
                            }});
    return *this;
  }
  // WM_SETFOCUS / WM_KILLFOCUS: handler(the window losing / gaining the focus).
  MessageMapBuilder& Focus(UINT message, void (T::*handler)(HWND)) {
    map_.entries.push_back({message, [handler](COleControl& c, WPARAM w, LPARAM) {
                              (static_cast<T&>(c).*handler)(reinterpret_cast<HWND>(w));
                            }});
    return *this;
  }
  MessageMap Build() && { return std::move(map_); }
  MessageMap Build() const& { return map_; }

 private:
  MessageMap map_;
};

#pragma pop_macro("None")
#pragma pop_macro("Bool")

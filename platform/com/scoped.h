// Owners for what Automation hands out to be freed: a VARIANT that clears
// itself, a BSTR that frees itself, and the descriptions an ITypeInfo lends
// (TYPEATTR, FUNCDESC, VARDESC, and a type library's TLIBATTR), given back
// when the owner goes. Header-only; nothing here crosses a library boundary.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <kivcontrol/platform/com/oleauto.h>
#include <kivcontrol/platform/com/typelib.h>

class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&v); }
  ~ScopedVariant() { VariantClear(&v); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* get() { return &v; }

  VARIANT v;
};

class ScopedBstr {
 public:
  ScopedBstr() = default;
  explicit ScopedBstr(BSTR b) : b_(b) {}
  ~ScopedBstr() { SysFreeString(b_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  // For an out-parameter: frees what is held first.
  BSTR* put() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  BSTR get() const { return b_; }
  std::u16string_view view() const { return b_ ? std::u16string_view(b_, SysStringLen(b_)) : std::u16string_view(); }
  std::u16string str() const { return std::u16string(view()); }

 private:
  BSTR b_ = nullptr;
};

// One description lent by an owner (an ITypeInfo or ITypeLib), given back
// through Release when this goes.
template <class Owner, class Desc, void (Owner::*Release)(Desc*)>
class ScopedDesc {
 public:
  explicit ScopedDesc(Owner* owner) : owner_(owner) {}
  ~ScopedDesc() { reset(); }
  ScopedDesc(const ScopedDesc&) = delete;
  ScopedDesc& operator=(const ScopedDesc&) = delete;
  Desc** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ && owner_) (owner_->*Release)(p_);
    p_ = nullptr;
  }
  Desc* get() const { return p_; }
  Desc* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  Owner* owner_;
  Desc* p_ = nullptr;
};

using ScopedTypeAttr = ScopedDesc<ITypeInfo, TYPEATTR, &ITypeInfo::ReleaseTypeAttr>;
using ScopedFuncDesc = ScopedDesc<ITypeInfo, FUNCDESC, &ITypeInfo::ReleaseFuncDesc>;
using ScopedVarDesc = ScopedDesc<ITypeInfo, VARDESC, &ITypeInfo::ReleaseVarDesc>;
using ScopedLibAttr = ScopedDesc<ITypeLib, TLIBATTR, &ITypeLib::ReleaseTLibAttr>;

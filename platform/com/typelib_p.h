// Private to platform/com: what the type library files share.
#pragma once

#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/com/typelib.h"

namespace kiv::typelib_detail {

// The VT_* a known user-defined type aliases (OLE_COLOR -> VT_UI4);
// VT_EMPTY for an unknown name.
VARTYPE UserTypeAlias(const std::u16string& name);

// Our ITypeLib objects answer this interface, which gives their description
// and the file they were loaded from.
inline constexpr IID IID_IKivTypeLibData = MakeGuid("{6B1D3E0A-5C2F-4B7E-9A41-0C8D2E7F4A19}");
struct IKivTypeLibData : IUnknown {
  virtual const TypeLibDesc& Desc() const = 0;
  virtual const std::string& SourcePath() const = 0;
};

HRESULT CreateTypeLib(std::shared_ptr<const TypeLibDesc> desc, std::string source_path, ITypeLib** pptlib);

}  // namespace kiv::typelib_detail

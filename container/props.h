// Properties through a control's dispatch interface: names to DISPIDs, the
// declared types from its type information, VALUE texts to VARIANTs and
// VARIANTs to the texts `get` prints.
#pragma once

#include <kivcontrol/container/export.h>

#include <string>
#include <vector>

#include <kivcontrol/platform/com/interfaces.h>
#include <kivcontrol/platform/com/scoped.h>

namespace kivcontainer {

// A VARIANT that clears itself (the platform's owner, under the host's name).
using Variant = ScopedVariant;

// The type a property is declared with: a VT_* (user types resolved to what
// they alias), and whether it is the colour type.
struct PropertyType {
  bool known = false;
  VARTYPE vt = VT_EMPTY;
  bool is_color = false;
};

struct PropertyInfo {
  DISPID dispid = 0;
  std::u16string name;
  PropertyType type;
};

KIV_CONTAINER_API HRESULT FindDispId(IDispatch* disp, const std::u16string& name, DISPID* id);
// What the type information declares for the property (its putter's
// parameter when for_put, else its value); unknown when there is none.
KIV_CONTAINER_API PropertyType LookupPropertyType(IDispatch* disp, DISPID id, bool for_put);
// Every readable property, in DISPID order.
KIV_CONTAINER_API HRESULT ReadableProperties(IDispatch* disp, std::vector<PropertyInfo>* out);

KIV_CONTAINER_API HRESULT GetProperty(IDispatch* disp, DISPID id, VARIANT* result);
KIV_CONTAINER_API HRESULT PutProperty(IDispatch* disp, DISPID id, VARIANT* value);
KIV_CONTAINER_API HRESULT CallMethod(IDispatch* disp, DISPID id, VARIANT* result);

// The VALUE of `set` as a VARIANT of the declared type, or of the type a
// "TYPE:" prefix names (i1 i2 i4 r8 bool bstr). DISP_E_TYPEMISMATCH for a
// text that is no such value, DISP_E_OVERFLOW for one out of range.
KIV_CONTAINER_API HRESULT MakeValue(const std::u16string& text, const PropertyType& type, VARIANT* out);
// `ambient` and `bool:`/`i4:` share this: the VARIANT of "TYPE:TEXT";
// false when text has no known prefix.
KIV_CONTAINER_API bool HasTypePrefix(const std::u16string& text);

// The VALUE `get` prints.
KIV_CONTAINER_API std::string FormatValue(const VARIANT& v, bool is_color);

}  // namespace kivcontainer

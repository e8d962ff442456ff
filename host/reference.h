// kivhost's property reference (`kivhost properties`, docs/properties.md):
// for every control class of the registered type library its ProgID and
// CLSID, and for every property its DISPID, type, initial value, whether it
// is persisted or live, whether a write redraws, and what its values mean.
// Everything but the meanings is read from the module itself: its type
// library, and new controls created, saved and written through the holder.
#pragma once

#include <cstdio>

#include "platform/com/types.h"

namespace kivhost {

// Writes the reference as Markdown; S_OK, or the first failure that stops it.
HRESULT WritePropertyReference(REFGUID libid, WORD major, WORD minor, std::FILE* out);

}  // namespace kivhost

// The module loaded into this program alone: its classes, ProgIDs and type
// library known to this process for its whole life, with nothing written
// to the user's registry or anywhere else.
#pragma once

#include <string>

#include <kivcontrol/container/export.h>
#include <kivcontrol/platform/com/types.h>

namespace kivcontainer {

// Loads the module at path and registers it in the process's own registry
// (UseProcessRegistry: from then on this process neither reads nor writes
// a registry file), so that creation by ProgID or {CLSID}, events,
// Properties() and the declared colour types work as after `kivhost
// register`. The module stays loaded until the program ends. Calling it
// again (the same or another file) registers that file too. On failure
// *error (when given) says why.
KIV_CONTAINER_API HRESULT LoadModule(const std::string& path, std::string* error = nullptr);
// The package's own module: DefaultModulePath().
KIV_CONTAINER_API HRESULT LoadModule(std::string* error = nullptr);
// The module beside this library: <libdir>/kivcontrol/KivControl.so in an
// installed tree, KivControl.so beside it in the build tree; empty when
// neither is there.
KIV_CONTAINER_API std::string DefaultModulePath();

}  // namespace kivcontainer

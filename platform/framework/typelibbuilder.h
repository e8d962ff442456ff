// Builds the module's type library description from the controls' own
// dispatch and event tables: one dispatch interface, one event interface
// and one coclass per control, in the order given.
#pragma once

#include <string>
#include <vector>

#include <kivcontrol/platform/com/typelib.h>
#include <kivcontrol/platform/framework/dispatch.h>

struct ControlTypeInfo {
  std::u16string coclass_name;  // "Command": interfaces "_DCommand", "_DCommandEvents"
  CLSID clsid = GUID_NULL;
  std::u16string help_string;   // "Zevro Command Control"
  IID dispatch_iid = GUID_NULL;
  const DispatchMap* dispatch = nullptr;
  IID event_iid = GUID_NULL;
  const EventMap* events = nullptr;
};

struct TypeLibAttributes {
  std::u16string name;
  GUID libid = GUID_NULL;
  WORD major = 1;
  WORD minor = 0;
  LCID lcid = 0;
  WORD flags = 0;  // LIBFLAG_FCONTROL for a control library
  std::u16string help_string;
  std::u16string help_file;
};

// Each coclass is preceded by its dispatch interface (hidden; help
// "Dispatch interface for " + the coclass help) and its event interface
// ("Event interface for " + the coclass help); the coclass is creatable and
// a control, with the dispatch interface as default and the event
// interface as default source.
KIV_PLATFORM_API TypeLibDesc BuildControlTypeLib(const TypeLibAttributes& lib,
                                                 const std::vector<ControlTypeInfo>& controls);

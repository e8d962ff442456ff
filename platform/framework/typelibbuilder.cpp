// The module's type library from its controls' tables.
#include "platform/framework/typelibbuilder.h"

// Turns the controls' tables into a type library description held in memory. The library's
// attributes are copied first; then each control adds a dispatch interface, an event interface and
// a coclass that refers to both by interface id.
TypeLibDesc BuildControlTypeLib(const TypeLibAttributes& lib, const std::vector<ControlTypeInfo>& controls) {
  TypeLibDesc desc;
  desc.name = lib.name;
  desc.libid = lib.libid;
  desc.major = lib.major;
  desc.minor = lib.minor;
  desc.lcid = lib.lcid;
  desc.flags = lib.flags;
  desc.help_string = lib.help_string;
  desc.help_file = lib.help_file;
  for (const ControlTypeInfo& c : controls) {
    TypeInfoDesc disp;
    disp.kind = TKIND_DISPATCH;
    disp.name = u"_D" + c.coclass_name;
    disp.guid = c.dispatch_iid;
    disp.help_string = u"Dispatch interface for " + c.help_string;
    disp.flags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE;
    // Without a table the interface is still added, with no members, so the coclass's reference
    // has its target.
    if (c.dispatch) disp.members = c.dispatch->TypeLibMembers();

    TypeInfoDesc events;
    events.kind = TKIND_DISPATCH;
    events.name = u"_D" + c.coclass_name + u"Events";
    events.guid = c.event_iid;
    events.help_string = u"Event interface for " + c.help_string;
    events.flags = TYPEFLAG_FDISPATCHABLE;
    if (c.events) events.members = c.events->TypeLibMembers();

    TypeInfoDesc coclass;
    coclass.kind = TKIND_COCLASS;
    coclass.name = c.coclass_name;
    coclass.guid = c.clsid;
    coclass.help_string = c.help_string;
    coclass.flags = TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL;
    // These ids must match the guids given to disp and events above, as they are the only link
    // between the three types.
    coclass.impl_types = {ImplTypeInfo{c.dispatch_iid, IMPLTYPEFLAG_FDEFAULT},
                          ImplTypeInfo{c.event_iid, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};

    desc.types.push_back(std::move(disp));
    desc.types.push_back(std::move(events));
    desc.types.push_back(std::move(coclass));
  }
  return desc;
}

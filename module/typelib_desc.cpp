// The module's type library description, from the controls' tables.
#include "module/typelib_desc.h"

#include "controls/bargraph/bargraph_ctrl.h"
#include "controls/command/command_ctrl.h"
#include "controls/indicator/indicator_ctrl.h"
#include "controls/readout/readout_ctrl.h"
#include "controls/trend/trend_ctrl.h"
#include "core/identities.h"
#include "platform/framework/typelibbuilder.h"

namespace kiv {

// Describes each of the five controls in one ControlTypeInfo row, adds the attributes of the
// library as a whole, and has BuildControlTypeLib combine the two. The dispatch tables are taken
// from the control classes, so a change there reaches the type library without an edit here. The
// kivrc tool validates the result and writes no output file if that fails.
TypeLibDesc BuildKivTypeLib() {
  const EventMap& events = CKivControlBase::ClickEventMap();
  // Each row points to its control's own dispatch table, but all five share the one click event
  // map, under a separate event interface id per control.
  const std::vector<ControlTypeInfo> controls = {
      {u"Command", CLSID_Command, u"Zevro Command Control", DIID__DCommand, &CKivCommandCtrl::DispatchTable(),
       DIID__DCommandEvents, &events},
      {u"BarGraph", CLSID_BarGraph, u"Zevro BarGraph Control", DIID__DBarGraph,
       &CKivBarGraphTplCtrl::DispatchTable(), DIID__DBarGraphEvents, &events},
      {u"Indicator", CLSID_Indicator, u"Zevro Indicator Control", DIID__DIndicator,
       &CKivIndicatorTplCtrl::DispatchTable(), DIID__DIndicatorEvents, &events},
      {u"Readout", CLSID_Readout, u"Zevro Readout", DIID__DReadout, &CKivReadoutTplCtrl::DispatchTable(),
       DIID__DReadoutEvents, &events},
      {u"Trend", CLSID_Trend, u"Zevro SimpleTrend Control", DIID__DTrend, &CKivTrendTplCtrl::DispatchTable(),
       DIID__DTrendEvents, &events},
  };
  TypeLibAttributes lib;
  lib.name = u"KIVCONTROLLib";
  lib.libid = LIBID_KIVCONTROLLib;
  lib.major = kTypeLibMajor;
  lib.minor = kTypeLibMinor;
  lib.lcid = kTypeLibLcid;
  lib.flags = LIBFLAG_FCONTROL;
  lib.help_string = u"Zevro KivControls";
  lib.help_file = u"KivControl.hlp";
  return BuildControlTypeLib(lib, controls);
}

}  // namespace kiv

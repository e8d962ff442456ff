// The module's type library, described from the five controls' own
// dispatch and event tables (the only list of their members).
#pragma once

#include "platform/com/typelib.h"

namespace kiv {

// KIVCONTROLLib 1.0: for Command, BarGraph, Indicator, Readout and Trend in
// this order, the dispatch interface, the event interface and the coclass.
TypeLibDesc BuildKivTypeLib();

}  // namespace kiv

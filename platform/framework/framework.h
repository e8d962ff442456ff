// The control framework in one include.
#pragma once

#include <kivcontrol/platform/framework/dispatch.h>
#include <kivcontrol/platform/framework/module.h>
#include <kivcontrol/platform/framework/olecontrol.h>
#include <kivcontrol/platform/framework/propexchange.h>
#include <kivcontrol/platform/framework/proppage.h>
#include <kivcontrol/platform/ui/selection.h>
#include <kivcontrol/platform/framework/typelibbuilder.h>
#include <kivcontrol/platform/framework/values.h>

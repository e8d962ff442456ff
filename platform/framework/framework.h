// The control framework in one include.
#pragma once

#include "platform/framework/dispatch.h"
#include "platform/framework/module.h"
#include "platform/framework/olecontrol.h"
#include "platform/framework/propexchange.h"
#include "platform/framework/proppage.h"
#include "platform/framework/selection.h"
#include "platform/framework/typelibbuilder.h"
#include "platform/framework/values.h"

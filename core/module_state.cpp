// The module's own framework state (factory list, live objects, locks,
// type-library cache). It lives with the shared core so that everything
// built from the module's code, tests included, has exactly one.
#include "platform/framework/module.h"

KIV_IMPLEMENT_MODULE_STATE()

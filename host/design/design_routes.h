// Design mode of kivhost serve (`--design FILE`): the designer's requests
// (selection, placement, adding and removing controls, undo, save) on top
// of the runtime's. FILE is the only file they write.
#pragma once

#include <string>

#include "host/script/runtime.h"
#include "host/serve/event_hub.h"
#include "host/serve/server.h"
#include "host/serve/ui_loop.h"

namespace kivhost {
class Designer;
}

namespace kivhost::serve {

// Whether path can be the design file: it does not exist yet (in a folder
// that does), or it is a regular file (through symbolic links). False with
// *error otherwise, before anything is served.
bool CheckDesignFile(const std::string& path, std::string* error);

// Adds the design-mode routes to server; they call host's designer on the
// user-interface thread and announce every change of the controls as a
// `controls` event (the list as GET /api/controls gives it).
void AddDesignRoutes(Server* server, UiLoop* loop, Runtime* host, Designer* designer, EventHub* hub,
                     const std::string& file);

}  // namespace kivhost::serve

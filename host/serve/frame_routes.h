// The property frame in the browser (design mode): the platform's frame
// window, opened on the selection, drawn into its own surface and streamed
// like the screen (GET /frame.png, `frame` events whose data is
// {"target": "frame", ...}), with pointer and key requests of
// "target": "frame" reaching its items and the pages' prompts announced as
// `prompt` events.
#pragma once

#include "host/script/runtime.h"
#include "host/serve/event_hub.h"
#include "host/serve/server.h"

namespace kivhost::serve {

void AddFrameRoutes(Server* server, Runtime* host, EventHub* hub);

}  // namespace kivhost::serve

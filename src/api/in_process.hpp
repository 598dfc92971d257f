// Calling a handler without sockets: for tests and fuzzing of routes.
#pragma once

#include "api/http_types.hpp"

namespace vantiro {

// Runs H on R's head as the transport would, then, for blocking work, checks
// R.Body against the route's limit (413 "request body too large") and runs the
// work inline. An exception becomes 500 "internal error", as on the wire. A
// WebSocket upgrade answers 101 with no body; nothing is registered.
HttpAnswer callInProcess(const HttpHandler& H, HttpRequest R);

}  // namespace vantiro

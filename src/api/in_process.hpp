// Calling a handler without sockets: for tests and fuzzing of routes.
#pragma once

#include <cstddef>

#include "api/http_types.hpp"

namespace vantiro {

// Runs H on R's head as the transport would (Path and Query come from
// Target, as do the head checks but the one for Host; a head they refuse
// answers 400 "bad request"), then, for blocking work, checks
// R.Body against the route's limit (413 "request body too large") and runs the
// work inline. An exception becomes 500 "internal error", as on the wire. A
// WebSocket upgrade answers 101 with no body; nothing is registered.
//
// A streamed body is handed to its sink in pieces of PieceBytes, after the
// same limit checks as on the wire (a declared Content-Length above the limit
// answers 413 at once; an undeclared body is cut at the limit with TooLarge).
// A streamed answer is read whole into Body (and Source cleared). The
// headers every answer carries are added (addAnswerHeaders).
HttpAnswer callInProcess(const HttpHandler& H, HttpRequest R, std::size_t PieceBytes = DefaultStreamPieceBytes);

}  // namespace vantiro

// Request-head rules the transport enforces before any route sees a request.
#pragma once

#include "api/http_types.hpp"

namespace vantiro {

// False for a head that must be answered 400 and its connection closed: an
// HTTP/1.1 request without Host, more than one Host or Authorization field,
// or a Transfer-Encoding other than exactly one "chunked" (anything else
// would leave the body's end unknown).
// Version is 10 or 11.
bool acceptableHead(const HttpRequest& Head, unsigned Version);

// True for a request a web page of another origin may have sent: a
// WebSocket upgrade, or any method but GET, HEAD and OPTIONS, whose Origin is
// a web origin ("http:", "https:" or "null") other than "https://" and the
// Host asked for (compared without case, the default port 443 optional).
// A page can send such requests without the browser asking first. Any other
// scheme ("wss://host", "capacitor://localhost") is an app's own, not a
// page's, and no Origin at all is the phone app or curl: neither is refused.
bool foreignOrigin(const HttpRequest& R);

// The one step from a head as read (Method, Target and Headers set) to the
// record handlers get: Path and Query from Target, then acceptableHead.
// False for a head to be answered 400 "bad request".
bool completeHead(HttpRequest& Head, unsigned Version);

}  // namespace vantiro

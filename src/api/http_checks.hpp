// Request-head rules the transport enforces before any route sees a request.
#pragma once

#include <string_view>

#include "api/http_types.hpp"

namespace vantiro {

// False for a head that must be answered 400 and its connection closed: an
// HTTP/1.1 request without Host, or a Transfer-Encoding other than exactly
// one "chunked" (anything else would leave the body's end unknown).
// Version is 10 or 11.
bool acceptableHead(const HttpRequest& Head, unsigned Version);

// A Sec-WebSocket-Key value: 16 bytes in base64, that is 22 characters of
// the base64 alphabet followed by "==".
bool isWebSocketKey(std::string_view Key);

}  // namespace vantiro

// One bounded TCP connection attempt: is something listening there?
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantiro::platform {

// Opens a TCP connection to Address (IPv4 or IPv6 text, no brackets, no name
// look-up) and Port, waiting at most Timeout, and closes it at once. True only
// when the connection was established; refused, unreachable, timed out and
// malformed addresses all give false. Blocks the calling thread; thread-safe.
bool tcpConnects(const std::string& Address, std::uint16_t Port, std::chrono::milliseconds Timeout);

}  // namespace vantiro::platform

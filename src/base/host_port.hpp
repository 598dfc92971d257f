// "host:port" texts: splitting and joining, pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantiro {

// "h:p", "[v6]:p" or ":p" -> host and port texts (either may be empty). Nullopt
// when there is no port, when the host holds a colon outside brackets, when a
// bracketed host is not followed by exactly ":port" ("[::1]x:1", "[::1]:1:2"),
// or for a stray bracket.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view HostPort);

// "host:port", with the host in brackets when it holds a colon (IPv6).
std::string joinHostPort(std::string_view Host, std::string_view Port);

}  // namespace vantiro

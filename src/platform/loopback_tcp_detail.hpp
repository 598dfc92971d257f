// What loopback_tcp's _linux and _windows parts share; no OS header.
#pragma once

#include <string>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "platform/loopback_tcp.hpp"

namespace vantiro::platform {

// A socket that is not there (a closed or moved-from owner).
inline constexpr std::intptr_t NoSocket = -1;
// Closes Sock unless it is NoSocket, which it becomes.
void closeSocket(std::intptr_t& Sock);

// The wait for one poll until Deadline in milliseconds: 0 once it has passed,
// at most 60000 (a longer wait is taken in turns).
int msUntil(SteadyTime Deadline);

// Host as an address literal (no brackets, no name look-up): IPv4 only when
// V4Only, failing with "bad IPv4 address <Host>", else IPv4 or IPv6, failing
// with "bad IP address <Host>". An IPv4-mapped IPv6 text stays IPv6.
Result<IPAddress> socketHost(const std::string& Host, bool V4Only);

}  // namespace vantiro::platform

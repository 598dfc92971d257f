// The OS-free part of blocking TCP: waits and address literals.
#include "platform/loopback_tcp_detail.hpp"

namespace vantiro::platform {

int msUntil(SteadyTime Deadline) {
  auto Left =
      std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
  if (Left <= 0) return 0;
  return Left > 60000 ? 60000 : static_cast<int>(Left);
}

Result<IPAddress> socketHost(const std::string& Host, bool V4Only) {
  std::optional<IPAddress> A = parseIPAddress(Host);
  if (V4Only && !(A && A->IsV4)) return fail("bad IPv4 address " + Host);
  if (!A) return fail("bad IP address " + Host);
  return *A;
}

}  // namespace vantiro::platform

// The probe is a plain connect with a deadline, closed at once.
#include "platform/tcp_probe.hpp"

#include "platform/loopback_tcp.hpp"

namespace vantiro::platform {

bool tcpConnects(const std::string& Address, std::uint16_t Port, std::chrono::milliseconds Timeout) {
  return connectTcp(Address, Port, std::chrono::steady_clock::now() + Timeout).has_value();
}

}  // namespace vantiro::platform

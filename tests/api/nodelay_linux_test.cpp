// Accepted sockets send small writes at once: without TCP_NODELAY an upgrade
// or a short answer waits for Linux's delayed ACK (40 ms or more). The server
// runs in this process, so its end of each connection is found by address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "api/api_fixture.hpp"
#include "api/test_client.hpp"

namespace vantiro::apitest {
namespace {

// The NODELAY flag of this process's socket whose peer port is Port.
std::optional<bool> serverNoDelay(unsigned short Port) {
  for (int Fd = 3; Fd < 4096; ++Fd) {
    sockaddr_in Peer{};
    socklen_t Len = sizeof Peer;
    if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&Peer), &Len) != 0 || Peer.sin_family != AF_INET) continue;
    if (ntohs(Peer.sin_port) != Port) continue;
    int On = 0;
    socklen_t OnLen = sizeof On;
    if (::getsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, &OnLen) != 0) return std::nullopt;
    return On != 0;
  }
  return std::nullopt;
}

class NoDelayTest : public ApiTest {};

TEST_F(NoDelayTest, AcceptedSocketsSendAtOnce) {
  start();
  testclient::TLSClient Http, Stream;
  ASSERT_TRUE(Http.connect(Addr).has_value());
  ASSERT_TRUE(Stream.connect(Addr).has_value());
  ASSERT_TRUE(Stream.writeRaw("GET /ws?token=123456 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
                  .has_value());
  ASSERT_TRUE(Stream.readRaw(12, 3s).has_value());
  for (auto* C : {&Http, &Stream}) {
    auto On = serverNoDelay(C->localPort());
    ASSERT_TRUE(On.has_value());
    EXPECT_TRUE(*On);
  }
}

}  // namespace
}  // namespace vantiro::apitest

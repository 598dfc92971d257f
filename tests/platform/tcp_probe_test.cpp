/*
 * Checks the TCP client side against real loopback sockets: whether a port accepts connections,
 * and what error a malformed address gives.
 */
#include "platform/tcp_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/loopback_tcp.hpp"

namespace vantiro::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpProbe, ConnectsOnlyWhereSomethingListens) {
  auto L = TcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(L) << L.error().Message;
  const std::uint16_t Open = L->port();
  // Nothing accepts here: the system completes the connection from the listen queue, so listening
  // is enough.
  EXPECT_TRUE(tcpConnects("127.0.0.1", Open, 2s));

  std::uint16_t Closed = 0;
  {
    // Binding and then dropping a listener yields a port number that was free a moment ago.
    auto Gone = TcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(Gone);
    Closed = Gone->port();
  }
  // A refusal is an answer, not a wait for the time-out.
  auto Began = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcpConnects("127.0.0.1", Closed, 10s));
  // The 8s limit lies below the 10s time-out, so a probe that waited for its deadline would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - Began, 8s);

  // The port is the open one, so only the form of the address can make these probes fail.
  for (const char* Bad : {"", "localhost", "127.0.0.256", "[::1]", "1.2.3"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(tcpConnects(Bad, Open, 1s));
  }
}

TEST(TcpProbe, DialErrorsNameTheAddress) {
  auto Bad = connectTcp("not-an-address", 80, std::chrono::steady_clock::now() + 1s);
  ASSERT_FALSE(Bad);
  EXPECT_EQ(Bad.error().Message, "bad IP address not-an-address");
}

}  // namespace
}  // namespace vantiro::platform

/*
 * Checks how host text becomes a socket address and how a loopback listener reports where it is
 * bound. Hosts are parsed as numeric literals, so a name such as localhost is refused instead of
 * looked up. The IPv4-only mode also refuses IPv6 text.
 */
#include "platform/loopback_tcp.hpp"

#include <gtest/gtest.h>

#include "platform/loopback_tcp_detail.hpp"

namespace vantiro::platform {
namespace {

TEST(SocketHost, TakesAddressLiteralsOnly) {
  struct Case {
    const char* Host;
    bool V4Only;
    const char* Want;  // the address's text, or the error
    bool IsV4;
  } Cases[] = {
      {"127.0.0.1", true, "127.0.0.1", true},
      {"127.0.0.1", false, "127.0.0.1", true},
      {"::1", false, "::1", false},
      {"::ffff:127.0.0.1", false, "127.0.0.1", false},  // stays IPv6, mapped
      {"::1", true, "bad IPv4 address ::1", false},
      {"::ffff:127.0.0.1", true, "bad IPv4 address ::ffff:127.0.0.1", false},
      {"localhost", true, "bad IPv4 address localhost", false},
      {"localhost", false, "bad IP address localhost", false},
      {"[::1]", false, "bad IP address [::1]", false},
      {"127.0.0.01", false, "bad IP address 127.0.0.01", false},
      {"fe80::1%1", false, "bad IP address fe80::1%1", false},
      {"", false, "bad IP address ", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Host);
    auto A = socketHost(C.Host, C.V4Only);
    // One expression compares both outcomes: a refused host has to give exactly the expected error
    // text.
    EXPECT_EQ(A ? A->toString() : A.error().Message, C.Want);
    if (A) {
      EXPECT_EQ(A->IsV4, C.IsV4);
    }
  }
}

TEST(TcpListener, ListensOnIPv4LiteralsAndNamesTheBoundAddress) {
  auto L = TcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(L) << L.error().Message;
  EXPECT_EQ(L->address(), "127.0.0.1");
  // Port 0 asks the system for a free port, so port() has to report the number assigned, not the 0
  // passed in.
  EXPECT_NE(L->port(), 0);
  auto Six = TcpListener::listen("::1", 0);
  ASSERT_FALSE(Six);
  // The parse error comes back behind a prefix with host and port joined by a colon, without
  // brackets around the IPv6 text.
  EXPECT_EQ(Six.error().Message, "listen tcp ::1:0: bad IPv4 address ::1");
}

}  // namespace
}  // namespace vantiro::platform

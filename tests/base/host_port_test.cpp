/*
 * Checks splitting of host:port text and joining it back. Brackets are taken off the host when
 * splitting and put on when joining a host that holds a colon, so an IPv6 host survives the round
 * trip.
 */
#include "base/host_port.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

// A row wants either the host and port or nullopt for a refusal. The colon is required but either
// side may be empty: "host:" gives the host and an empty port.
TEST(SplitHostPort, BracketedHostMustBeFollowedByExactlyOnePort) {
  using P = std::pair<std::string, std::string>;
  struct Case {
    const char* In;
    std::optional<P> Want;
  } Cases[] = {
      {"10.0.0.1:80", P("10.0.0.1", "80")},
      {"[::1]:443", P("::1", "443")},
      {":8787", P("", "8787")},
      {"host:", P("host", "")},
      {"[fe80::1%eth0]:1", P("fe80::1%eth0", "1")},
      {"::1", std::nullopt},        // colon outside brackets
      {"host", std::nullopt},       // no port
      {"[::1]", std::nullopt},      // no port
      {"[::1]:1:2", std::nullopt},  // more after the port
      {"[::1]x:1", std::nullopt},
      {"[::1:80", std::nullopt},
      {"a]:80", std::nullopt},
      {"a[b:80", std::nullopt},
      {"[a]:8]0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(splitHostPort(C.In), C.Want);
  }
}

TEST(JoinHostPort, BracketsHostsWithColons) {
  EXPECT_EQ(joinHostPort("0.0.0.0", "8787"), "0.0.0.0:8787");
  EXPECT_EQ(joinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(joinHostPort("", "80"), ":80");
  auto Back = splitHostPort(joinHostPort("fe80::1", "9"));
  ASSERT_TRUE(Back.has_value());
  EXPECT_EQ(Back->first, "fe80::1");
}

}  // namespace
}  // namespace vantiro

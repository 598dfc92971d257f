// Address and network parsing, formatting and membership.
#include "base/ip_address.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

// Want is the canonical text: lower case, no leading zeros, and the first of two equally long zero
// runs written as ::, so 2001:DB8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1. A single zero group stays
// 0. Mapped addresses print as plain IPv4: in ::ffff:a01:203 the group 0xa01 is 10.1 and 0x203 is
// 2.3.
TEST(ParseIPAddress, AcceptsWellFormedTextAndFormatsItBack) {
  struct Case {
    const char* In;
    const char* Want;  // toString()
    bool V4;           // isV4OrMapped()
  } Cases[] = {
      {"10.1.2.3", "10.1.2.3", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"::1", "::1", false},
      {"::", "::", false},
      {"fe80::1", "fe80::1", false},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", false},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", false},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8", false},
      {"::ffff:10.1.2.3", "10.1.2.3", true},
      {"::ffff:a01:203", "10.1.2.3", true},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", false},
      {"0000:0000:0000:0000:0000:0000:0000:0001", "::1", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    auto A = parseIPAddress(C.In);
    // A refusal must end the test here, since the next lines read the value.
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(A->toString(), C.Want);
    EXPECT_EQ(A->isV4OrMapped(), C.V4);
  }
}

// An octet with a leading zero is refused, as are a second ::, a group of five digits, a zone and
// brackets. A :: must stand for at least one group, so it cannot follow eight. Dotted IPv4 counts
// as two groups and must come last: after seven groups it would make nine.
TEST(ParseIPAddress, RefusesMalformedText) {
  for (const char* In : {"", "10.1.2", "10.1.2.3.4", "256.1.2.3", "010.1.2.3", "1.02.3.4", "1..2.3", "10.1.2.3 ",
                         " 10.1.2.3", "+1.2.3.4", "1.2.3.-4", "localhost", "1.2.3.4/32", ":", ":::", "1::2::3",
                         "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8::", "::1:", ":1::", "12345::",
                         "g::1", "fe80::1%eth0", "[::1]", "::ffff:010.1.2.3", "1:2:3:4:5:6:7:1.2.3.4",
                         "1.2.3.4::", "::1.2.3"}) {
    SCOPED_TRACE(In);
    EXPECT_FALSE(parseIPAddress(In).has_value());
  }
}

TEST(ParseCIDR, MasksTheBaseAndChecksThePrefix) {
  struct Case {
    const char* In;
    bool Ok;
    const char* Base;
    int Len;
  } Cases[] = {
      {"10.1.2.3/8", true, "10.0.0.0", 8},
      {"192.168.0.0/16", true, "192.168.0.0", 16},
      {"10.1.2.3/32", true, "10.1.2.3", 32},
      {"10.255.255.255/0", true, "0.0.0.0", 0},
      {"172.31.255.1/12", true, "172.16.0.0", 12},
      {"10.0.0.0/08", true, "10.0.0.0", 8},
      {"fd12:3456::1/8", true, "fd00::", 8},
      {"::1/128", true, "::1", 128},
      {"2001:db8::ff/121", true, "2001:db8::80", 121},
      {"10.0.0.0/33", false, "", 0},
      {"::/129", false, "", 0},
      {"10.0.0.0/", false, "", 0},
      {"10.0.0.0/-1", false, "", 0},
      {"10.0.0.0/8/8", false, "", 0},
      {"10.0.0.0", false, "", 0},
      {"/8", false, "", 0},
      {"fe80::%eth0/64", false, "", 0},
      {"::ffff:10.1.0.0/112", true, "10.1.0.0", 112},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    auto N = parseCIDR(C.In);
    ASSERT_EQ(N.has_value(), C.Ok);
    // A refused row has no network to compare.
    if (!C.Ok) continue;
    EXPECT_EQ(N->Base.toString(), C.Base);
    EXPECT_EQ(N->PrefixLen, C.Len);
    auto Again = parseCIDR(N->toString());
    ASSERT_TRUE(Again.has_value()) << N->toString();
    EXPECT_EQ(Again->Base, N->Base);
    EXPECT_EQ(Again->PrefixLen, N->PrefixLen);
  }
}

TEST(IPNetworkContains, KeepsFamiliesApartButTakesMappedIPv4AsIPv4) {
  struct Case {
    const char* Net;
    const char* Addr;
    bool Want;
  } Cases[] = {
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.200.3.4", true},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"100.64.0.0/10", "100.127.0.1", true},
      {"100.64.0.0/10", "100.128.0.1", false},
      {"127.0.0.1/32", "127.0.0.1", true},
      {"127.0.0.1/32", "127.0.0.2", false},
      {"127.0.0.1/32", "::1", false},
      {"0.0.0.0/0", "1.2.3.4", true},
      {"0.0.0.0/0", "::1", false},
      {"::/0", "::1", true},
      {"::/0", "10.1.2.3", false},
      {"::/0", "::ffff:10.1.2.3", false},
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"::ffff:10.0.0.0/104", "11.9.9.9", false},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"::1/128", "::1", true},
      {"::1/128", "::2", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Net) + " " + C.Addr);
    auto N = parseCIDR(C.Net);
    auto A = parseIPAddress(C.Addr);
    ASSERT_TRUE(N && A);
    EXPECT_EQ(N->contains(*A), C.Want);
  }
}

TEST(IPAddressUnmapped, TakesAMappedAddressAsIPv4Only) {
  auto Mapped = parseIPAddress("::ffff:10.0.0.7");
  auto Plain = parseIPAddress("10.0.0.7");
  auto Six = parseIPAddress("fd00::7");
  ASSERT_TRUE(Mapped && Plain && Six);
  // Parsing keeps the mapped form apart from plain IPv4; only unmapped() makes the two equal. The
  // other addresses come back unchanged.
  EXPECT_FALSE(Mapped->IsV4);
  EXPECT_EQ(Mapped->unmapped(), *Plain);
  EXPECT_EQ(Plain->unmapped(), *Plain);
  EXPECT_EQ(Six->unmapped(), *Six);
}

TEST(IPv4Bytes, ComeAndGoInNetworkOrder) {
  auto Plain = parseIPAddress("10.0.0.7");
  auto Mapped = parseIPAddress("::ffff:10.0.0.7");
  ASSERT_TRUE(Plain && Mapped);
  // The leftmost octet comes first, whatever the byte order of the machine.
  const std::array<std::uint8_t, 4> Bytes = {10, 0, 0, 7};
  EXPECT_EQ(ipv4Address(Bytes), *Plain);
  EXPECT_EQ(ipv4Address(Bytes).toString(), "10.0.0.7");
  EXPECT_EQ(ipv4Bytes(*Plain), Bytes);
  EXPECT_EQ(ipv4Bytes(*Mapped), Bytes);
}

}  // namespace
}  // namespace vantiro

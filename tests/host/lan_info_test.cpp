/*
 * Checks the pure steps that turn raw LAN details into the adapter answer: tidying a MAC address,
 * computing the broadcast address, assembling the fields and building the PowerShell query.
 * Interfaces come from parseLanInfo lines, while the MAC and host name are passed in as results,
 * so failures can be simulated without a network.
 */
#include "host/lan_info.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

// Text that does not parse gives a default address instead of stopping the test, so a typo shows
// up as a wrong broadcast.
IPAddress parsedIP(std::string_view S) { return parseIPAddress(S).value_or(IPAddress{}); }

// Six parts of one or two characters are needed; single ones get a leading zero, letters become
// lower case and outer whitespace goes. Anything of another shape gives an empty string.
TEST(NormalizeMAC, AcceptsSixShortPartsOnly) {
  struct Case {
    const char* In;
    const char* Want;
  } Cases[] = {
      {"3C-7C-3F-1A-2B-0D", "3c:7c:3f:1a:2b:0d"},
      {"0-1B-2C-3D-4E-5F", "00:1b:2c:3d:4e:5f"},
      {"  3c:7c:3f:1a:2b:0d\r\n", "3c:7c:3f:1a:2b:0d"},
      {"a:b:c:d:e:f", "0a:0b:0c:0d:0e:0f"},
      {"zz-zz-zz-zz-zz-zz", "zz:zz:zz:zz:zz:zz"},  // the characters are not checked
      {"001B2C3D4E5F", ""},
      {"", ""},
      {"3C-7C-3F-1A-2B", ""},
      {"3C-7C-3F-1A-2B-0D-00", ""},
      {"3C-7C-3F-1A-2B-", ""},
      {"3C-7C-3F-1A-2B-0DD", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(normalizeMAC(C.In), C.Want);
  }
}

TEST(BroadcastOf, SetsTheHostBits) {
  EXPECT_EQ(broadcastOf(parsedIP("192.168.1.37"), std::array<std::uint8_t, 4>{255, 255, 255, 0}), "192.168.1.255");
  // The mask byte 252 leaves two host bits, so the third byte becomes 5 | 3 = 7 and the last 9 |
  // 255 = 255.
  EXPECT_EQ(broadcastOf(parsedIP("10.0.5.9"), std::array<std::uint8_t, 4>{255, 255, 252, 0}), "10.0.7.255");
  EXPECT_EQ(broadcastOf(parsedIP("::ffff:10.0.5.9"), std::array<std::uint8_t, 4>{255, 255, 252, 0}), "10.0.7.255");
  // An IPv6 address, or a mask that is not four bytes long as below, falls back to the limited
  // broadcast address.
  EXPECT_EQ(broadcastOf(parsedIP("fd00::1"), std::array<std::uint8_t, 4>{255, 255, 255, 0}), "255.255.255.255");
  EXPECT_EQ(broadcastOf(parsedIP("10.0.5.9"), std::array<std::uint8_t, 3>{255, 255, 255}), "255.255.255.255");
}

TEST(LanNetInfo, FillsTheAnswerFromTheInterface) {
  auto I = parseLanInfo("Wi-Fi|192.168.1.37|24|192.168.1.1|1");
  ASSERT_TRUE(I);
  auto N = lanNetInfoFor(*I, std::string("3c:7c:3f:1a:2b:0d"), std::string("desk"));
  ASSERT_TRUE(N) << N.error().Message;
  EXPECT_EQ(N->Hostname, "desk");
  EXPECT_EQ(N->Adapter, "Wi-Fi");
  EXPECT_EQ(N->IP, "192.168.1.37");
  // The answer shows the MAC in upper case, although normalizeMAC yields lower case.
  EXPECT_EQ(N->MAC, "3C:7C:3F:1A:2B:0D");
  EXPECT_EQ(N->Broadcast, "192.168.1.255");
  EXPECT_EQ(N->Gateway, "192.168.1.1");

  // No gateway, and a host name that could not be read.
  I = parseLanInfo("Ethernet|10.0.5.9|22||0");
  ASSERT_TRUE(I);
  N = lanNetInfoFor(*I, std::string("00:1b:2c:3d:4e:5f"), fail("no name"));
  ASSERT_TRUE(N);
  // An unreadable host name only leaves its field empty; it does not fail the answer.
  EXPECT_EQ(N->Hostname, "");
  EXPECT_EQ(N->Broadcast, "10.0.7.255");
  EXPECT_EQ(N->Gateway, "");

  // No partial answer without a MAC address.
  N = lanNetInfoFor(*I, fail("exit status 1 ()"), std::string("desk"));
  ASSERT_FALSE(N);
  EXPECT_EQ(N.error().Message, "MAC unavailable: exit status 1 ()");
  // A successful query with empty output is refused just like a failed one.
  N = lanNetInfoFor(*I, std::string(""), std::string("desk"));
  ASSERT_FALSE(N);
  EXPECT_EQ(N.error().Message, "MAC unavailable: empty MAC");
}

TEST(AdapterMACScript, DoublesQuotesInBothPlaces) {
  // The name appears twice inside single-quoted PowerShell strings, where an apostrophe is written
  // as two; a single one would end the string early.
  EXPECT_EQ(adapterMACScript("Lab's LAN"),
            "$ErrorActionPreference='SilentlyContinue';$a = Get-NetAdapter -Name 'Lab''s LAN' -ErrorAction "
            "SilentlyContinue;if (-not $a) { $a = Get-NetAdapter | Where-Object { $_.InterfaceAlias -eq 'Lab''s LAN' "
            "} | Select-Object -First 1 }if (-not $a) { exit 1 }Write-Output $a.MacAddress");
}

}  // namespace
}  // namespace vantiro

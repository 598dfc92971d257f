/*
 * Checks the text side of the LAN features: the bar-separated query line, the choice of a static
 * address, the JSON of the ip tool and the PowerShell scripts that change an adapter.
 * pickIpDefaultRoute and lanInfoLineFromIp turn JSON into the query line, parseLanInfo turns that
 * line into a LanIface, and suggestStaticIP works from the LanIface and a prober. The suggestion
 * tests build their input through parseLanInfo, so a fault in the parser shows up in them too.
 * FakeProber stands in for the network and keeps the order of the questions. Scripts are compared
 * as text and are not run.
 */
#include "host/lan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "core/child_process.hpp"

namespace vantiro {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A literal that does not parse is recorded as a failure with its text, and a default address is
// returned so that the calling test can run on instead of dereferencing an empty optional.
IPAddress ip(std::string_view S) {
  auto A = parseIPAddress(S);
  EXPECT_TRUE(A) << S;
  return A.value_or(IPAddress{});
}

// Turns a missing address into the word "none", so one string column in a table can expect either
// an address or its absence.
std::string text(const std::optional<IPAddress>& A) { return A ? A->toString() : "none"; }

// The expected text holds an em dash and a non-breaking hyphen (U+2011) in "Wi-Fi". Messages are
// compared in full, so an ASCII hyphen typed in either place would make the comparison fail.
const std::string VpnMessage(std::string_view Alias) {
  return "active route looks like VPN (" + std::string(Alias) + ") \u2014 connect on Wi\u2011Fi/Ethernet first";
}

// The fields are alias, address, prefix length, next hop and DHCP flag, with or without a line
// break at the end. The prefix is expected back as a dotted mask: /22 is 8 + 8 + 6 bits, and six
// leading bits of the third byte make 252, hence 255.255.252.0. A bad prefix or next hop falls
// back to a default and does not refuse the line.
TEST(ParseLanInfo, ReadsTheQueryLine) {
  struct Case {
    const char* Output;
    const char* Name;
    const char* Ip;
    const char* Mask;
    const char* Gateway;
    bool Dhcp;
  } Cases[] = {
      {"Ethernet|192.168.1.37|24|192.168.1.1|1\r\n", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1", true},
      {"Ethernet|192.168.1.37|24|192.168.1.1|0", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1", false},
      {"Wi-Fi|10.0.5.9|16|10.0.0.1|1", "Wi-Fi", "10.0.5.9", "255.255.0.0", "10.0.0.1", true},
      {"Wi-Fi|10.0.5.9|22|10.0.4.1|1", "Wi-Fi", "10.0.5.9", "255.255.252.0", "10.0.4.1", true},
      {"Ethernet 2|10.1.2.3|8|10.0.0.1|1", "Ethernet 2", "10.1.2.3", "255.0.0.0", "10.0.0.1", true},
      {"Ethernet 2|10.1.2.3|30|10.1.2.1|1", "Ethernet 2", "10.1.2.3", "255.255.255.252", "10.1.2.1", true},
      // Prefixes outside 8..30, or not a number, become /24.
      {"Ethernet|192.168.1.37|0|192.168.1.1|1", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1", true},
      {"Ethernet|192.168.1.37|7|192.168.1.1|1", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1", true},
      {"Ethernet|192.168.1.37|31|192.168.1.1|1", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1", true},
      {"Ethernet|192.168.1.37|32|192.168.1.1|1", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1", true},
      {"Ethernet|192.168.1.37|x|192.168.1.1|1", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1", true},
      {"Ethernet|192.168.1.37||192.168.1.1|1", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1", true},
      // No IPv4 next hop: no gateway; 0.0.0.0 is an on-link route's next hop.
      {"Ethernet|192.168.1.37|24||1", "Ethernet", "192.168.1.37", "255.255.255.0", "none", true},
      {"Ethernet|192.168.1.37|24|fe80::1|1", "Ethernet", "192.168.1.37", "255.255.255.0", "none", true},
      {"Ethernet|192.168.1.37|24|0.0.0.0|1", "Ethernet", "192.168.1.37", "255.255.255.0", "none", true},
      {"Ethernet|192.168.1.37|24|router|1", "Ethernet", "192.168.1.37", "255.255.255.0", "none", true},
      // Only "1" means DHCP; fields are not trimmed and extra fields are ignored.
      {"Ethernet|192.168.1.37|24|192.168.1.1|1 |x", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1",
       false},
      {"Ethernet|192.168.1.37|24|192.168.1.1|true", "Ethernet", "192.168.1.37", "255.255.255.0", "192.168.1.1",
       false},
      {"Ethernet|192.168.1.37|24|192.168.1.1|1|extra|more", "Ethernet", "192.168.1.37", "255.255.255.0",
       "192.168.1.1", true},
      // An address that parses but is not IPv4 leaves no address.
      {"Ethernet|fd00::5|64|192.168.1.1|1", "Ethernet", "none", "255.255.255.0", "192.168.1.1", true},
      {"Lab's LAN|192.168.1.37|24|192.168.1.1|1", "Lab's LAN", "192.168.1.37", "255.255.255.0", "192.168.1.1", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Output);
    auto I = parseLanInfo(C.Output);
    // Must be the ASSERT form, because the lines below dereference the result. It ends the whole
    // test, so the rows after a refused one are not run.
    ASSERT_TRUE(I) << I.error().Message;
    EXPECT_EQ(I->Name, C.Name);
    EXPECT_EQ(text(I->IP), C.Ip);
    EXPECT_EQ(maskToDotted(I->Mask), C.Mask);
    EXPECT_EQ(text(I->Gateway), C.Gateway);
    EXPECT_EQ(I->DHCP, C.Dhcp);
    // The row with an IPv6 address is accepted but carries no address, so the family can be
    // checked only when there is one.
    if (I->IP) {
      EXPECT_TRUE(I->IP->IsV4);
    }
  }
}

TEST(ParseLanInfo, RefusesWithTheMessageOfEachFault) {
  struct Case {
    const char* Output;
    // Owns its text because VpnMessage builds some of the rows at run time; a char pointer into
    // such a temporary would dangle once the table is set up.
    std::string Message;
  } Cases[] = {
      {"", "unexpected LAN info: "},
      {"  \r\n", "unexpected LAN info: "},
      {"Ethernet|192.168.1.37|24|192.168.1.1\r\n", "unexpected LAN info: Ethernet|192.168.1.37|24|192.168.1.1"},
      {"Corp VPN|10.8.0.2|24|10.8.0.1|0", VpnMessage("Corp VPN")},
      {"WireGuard Tunnel|10.8.0.2|24|10.8.0.1|0", VpnMessage("WireGuard Tunnel")},
      {"Fortune LAN|192.168.1.37|24|192.168.1.1|1", VpnMessage("Fortune LAN")},
      {"TAP-Windows Adapter V9|10.8.0.2|24||0", VpnMessage("TAP-Windows Adapter V9")},
      {"OpenVPN Wintun|10.8.0.2|24||0", VpnMessage("OpenVPN Wintun")},
      {"tun0|10.8.0.2|24||0", VpnMessage("tun0")},
      // The alias is checked before the address.
      {"vpn|nonsense|24||0", VpnMessage("vpn")},
      {"Ethernet|192.168.1.300|24|192.168.1.1|1", "bad IP 192.168.1.300"},
      {"Ethernet||24|192.168.1.1|1", "bad IP "},
      {"Ethernet| 192.168.1.37|24|192.168.1.1|1", "bad IP  192.168.1.37"},
      {"Ethernet|fe80::1%12|64||1", "bad IP fe80::1%12"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Output);
    auto I = parseLanInfo(C.Output);
    ASSERT_FALSE(I);
    EXPECT_EQ(I.error().Message, C.Message);
  }
}

// The counterpart to the VPN rows above: blanks, hyphens, parentheses and virtual switch names
// must not set off the alias check.
TEST(ParseLanInfo, AcceptsOrdinaryAliases) {
  for (const char* Alias : {"Ethernet 2", "Wi-Fi", "WLAN", "vEthernet (Default Switch)"}) {
    SCOPED_TRACE(Alias);
    EXPECT_TRUE(parseLanInfo(std::string(Alias) + "|192.168.1.37|24|192.168.1.1|1"));
  }
}

// Goes through the parser so that the mask is derived from the prefix as in real use. Keep Prefix
// within 8..30, since the parser turns anything else into /24 without an error. An empty Gateway
// gives an interface without one, and the DHCP flag is set throughout.
LanIface iface(std::string_view Ip, int Prefix, std::string_view Gateway) {
  auto I = parseLanInfo("Ethernet|" + std::string(Ip) + "|" + std::to_string(Prefix) + "|" + std::string(Gateway) +
                        "|1");
  EXPECT_TRUE(I);
  return I.value_or(LanIface{});
}

// Records every probe and answers "in use" for the listed addresses.
struct FakeProber {
  std::vector<std::string> Busy;
  // In order of asking and including the address that turned out to be free, so a test can tell a
  // skipped candidate from one that was probed.
  std::vector<std::string> Probed;
  // The returned function keeps a pointer to this object. The FakeProber must therefore outlive it
  // and stay where it is, which is why the tests hold it in a local variable.
  HostProber fn() {
    return [this](const std::string& A) {
      Probed.push_back(A);
      return std::find(Busy.begin(), Busy.end(), A) != Busy.end();
    };
  }
};

TEST(SuggestStaticIP, TakesTheFirstFreeCandidate) {
  struct Case {
    const char* Ip;
    int Prefix;
    const char* Gateway;
    std::vector<std::string> Busy;
    const char* Want;
    // The full list of questions, in order. It pins down that the search stops once a free address
    // is found and that skipped candidates cost no probe.
    std::vector<std::string> Probed;
  } Cases[] = {
      {"192.168.1.37", 24, "192.168.1.1", {}, "192.168.1.200", {"192.168.1.200"}},
      {"192.168.1.37", 24, "192.168.1.1", {"192.168.1.200"}, "192.168.1.210", {"192.168.1.200", "192.168.1.210"}},
      // The own address is skipped without a probe, and so is the gateway.
      {"192.168.1.200", 24, "192.168.1.1", {}, "192.168.1.210", {"192.168.1.210"}},
      {"192.168.1.37", 24, "192.168.1.200", {}, "192.168.1.210", {"192.168.1.210"}},
      {"10.0.5.9", 16, "10.0.0.1", {"10.0.5.200"}, "10.0.5.210", {"10.0.5.200", "10.0.5.210"}},
      // All of the first six in use: the fall-back hosts below .200.
      {"192.168.1.37",
       24,
       "",
       {"192.168.1.200", "192.168.1.210", "192.168.1.220", "192.168.1.230", "192.168.1.240", "192.168.1.250"},
       "192.168.1.199",
       {"192.168.1.200", "192.168.1.210", "192.168.1.220", "192.168.1.230", "192.168.1.240", "192.168.1.250",
        "192.168.1.199"}},
      // /25 in the upper half: .200 and up fit; the broadcast .255 is never a candidate anyway.
      {"192.168.1.130", 25, "192.168.1.129", {}, "192.168.1.200", {"192.168.1.200"}},
      // /30 holding .197..198 (network .196, broadcast .199): only .198, the own .197 skipped.
      {"192.168.1.197", 30, "", {}, "192.168.1.198", {"192.168.1.198"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Ip) + "/" + std::to_string(C.Prefix));
    // A new prober for each row, since Probed only grows and would carry over the questions of
    // earlier rows.
    FakeProber P{C.Busy, {}};
    auto S = suggestStaticIP(iface(C.Ip, C.Prefix, C.Gateway), P.fn());
    ASSERT_TRUE(S) << S.error().Message;
    EXPECT_EQ(S->toString(), C.Want);
    EXPECT_TRUE(S->IsV4);
    EXPECT_EQ(P.Probed, C.Probed);
  }
}

// Four separate reasons for a refusal: no candidate inside the subnet, all candidates in use, no
// IPv4 address, and a mask that is not a plain prefix. The first two share one message, so only
// the probe record tells them apart.
TEST(SuggestStaticIP, RefusesWhatItCannotUse) {
  FakeProber P;
  // /25 in the lower half: every candidate lies outside, so nothing is probed.
  auto S = suggestStaticIP(iface("192.168.1.10", 25, "192.168.1.1"), P.fn());
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "no free address found in suggestion range");
  EXPECT_TRUE(P.Probed.empty());

  FakeProber AllBusy;
  // The six preferred hosts and the three fall-back hosts. With all nine answering, the count of
  // nine probes below shows that none was asked twice and that the search then gives up.
  for (int H : {200, 210, 220, 230, 240, 250, 199, 198, 197}) AllBusy.Busy.push_back("10.1.1." + std::to_string(H));
  S = suggestStaticIP(iface("10.1.1.5", 24, "10.1.1.1"), AllBusy.fn());
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "no free address found in suggestion range");
  EXPECT_EQ(AllBusy.Probed.size(), 9u);

  LanIface NoIp = iface("192.168.1.37", 24, "");
  // The line parser refuses an empty address field, so a valid interface is built first and its
  // address is removed afterwards.
  NoIp.IP.reset();
  S = suggestStaticIP(NoIp, P.fn());
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "not IPv4");

  LanIface Holes = iface("192.168.1.37", 24, "");
  // A mask with a gap between its set bits cannot come from a prefix length, so it has to be
  // written into the structure directly.
  Holes.Mask = {255, 0, 255, 0};
  S = suggestStaticIP(Holes, P.fn());
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "unsupported mask");
  // P has served the first, third and fourth case. That it is still empty shows that these
  // refusals are decided before a host is asked.
  EXPECT_TRUE(P.Probed.empty());
}

// Network and broadcast addresses among the candidates: never offered nor probed.
TEST(SuggestStaticIP, NeverOffersTheNetworkOrBroadcastAddress) {
  struct Case {
    const char* Ip;
    int Prefix;
    const char* Want;  // "" when refused
    std::vector<std::string> Probed;
  } Cases[] = {
      {"192.168.1.245", 28, "192.168.1.250", {"192.168.1.250"}},  // .240 is the network
      {"192.168.1.193", 29, "192.168.1.198", {"192.168.1.198"}},  // .199 is the broadcast
      {"192.168.1.201", 29, "", {}},                              // .200, the only candidate, is the network
      {"192.168.1.222", 30, "", {}},                              // .220 likewise
      {"192.168.1.251", 30, "192.168.1.250", {"192.168.1.250"}},  // .248 network, .251 own
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Ip) + "/" + std::to_string(C.Prefix));
    FakeProber P;
    auto S = suggestStaticIP(iface(C.Ip, C.Prefix, ""), P.fn());
    // An empty string stands for a refusal. The text of the error is not checked here, only that
    // no address was offered.
    EXPECT_EQ(S ? S->toString() : "", C.Want);
    EXPECT_EQ(P.Probed, C.Probed);
  }
}

// Every own address of a /24 block at every prefix from 24 to 30, with and
// without a gateway: with every host answering, exactly the usable candidates
// are probed, in order; with none answering, the first of them is offered.
TEST(SuggestStaticIP, ProbesExactlyTheUsableCandidatesAtEveryPrefix) {
  // A second copy of the candidate list, in the order suggestStaticIP is expected to try it. A
  // change to the candidates or their order there has to be repeated here and in the tables above.
  const int Hosts[] = {200, 210, 220, 230, 240, 250, 199, 198, 197};
  for (int Prefix = 24; Prefix <= 30; ++Prefix) {
    // Addresses in one block: 256 at /24, 4 at /30.
    int Size = 1 << (32 - Prefix);
    for (int Own = 1; Own <= 254; ++Own) {
      // Integer division rounds down to the start of the block: own host 222 at /30 gives 222 / 4
      // * 4 = 220 as the network and 220 + 3 = 223 as the broadcast address.
      int Net = Own / Size * Size, Bcast = Net + Size - 1;
      // A host cannot hold the network or broadcast address of its own subnet, so such inputs are
      // left out.
      if (Own == Net || Own == Bcast) continue;
      // 0 means no gateway, and Net + 1 is the first host of the block. That host can itself be a
      // candidate: for own host 198 at /30 the gateway is 197, so nothing usable is left, whereas
      // without a gateway 197 would be offered. It can also equal the own address.
      for (int Gw : {0, Net + 1}) {
        std::vector<std::string> Usable;
        // Filters in the order of Hosts, because the result is later compared with the probe
        // order. The last condition keeps only hosts of the own block, and a gateway of 0 excludes
        // nothing.
        for (int H : Hosts)
          if (H != Own && H != Gw && H != Net && H != Bcast && H / Size * Size == Net)
            Usable.push_back("10.9.8." + std::to_string(H));
        std::string Ip = "10.9.8." + std::to_string(Own), Gateway = Gw ? "10.9.8." + std::to_string(Gw) : "";
        SCOPED_TRACE(Ip + "/" + std::to_string(Prefix) + " via " + Gateway);
        FakeProber AllBusy;
        // Only the addresses expected to be usable answer. A candidate that should have been
        // skipped would look free and be offered, so the refusal expected next would fail as well
        // as the probe list.
        AllBusy.Busy = Usable;
        EXPECT_FALSE(suggestStaticIP(iface(Ip, Prefix, Gateway), AllBusy.fn()));
        EXPECT_EQ(AllBusy.Probed, Usable);
        FakeProber NoneBusy;
        auto S = suggestStaticIP(iface(Ip, Prefix, Gateway), NoneBusy.fn());
        // With no host answering, the first usable candidate must be returned. An empty list means
        // a refusal, shown as an empty string on both sides.
        EXPECT_EQ(S ? S->toString() : "", Usable.empty() ? "" : Usable.front());
        // The EXPECT checks do not stop the test, so without this a single fault would be reported
        // again for a great many combinations. The trace names the first one that failed.
        if (HasFailure()) return;
      }
    }
  }
}

// Covers inputs that are not plain IPv4. An IPv4-mapped IPv6 address is compared as the IPv4
// address inside it, while a real IPv6 address belongs to no IPv4 subnet.
TEST(AddressHelpers, SubnetMembershipAndMaskText) {
  std::array<std::uint8_t, 4> M24{255, 255, 255, 0};
  EXPECT_TRUE(ipInSubnet(ip("192.168.1.200"), ip("192.168.1.0"), M24));
  EXPECT_TRUE(ipInSubnet(ip("::ffff:192.168.1.200"), ip("192.168.1.0"), M24));
  EXPECT_FALSE(ipInSubnet(ip("192.168.2.200"), ip("192.168.1.0"), M24));
  EXPECT_FALSE(ipInSubnet(ip("fd00::1"), ip("192.168.1.0"), M24));
  std::array<std::uint8_t, 3> Short{255, 255, 255};
  // This address would match on its first three bytes, but a mask that is not four bytes long
  // makes the answer false.
  EXPECT_FALSE(ipInSubnet(ip("192.168.1.200"), ip("192.168.1.0"), Short));

  EXPECT_EQ(maskToDotted(std::array<std::uint8_t, 4>{255, 255, 252, 0}), "255.255.252.0");
  std::array<std::uint8_t, 16> Long{};
  Long.fill(255);
  EXPECT_EQ(maskToDotted(Long), "255.255.255.0");
  EXPECT_EQ(maskToDotted(Short), "255.255.255.0");
}

// The blackhole entry has the lowest metric, 1, but names no device, so it must drop out before
// the metrics are compared. Of the remaining two, 100 beats 600.
TEST(IpRouteJson, PicksTheLowestMetricRouteWithADevice) {
  auto R = pickIpDefaultRoute(
      R"([{"type":"blackhole","dst":"default","metric":1,"flags":[]},)"
      R"({"dst":"default","gateway":"10.0.0.1","dev":"wlan0","metric":600,"flags":[]},)"
      R"({"dst":"default","gateway":"192.168.1.1","dev":"eth0","metric":100,"flags":[]}])");
  ASSERT_TRUE(R) << R.error().Message;
  EXPECT_EQ(R->Device, "eth0");
  EXPECT_EQ(R->Gateway, "192.168.1.1");

  // No metric counts as 0; an on-link route has no gateway.
  R = pickIpDefaultRoute(R"([{"dst":"default","dev":"ppp0","metric":5},{"dst":"default","dev":"eth1"}])");
  ASSERT_TRUE(R);
  EXPECT_EQ(R->Device, "eth1");
  EXPECT_EQ(R->Gateway, "");

  // Well-formed lists in which no entry can be used. They get a different message from input that
  // is not a list, so the two causes can be told apart.
  for (const char* Bad : {"[]", "[{\"type\":\"unreachable\",\"dst\":\"default\"}]"}) {
    SCOPED_TRACE(Bad);
    auto E = pickIpDefaultRoute(Bad);
    ASSERT_FALSE(E);
    EXPECT_EQ(E.error().Message, "no IPv4 default route");
  }
  // "{}" is valid JSON but not an array, and it is reported like text that is not JSON at all.
  for (const char* Bad : {"", "{}", "Error: ..."}) {
    SCOPED_TRACE(Bad);
    auto E = pickIpDefaultRoute(Bad);
    ASSERT_FALSE(E);
    EXPECT_EQ(E.error().Message, "unexpected route list");
  }
}

// The lowest metric wins wherever it stands; of equal metrics the first.
TEST(IpRouteJson, LowestMetricFirstOrLastAndTiesKeepTheFirst) {
  // The row with metrics 101, 100 and 102 puts the winner in the middle. In the row with an
  // explicit 0 and a missing metric the two are equal, so the first entry stays; a comparison that
  // also replaced on equality would pick eth1.
  struct Case {
    const char* Json;
    const char* Device;
  } Cases[] = {
      {R"([{"dst":"default","dev":"eth0","metric":100},{"dst":"default","dev":"wlan0","metric":600}])", "eth0"},
      {R"([{"dst":"default","dev":"wlan0","metric":600},{"dst":"default","dev":"eth0","metric":100}])", "eth0"},
      {R"([{"dst":"default","dev":"eth0","metric":100},{"dst":"default","dev":"eth1","metric":100}])", "eth0"},
      {R"([{"dst":"default","dev":"eth0","metric":101},{"dst":"default","dev":"eth1","metric":100},)"
       R"({"dst":"default","dev":"eth2","metric":102}])", "eth1"},
      {R"([{"dst":"default","dev":"eth0","metric":0},{"dst":"default","dev":"eth1"}])", "eth0"},
      {R"([{"dst":"default","dev":"eth0"}])", "eth0"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Json);
    auto R = pickIpDefaultRoute(C.Json);
    ASSERT_TRUE(R) << R.error().Message;
    EXPECT_EQ(R->Device, C.Device);
  }
}

// lanInfoLineFromIp writes the same five fields that parseLanInfo reads, so both sources share one
// parser. The second address, labelled eth0:1, is ignored, and "dynamic":true becomes the DHCP
// flag 1.
TEST(IpRouteJson, BuildsTheQueryLineFromTheFirstAddress) {
  IpDefaultRoute R{"eth0", "192.168.1.1"};
  const char* Addr =
      R"([{"ifindex":2,"ifname":"eth0","addr_info":[)"
      R"({"family":"inet","local":"192.168.1.37","prefixlen":24,"dynamic":true,"label":"eth0"},)"
      R"({"family":"inet","local":"192.168.1.99","prefixlen":24,"label":"eth0:1"}]}])";
  EXPECT_EQ(lanInfoLineFromIp(R, Addr), "eth0|192.168.1.37|24|192.168.1.1|1");
  // An absent gateway leaves its field empty but keeps the bars, so the fields after it do not
  // shift. Without "dynamic" the flag is 0.
  EXPECT_EQ(lanInfoLineFromIp({"eth0", ""},
                              R"([{"addr_info":[{"family":"inet","local":"10.0.5.9","prefixlen":22}]}])"),
            "eth0|10.0.5.9|22||0");
  // No address: the shared parser then reports "bad IP ".
  EXPECT_EQ(lanInfoLineFromIp(R, "[]"), "eth0|||192.168.1.1|0");
  // Text that is not JSON also yields a line with five fields. The parser therefore gets past its
  // field count and stops at the empty address.
  EXPECT_EQ(parseLanInfo(lanInfoLineFromIp(R, "garbage")).error().Message, "bad IP ");
  // Fields of another type are passed over, not thrown on.
  EXPECT_EQ(lanInfoLineFromIp(R, R"([{"addr_info":[{"family":4,"local":"10.0.0.1"},)"
                                 R"({"family":"inet","local":7},)"
                                 R"({"family":"inet","local":"10.0.0.2","prefixlen":"24","dynamic":"yes"}]}])"),
            "eth0|10.0.0.2||192.168.1.1|0");
  EXPECT_FALSE(pickIpDefaultRoute(R"([{"dev":5}])"));
  // A device of the wrong type rules out the whole entry, whereas a metric or gateway of the wrong
  // type costs only that value.
  auto Typed = pickIpDefaultRoute(R"([{"dev":5},{"dev":"eth0","metric":"1","gateway":3}])");
  ASSERT_TRUE(Typed);
  EXPECT_EQ(Typed->Device, "eth0");
  EXPECT_EQ(Typed->Gateway, "");
}

const std::array<std::uint8_t, 4> Mask24{255, 255, 255, 0};

// Each netsh command is followed by the same status check.
const std::string Rc = "; if ($rc -eq 0) { $rc=$LASTEXITCODE }";

TEST(ElevatedScripts, OrdinaryAliasesGiveTheTemplates) {
  EXPECT_EQ(staticIPScript("Ethernet", ip("192.168.1.200"), ip("192.168.1.1"), Mask24),
            "$ErrorActionPreference='Stop'; $rc=0; netsh interface ip set address name=\"Ethernet\" static "
            "192.168.1.200 255.255.255.0 192.168.1.1" +
                Rc + "; netsh interface ip set dns name=\"Ethernet\" static 192.168.1.1 primary" + Rc +
                "; netsh interface ip add dns name=\"Ethernet\" 1.1.1.1 index=2" + Rc + "; exit $rc");
  // No gateway: the address command ends in a blank, 1.1.1.1 is both DNS servers.
  EXPECT_EQ(
      staticIPScript("Wi-Fi", ip("10.0.5.200"), std::nullopt, std::array<std::uint8_t, 4>{255, 255, 252, 0}),
      "$ErrorActionPreference='Stop'; $rc=0; netsh interface ip set address name=\"Wi-Fi\" static 10.0.5.200 "
      "255.255.252.0 " +
          Rc + "; netsh interface ip set dns name=\"Wi-Fi\" static 1.1.1.1 primary" + Rc +
          "; netsh interface ip add dns name=\"Wi-Fi\" 1.1.1.1 index=2" + Rc + "; exit $rc");
  EXPECT_EQ(dhcpScript("Wi-Fi"),
            "$ErrorActionPreference='Stop'; $rc=0; netsh interface ip set address "
            "name=\"Wi-Fi\" dhcp" +
                Rc + "; netsh interface ip set dns name=\"Wi-Fi\" dhcp" + Rc + "; exit $rc");
  EXPECT_EQ(dhcpScript("eth_0.1"),
            "$ErrorActionPreference='Stop'; $rc=0; netsh interface ip set address "
            "name=\"eth_0.1\" dhcp" +
                Rc + "; netsh interface ip set dns name=\"eth_0.1\" dhcp" + Rc + "; exit $rc");
}

// The argument lines of the Start-Process netsh commands, decoded.
std::vector<std::string> netshLines(const std::string& Script) {
  // Cuts out the Base64 literals in script order and decodes them here, so the expected netsh
  // arguments can be written as readable text.
  std::vector<std::string> Lines;
  const std::string Open = "FromBase64String('";
  for (size_t At = Script.find(Open); At != std::string::npos; At = Script.find(Open, At + 1)) {
    size_t From = At + Open.size();
    // The Base64 alphabet has no apostrophe, so the next one is the end of the literal.
    std::string B64 = Script.substr(From, Script.find('\'', From) - From);
    std::string Out;
    unsigned Bits = 0;
    int N = 0;
    // Each character adds 6 bits, and N counts the bits not yet written out. "TW" gives 19 and 22:
    // 19 * 64 + 22 = 1238, N is 12, and 1238 >> 4 = 77 is the letter M, with 4 bits left over.
    // Bits already written move up and are masked off or drop out of the unsigned value.
    for (char C : B64) {
      const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      size_t V = Alphabet.find(C);
      // The padding sign "=" is not in the alphabet and ends the data; the few bits left over are
      // filler.
      if (V == std::string::npos) break;
      Bits = Bits << 6 | static_cast<unsigned>(V);
      N += 6;
      if (N >= 8) {
        N -= 8;
        Out += static_cast<char>((Bits >> N) & 0xff);
      }
    }
    Lines.push_back(Out);
  }
  return Lines;
}

// An alias with any other character, even the blank in "Ethernet 2", travels as Base64 and is
// decoded only when the script runs. Inside the decoded line the usual Windows argument quoting
// applies: the rows with a blank are put in quotes, a quote within becomes \", and a backslash
// before the closing quote is doubled so that it does not escape it. Without a blank, "tail\"
// stays as it is.
TEST(ElevatedScripts, HostileAliasesStayOneNetshArgument) {
  struct Case {
    std::string Alias;
    std::string Quoted;  // the name argument as netsh's parser is handed it
  } Cases[] = {
      {"Ethernet 2", "\"name=Ethernet 2\""},
      {"Lab's LAN", "\"name=Lab's LAN\""},
      {"a\" static 1.2.3.4 ; calc; \"", "\"name=a\\\" static 1.2.3.4 ; calc; \\\"\""},
      {"x;Remove-Item C:\\*", "\"name=x;Remove-Item C:\\*\""},
      {"x;Stop-Computer", "name=x;Stop-Computer"},
      {"$(Stop-Computer)", "name=$(Stop-Computer)"},
      {"a`nb\nStop-Computer", "name=a`nb\nStop-Computer"},
      {"tail\\", "name=tail\\"},
      {"sp \\", "\"name=sp \\\\\""},
      {"Conexi\xc3\xb3n de \xc3\xa1rea local", "\"name=Conexi\xc3\xb3n de \xc3\xa1rea local\""},
      {"Lab\xe2\x80\x99s LAN", "\"name=Lab\xe2\x80\x99s LAN\""},  // a typographic quote
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Alias);
    std::string S = staticIPScript(C.Alias, ip("192.168.1.200"), ip("192.168.1.1"), Mask24);
    std::string D = dhcpScript(C.Alias);
    for (const std::string* Script : {&S, &D}) {
      // Nothing of the alias reaches the script text itself.
      EXPECT_THAT(*Script, Not(HasSubstr("name=")));
      // The plain templates put the name between double quotes, so finding none also shows that
      // the encoded form was chosen.
      EXPECT_THAT(*Script, Not(HasSubstr("\"")));
      EXPECT_THAT(*Script, Not(HasSubstr("\n")));
      EXPECT_TRUE(
          startsWith(*Script, "$ErrorActionPreference='Stop'; $rc=0; $p=Start-Process -FilePath netsh "));
      EXPECT_TRUE(endsWith(*Script, "; if ($rc -eq 0) { $rc=$p.ExitCode }; exit $rc"));
    }
    // The order matters as well as the text: address first, then the primary DNS server, then the
    // second one.
    EXPECT_EQ(netshLines(S), (std::vector<std::string>{
                                 "interface ip set address " + C.Quoted + " static 192.168.1.200 255.255.255.0 "
                                     "192.168.1.1",
                                 "interface ip set dns " + C.Quoted + " static 192.168.1.1 primary",
                                 "interface ip add dns " + C.Quoted + " 1.1.1.1 index=2"}));
    EXPECT_EQ(netshLines(D), (std::vector<std::string>{"interface ip set address " + C.Quoted + " dhcp",
                                                       "interface ip set dns " + C.Quoted + " dhcp"}));
  }
  // Without a gateway the address command has no empty argument.
  EXPECT_EQ(netshLines(staticIPScript("Ethernet 2", ip("10.0.0.200"), std::nullopt, Mask24))[0],
            "interface ip set address \"name=Ethernet 2\" static 10.0.0.200 255.255.255.0");
  // The netsh exit code is read from the process object, because Start-Process does not set
  // $LASTEXITCODE as a direct call does.
  auto Start = [](const std::string& Line) {
    return "$p=Start-Process -FilePath netsh -NoNewWindow -Wait -PassThru -ArgumentList "
           "([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" +
           base64Encode(Line) + "'))); if ($rc -eq 0) { $rc=$p.ExitCode }; ";
  };
  EXPECT_EQ(staticIPScript("Ethernet 2", ip("10.0.0.200"), std::nullopt, Mask24),
            "$ErrorActionPreference='Stop'; $rc=0; " +
                Start("interface ip set address \"name=Ethernet 2\" static 10.0.0.200 255.255.255.0") +
                Start("interface ip set dns \"name=Ethernet 2\" static 1.1.1.1 primary") +
                Start("interface ip add dns \"name=Ethernet 2\" 1.1.1.1 index=2") + "exit $rc");
}

}  // namespace
}  // namespace vantiro

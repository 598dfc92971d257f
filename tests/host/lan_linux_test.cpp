// The LAN queries against this machine's own routes (read only) and a fake ip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/fake_tools.hpp"
#include "host/lan.hpp"
#include "host/lan_info.hpp"

namespace vantiro {
namespace {

struct KernelDefaultRoute {
  std::string Device;
  std::string Gateway;
};

// The default route with the lowest metric as /proc/net/route lists it.
std::optional<KernelDefaultRoute> kernelDefaultRoute() {
  std::ifstream In("/proc/net/route");
  std::string Line;
  // The column titles must be consumed here, or they would be parsed as a route.
  std::getline(In, Line);  // header
  std::optional<KernelDefaultRoute> Best;
  unsigned long BestMetric = 0;
  while (std::getline(In, Line)) {
    std::istringstream F(Line);
    std::string Dev, Dest, Gw, Flags, RefCnt, Use, Metric, Mask;
    F >> Dev >> Dest >> Gw >> Flags >> RefCnt >> Use >> Metric >> Mask;
    // A default route has zero destination and mask, and bit 1 of the hexadecimal flags says that
    // it is up. The text comparisons come first, so a blank line is skipped before stoul could
    // throw on empty Flags.
    if (Dest != "00000000" || Mask != "00000000" || !(std::stoul(Flags, nullptr, 16) & 1)) continue;
    unsigned long M = std::stoul(Metric);
    // On equal metrics the route listed first stays.
    if (Best && M >= BestMetric) continue;
    // The kernel prints the address as it lies in memory, read as one number, so it goes into
    // s_addr without a byte swap: on a little-endian machine "0101A8C0" is 192.168.1.1.
    in_addr A{static_cast<in_addr_t>(std::stoul(Gw, nullptr, 16))};
    // A zero gateway means a directly attached route and becomes "", which matches an interface
    // without a gateway in the test below.
    Best = KernelDefaultRoute{Dev, A.s_addr ? inet_ntoa(A) : ""};
    BestMetric = M;
  }
  return Best;
}

TEST(LanLinux, FindsThisMachinesDefaultRouteInterface) {
  auto Kernel = kernelDefaultRoute();
  if (!Kernel) GTEST_SKIP() << "this machine has no IPv4 default route";
  auto I = primaryLanIface();
  // Refusing a VPN-like interface is a proper answer, so such a machine skips the test instead of
  // failing it.
  if (!I && I.error().Message.find("looks like VPN") != std::string::npos)
    GTEST_SKIP() << "the default route runs through a VPN-like interface";
  ASSERT_TRUE(I) << I.error().Message;
  EXPECT_EQ(I->Name, Kernel->Device);
  EXPECT_EQ(I->Gateway ? I->Gateway->toString() : "", Kernel->Gateway);
  ASSERT_TRUE(I->IP);
  EXPECT_TRUE(I->IP->IsV4);

  std::ifstream Sys("/sys/class/net/" + Kernel->Device + "/address");
  std::string Want;
  std::getline(Sys, Want);
  auto Mac = adapterMAC(I->Name);
  ASSERT_TRUE(Mac) << Mac.error().Message;
  // The kernel's text goes through the same normalisation, so only the address itself is compared.
  EXPECT_EQ(*Mac, normalizeMAC(Want));

  auto Info = lanAdapterInfo();
  ASSERT_TRUE(Info) << Info.error().Message;
  EXPECT_EQ(Info->Adapter, Kernel->Device);
  EXPECT_EQ(Info->IP, I->IP->toString());
  EXPECT_EQ(Info->Broadcast, broadcastOf(*I->IP, I->Mask));
}

TEST(LanLinux, AsksIpForTheRouteThenItsDevice) {
  fakes::FakeTools Fakes;
  Fakes.add("ip");
  // The route answer names wlp2s0 and the address answer has no device name, so the interface name
  // can only come from the first call.
  Fakes.setScenario(
      "ip", {.Exit = 1,
             .ByArg = {{"route", R"([{"dst":"default","gateway":"192.168.1.1","dev":"wlp2s0","metric":600}])"},
                       {"addr", R"([{"addr_info":[{"family":"inet","local":"192.168.1.37","prefixlen":24,)"
                                R"("dynamic":true}]}])"}}});
  auto I = primaryLanIface();
  ASSERT_TRUE(I) << I.error().Message;
  EXPECT_EQ(I->Name, "wlp2s0");
  EXPECT_EQ(I->IP->toString(), "192.168.1.37");
  EXPECT_EQ(I->Gateway->toString(), "192.168.1.1");
  EXPECT_TRUE(I->DHCP);
  auto Calls = Fakes.calls("ip");
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].args(), (std::vector<std::string>{"-j", "-4", "route", "show", "default"}));
  // The last argument is the device taken from the first answer, which is why the route has to be
  // asked for first.
  EXPECT_EQ(Calls[1].args(), (std::vector<std::string>{"-j", "-4", "addr", "show", "dev", "wlp2s0"}));
}

TEST(LanLinux, ReportsQueryFailures) {
  fakes::FakeTools Fakes;
  Fakes.add("ip");
  Fakes.setScenario("ip", {.Stdout = "[]\n"});
  auto I = primaryLanIface();
  ASSERT_FALSE(I);
  // The raw output is quoted in the message without its trailing newline.
  EXPECT_EQ(I.error().Message, "read LAN: no IPv4 default route ([])");

  Fakes.setScenario("ip", {.Stdout = "partial", .Stderr = "Cannot open netlink socket\n", .Exit = 2});
  I = primaryLanIface();
  ASSERT_FALSE(I);
  // Standard output ends up in the parentheses, not the text from standard error.
  EXPECT_EQ(I.error().Message, "read LAN: exit status 2 (partial)");

  Fakes.setScenario("ip", {.ByArg = {{"route", R"([{"dst":"default","dev":"tun0"}])"}}});
  I = primaryLanIface();
  ASSERT_FALSE(I);
  // The message holds an em dash and a non-breaking hyphen, so an ASCII lookalike would not match.
  EXPECT_EQ(I.error().Message, "active route looks like VPN (tun0) \u2014 connect on Wi\u2011Fi/Ethernet first");
}

TEST(LanLinux, MACOfNamesThatAreNoInterface) {
  // The empty name, dot names, a name with slashes and an unknown interface must all give an
  // error, not an address.
  for (const char* Name : {"", ".", "..", "../../etc/passwd", "no-such-if0"}) {
    SCOPED_TRACE(Name);
    EXPECT_FALSE(adapterMAC(Name));
  }
  auto Lo = adapterMAC("lo");  // all zeros: six parts, as the shape rule wants
  // Failing to read the loopback address is accepted too; only a value that was read is checked.
  if (Lo) {
    EXPECT_EQ(*Lo, "00:00:00:00:00:00");
  }
}

TEST(LanLinux, SwitchingAddressesIsRefused) {
  // The arguments are well formed, so the refusal comes from the platform and not from bad input.
  auto S = applyStaticIPElevated("eth0", *parseIPAddress("192.168.1.200"), std::nullopt,
                                 std::array<std::uint8_t, 4>{255, 255, 255, 0});
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "not supported on this platform");
  S = revertDHCPElevated("eth0");
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "not supported on this platform");
}

// A loopback listener on an ephemeral port, and a port nobody listens on.
class Loopback {
 public:
  // The port in the zeroed address asks the kernel for a free one, and getsockname then tells
  // which it chose. Connections complete from the listen backlog, so nothing has to call accept.
  // Trouble is recorded with ADD_FAILURE because a constructor cannot use the fatal assertions,
  // which return.
  Loopback() {
    Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (::bind(Fd_, reinterpret_cast<sockaddr*>(&A), L) != 0 || ::listen(Fd_, 4) != 0 ||
        ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&A), &L) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    Port = ntohs(A.sin_port);
  }
  ~Loopback() { ::close(Fd_); }
  std::uint16_t Port = 0;

 private:
  int Fd_ = -1;
};

std::uint16_t closedPort() {
  Loopback L;
  // The number is copied out before the destructor closes the socket, so nothing listens there
  // until some other program takes the port.
  return L.Port;  // closed again when L goes
}

TEST(HostResponds, TriesEachPortInTurn) {
  Loopback Open;
  // Open still holds its port at this point, so the two numbers must differ.
  std::uint16_t Closed = closedPort();
  LanSettings S;
  // The closed port comes first, so a refusal on one port must not end the search.
  S.ProbePorts = {Closed, Open.Port};
  EXPECT_TRUE(hostResponds("127.0.0.1", S));
  S.ProbePorts = {Closed};
  EXPECT_FALSE(hostResponds("127.0.0.1", S));
  S.ProbePorts = {Open.Port};
  // The port here is known to be open, so the negative answer can only come from the host text; a
  // host with a port attached is refused as well.
  EXPECT_FALSE(hostResponds("not an address", S));
  EXPECT_FALSE(hostResponds("127.0.0.1:1", S));
}

}  // namespace
}  // namespace vantiro

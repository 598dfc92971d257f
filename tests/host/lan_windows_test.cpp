// The LAN queries and the elevated switch against the fake powershell, and
// the probe against a loopback listener.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "fakes/fake_tools.hpp"
#include "host/lan.hpp"
#include "host/lan_info.hpp"

namespace vantiro {
namespace {

using Args = std::vector<std::string>;

// The canned line ends in a line break, as a real console tool's would, and must come out parsed.
// The recorded arguments show that the query script is passed whole, as one argument after
// -Command.
TEST(LanWindows, AsksPowerShellForTheDefaultRoute) {
  fakes::FakeTools Fakes;
  Fakes.setScenario("powershell", {.Stdout = "Wi-Fi|192.168.1.37|24|192.168.1.1|1\r\n"});
  auto I = primaryLanIface();
  ASSERT_TRUE(I) << I.error().Message;
  EXPECT_EQ(I->Name, "Wi-Fi");
  EXPECT_EQ(I->IP->toString(), "192.168.1.37");
  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].args(), (Args{"-NoProfile", "-NonInteractive", "-Command", std::string(LanQueryScript)}));
}

// On a nonzero exit the message carries the trimmed output in parentheses. Output that is only a
// line break leaves them empty, and text from the error stream is shown as well.
TEST(LanWindows, QueryFailuresCarryTheOutput) {
  fakes::FakeTools Fakes;
  Fakes.setScenario("powershell", {.Stdout = "\r\n", .Exit = 1});
  auto I = primaryLanIface();
  ASSERT_FALSE(I);
  EXPECT_EQ(I.error().Message, "read LAN: exit status 1 ()");

  Fakes.setScenario("powershell", {.Stderr = "  Get-NetRoute : denied\r\n", .Exit = 2});
  I = primaryLanIface();
  ASSERT_FALSE(I);
  EXPECT_EQ(I.error().Message, "read LAN: exit status 2 (Get-NetRoute : denied)");

  // A run that succeeds but prints nothing gets past the exit check, so the error comes from the
  // line parser and has no "read LAN" prefix.
  Fakes.setScenario("powershell", {});
  I = primaryLanIface();
  ASSERT_FALSE(I);
  EXPECT_EQ(I.error().Message, "unexpected LAN info: ");
}

// The dashed, upper-case form is expected back in lower case with colons.
TEST(LanWindows, MACOfAnAliasWithAQuote) {
  fakes::FakeTools Fakes;
  Fakes.setScenario("powershell", {.Stdout = "3C-7C-3F-1A-2B-0D\r\n"});
  auto M = adapterMAC("Lab's LAN");
  ASSERT_TRUE(M) << M.error().Message;
  EXPECT_EQ(*M, "3c:7c:3f:1a:2b:0d");
  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].args(), (Args{"-NoProfile", "-NonInteractive", "-Command", adapterMACScript("Lab's LAN")}));

  // Twelve hex digits without separators are not accepted as a MAC, although the command itself
  // succeeded.
  Fakes.setScenario("powershell", {.Stdout = "001B2C3D4E5F\r\n"});
  M = adapterMAC("Ethernet");
  ASSERT_FALSE(M);
  EXPECT_EQ(M.error().Message, "empty MAC");

  // The exit status is looked at before the output, so this is not reported as an empty MAC.
  Fakes.setScenario("powershell", {.Stdout = " nothing \r\n", .Exit = 1});
  M = adapterMAC("Ethernet");
  ASSERT_FALSE(M);
  EXPECT_EQ(M.error().Message, "exit status 1 (nothing)");
}

TEST(LanWindows, ElevatedSwitchRunsTheScripts) {
  fakes::FakeTools Fakes;
  IPAddress A = *parseIPAddress("192.168.1.200");
  std::array<std::uint8_t, 4> Mask{255, 255, 255, 0};
  ASSERT_TRUE(applyStaticIPElevated("Ethernet", A, parseIPAddress("192.168.1.1"), Mask));
  ASSERT_TRUE(revertDHCPElevated("Ethernet 2"));
  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 2u);
  // The outer script starts a second, elevated PowerShell and waits for it. The inner script goes
  // in encoded, so its own quotes cannot end the single-quoted argument.
  std::string Outer =
      "$ErrorActionPreference='Stop'; $p=Start-Process powershell -Verb RunAs -WindowStyle Hidden -Wait "
      "-PassThru "
      "-ArgumentList '-NoProfile','-NonInteractive','-WindowStyle','Hidden','-EncodedCommand',";
  auto Encoded = [](const std::string& Script) {
    // The elevated window is hidden, so the outer script prints the failing status and passes it
    // on as its own exit code.
    return "'" + encodePowerShellCommand(Script) +
           "'; if ($p.ExitCode -ne 0) { Write-Output ('elevated script: exit status ' + $p.ExitCode) }; exit "
           "$p.ExitCode";
  };
  EXPECT_EQ(Calls[0].args().back(),
            Outer + Encoded(staticIPScript("Ethernet", A, parseIPAddress("192.168.1.1"), Mask)));
  EXPECT_EQ(Calls[1].args().back(), Outer + Encoded(dhcpScript("Ethernet 2")));

  Fakes.setScenario("powershell", {.Stderr = "canceled by the user\r\n", .Exit = 1});
  auto S = revertDHCPElevated("Ethernet");
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "exit status 1: canceled by the user");
}

// Winsock has to be started before the first socket call, hence the ASSERT.
TEST(HostResponds, TriesEachPortInTurn) {
  WSADATA D;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &D), 0);
  // The port is left at 0, so the system picks a free one and getsockname reads it back.
  // Connections are never accepted: the listen backlog is enough for a connect to succeed.
  auto listener = [](bool Listen) {
    SOCKET S = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int L = sizeof A;
    EXPECT_EQ(::bind(S, reinterpret_cast<sockaddr*>(&A), L), 0);
    if (Listen) {
      EXPECT_EQ(::listen(S, 4), 0);
    }
    EXPECT_EQ(::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L), 0);
    return std::pair<SOCKET, std::uint16_t>{S, ntohs(A.sin_port)};
  };
  auto [Open, OpenPort] = listener(true);
  // Keeping the socket bound holds the port, so no other program can start listening on it during
  // the test.
  auto [Bound, ClosedPort] = listener(false);  // bound, not listening: refuses
  LanSettings S;
  // The refusing port comes first, so success shows that one refusal does not end the search.
  S.ProbePorts = {ClosedPort, OpenPort};
  EXPECT_TRUE(hostResponds("127.0.0.1", S));
  S.ProbePorts = {ClosedPort};
  EXPECT_FALSE(hostResponds("127.0.0.1", S));
  // Even with a listening port, text that is not an address counts as no answer.
  S.ProbePorts = {OpenPort};
  EXPECT_FALSE(hostResponds("not an address", S));
  ::closesocket(Open);
  ::closesocket(Bound);
  ::WSACleanup();
}

}  // namespace
}  // namespace vantiro

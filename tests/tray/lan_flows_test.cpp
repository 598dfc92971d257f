// The stabilize and revert flows with fake dialogs and a fake elevated PowerShell.
#include "tray/lan_flows.hpp"

#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "fakes/fake_tools.hpp"

namespace vantiro {
namespace {

// One dialog as the user would see it. Kind is "info" or "question", so a single list can check
// the order of both.
struct Box {
  std::string Kind, Title, Body;
  friend bool operator==(const Box&, const Box&) = default;
};

// GoogleTest prints a Box through this when a comparison fails; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& O, const Box& B) { return O << B.Kind << "[" << B.Title << "|" << B.Body << "]"; }

// Stores each dialog in the order shown and answers questions with Answer, which a test sets to
// false to play a refusal.
class FakeDialogs : public DialogHost {
 public:
  bool Answer = true;
  std::vector<Box> Shown;
  void showInfoBox(const std::string& Title, const std::string& Body) override {
    Shown.push_back({"info", Title, Body});
  }
  bool confirmYesNo(const std::string& Title, const std::string& Body) override {
    Shown.push_back({"question", Title, Body});
    return Answer;
  }
};

// The command the unelevated PowerShell must receive for Script. It starts a second, elevated
// PowerShell, waits for it, and ends with that one's exit status, so a failure inside the elevated
// script reaches the flow.
std::string outerCommand(const std::string& Script) {
  return "$ErrorActionPreference='Stop'; $p=Start-Process powershell -Verb RunAs -WindowStyle Hidden -Wait "
         "-PassThru "
         "-ArgumentList '-NoProfile','-NonInteractive','-WindowStyle','Hidden','-EncodedCommand','" +
         encodePowerShellCommand(Script) +
         "'; if ($p.ExitCode -ne 0) { Write-Output ('elevated script: exit status ' + $p.ExitCode) }; exit "
         "$p.ExitCode";
}

// Each netsh command is followed by the same status check.
const std::string Rc = "; if ($rc -eq 0) { $rc=$LASTEXITCODE }";

// Joins the dialogs, the fake powershell and the interface description for the tests below. A test
// passes one query line through seams(), runs a flow, then looks at Dialogs.Shown and
// elevatedCommands().
class LanFlows : public ::testing::Test {
 protected:
  // The interface the query line describes; the elevated scripts go through
  // the real runner to the fake powershell; no address answers a probe.
  LanFlowSeams seams(std::string QueryLine) {
    LanFlowSeams S;
    // The line is moved into the lambda, so the seams own their text. They also keep a pointer to
    // the fixture and must not outlive it.
    S.PrimaryIface = [Line = std::move(QueryLine), this] {
      ++Queries;
      return parseLanInfo(Line);
    };
    S.Suggest = [this](const LanIface& I) {
      // Returning false means the address is free, so the first candidate is taken; Probed keeps
      // what was tried.
      return suggestStaticIP(I, [this](const std::string& A) {
        Probed.push_back(A);
        return false;
      });
    };
    // The scripts are built and run by the real code, and just the powershell program at the end
    // is fake. That is what lets the tests compare the full command.
    S.ApplyStatic = [](const std::string& Alias, const IPAddress& A, const std::optional<IPAddress>& G,
                       std::span<const std::uint8_t> M) { return runElevatedPowerShell(staticIPScript(Alias, A, G, M)); };
    S.RevertDhcp = [](const std::string& Alias) { return runElevatedPowerShell(dhcpScript(Alias)); };
    return S;
  }

  std::vector<std::string> elevatedCommands() const {
    std::vector<std::string> Out;
    // The script is the last argument. A call without arguments is kept as an empty string, so the
    // count still matches the calls.
    for (const auto& C : Fakes.calls("powershell")) Out.push_back(C.args().empty() ? "" : C.args().back());
    return Out;
  }

  fakes::FakeTools Fakes;
  trayText T = trayStrings("en");
  FakeDialogs Dialogs;
  int Queries = 0;
  std::vector<std::string> Probed;
};

// A suggestion changes nothing until the user agrees: first the question with the current and the
// suggested address, then the elevated run, then the success box.
TEST_F(LanFlows, StabilizeAsksThenAppliesTheSuggestion) {
  stabilizeLANIPFlow(T, Dialogs, seams("Ethernet|192.168.1.37|24|192.168.1.1|1"));
  ASSERT_EQ(Dialogs.Shown.size(), 2u);
  EXPECT_EQ(Dialogs.Shown[0], (Box{"question", "Stabilize LAN IP",
                                   "Set a fixed address on Ethernet?\n\nCurrent: 192.168.1.37\nSuggested: "
                                   "192.168.1.200\nGateway: 192.168.1.1\n\nApprove UAC if asked. If the modem DHCP "
                                   "pool overlaps, use Revert LAN to DHCP."}));
  EXPECT_EQ(Dialogs.Shown[1], (Box{"info", "LAN IP stabilized", "192.168.1.200"}));
  EXPECT_EQ(
      elevatedCommands(),
      std::vector<std::string>{outerCommand(
          "$ErrorActionPreference='Stop'; $rc=0; netsh interface ip set address name=\"Ethernet\" static "
          "192.168.1.200 255.255.255.0 192.168.1.1" +
          Rc + "; netsh interface ip set dns name=\"Ethernet\" static 192.168.1.1 primary" + Rc +
          "; netsh interface ip add dns name=\"Ethernet\" 1.1.1.1 index=2" + Rc + "; exit $rc")});
  EXPECT_EQ(Probed, std::vector<std::string>{"192.168.1.200"});
}

// The gateway field is empty, so the address command ends after the mask and the first DNS server
// falls back to 1.1.1.1.
TEST_F(LanFlows, StabilizeWithoutGatewayUsesOneOneOneOne) {
  stabilizeLANIPFlow(T, Dialogs, seams("Wi-Fi|10.0.5.9|22||0"));
  ASSERT_EQ(Dialogs.Shown.size(), 2u);
  EXPECT_NE(Dialogs.Shown[0].Body.find("Gateway: \n"), std::string::npos);
  EXPECT_EQ(Dialogs.Shown[1], (Box{"info", "LAN IP stabilized", "10.0.5.200"}));
  EXPECT_EQ(elevatedCommands(),
            std::vector<std::string>{outerCommand(
                "$ErrorActionPreference='Stop'; $rc=0; netsh interface ip set address name=\"Wi-Fi\" static "
                "10.0.5.200 255.255.252.0 " +
                Rc + "; netsh interface ip set dns name=\"Wi-Fi\" static 1.1.1.1 primary" + Rc +
                "; netsh interface ip add dns name=\"Wi-Fi\" 1.1.1.1 index=2" + Rc + "; exit $rc")});
}

TEST_F(LanFlows, NoStopsBeforeElevation) {
  Dialogs.Answer = false;
  stabilizeLANIPFlow(T, Dialogs, seams("Ethernet|192.168.1.37|24|192.168.1.1|1"));
  // After a no there is no further box, neither success nor failure, as the user already knows the
  // outcome.
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].Kind, "question");
  EXPECT_TRUE(Fakes.calls("powershell").empty());
}

TEST_F(LanFlows, RefusedElevationShowsTheFailure) {
  // Stands for the user dismissing the UAC prompt, in which case Start-Process itself fails and
  // writes to stderr.
  Fakes.setScenario("powershell",
                    {.Stderr = "Start-Process : The operation was canceled by the user.\r\n", .Exit = 1});
  stabilizeLANIPFlow(T, Dialogs, seams("Ethernet|192.168.1.37|24|192.168.1.1|1"));
  ASSERT_EQ(Dialogs.Shown.size(), 2u);
  // The body is the exit status followed by the error text, with the trailing line break cut off.
  EXPECT_EQ(Dialogs.Shown[1],
            (Box{"info", "Stabilize failed", "exit status 1: Start-Process : The operation was canceled by the user."}));

  // The scenario stays in force, so the same refusal now meets the revert flow; the list is
  // cleared to count its boxes alone.
  Dialogs.Shown.clear();
  revertLANDHCPFlow(T, Dialogs, seams("Wi-Fi|192.168.1.37|24|192.168.1.1|1"));
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].Title, "Revert DHCP failed");
  // A result of 0 from rfind with start 0 means the body begins with this text.
  EXPECT_EQ(Dialogs.Shown[0].Body.rfind("exit status ", 0), 0u);
}

// The elevated script ran but a netsh command in it failed: the outer
// PowerShell passes its status on, and neither flow may claim success.
TEST_F(LanFlows, NetshFailureShowsTheFailureBox) {
  // This time the message comes on stdout, where the outer command writes it, and it must reach
  // the box in the same way as stderr text does.
  Fakes.setScenario("powershell", {.Stdout = "elevated script: exit status 1\r\n", .Exit = 1});
  stabilizeLANIPFlow(T, Dialogs, seams("Ethernet|192.168.1.37|24|192.168.1.1|1"));
  revertLANDHCPFlow(T, Dialogs, seams("Wi-Fi|192.168.1.37|24|192.168.1.1|1"));
  ASSERT_EQ(Dialogs.Shown.size(), 3u);
  EXPECT_EQ(Dialogs.Shown[0].Kind, "question");
  EXPECT_EQ(Dialogs.Shown[1],
            (Box{"info", "Stabilize failed", "exit status 1: elevated script: exit status 1"}));
  EXPECT_EQ(Dialogs.Shown[2],
            (Box{"info", "Revert DHCP failed", "exit status 1: elevated script: exit status 1"}));
  // One call per flow shows that both got as far as elevation, so the failures do not come from an
  // earlier step.
  EXPECT_EQ(Fakes.calls("powershell").size(), 2u);
}

TEST_F(LanFlows, LookupFailuresEndBeforeAnyQuestion) {
  // The text names the interface and asks for another connection; both flows show the same text,
  // each under its own failure title.
  const std::string Vpn = "active route looks like VPN (Corp VPN) \u2014 connect on Wi\u2011Fi/Ethernet first";
  stabilizeLANIPFlow(T, Dialogs, seams("Corp VPN|10.8.0.2|24|10.8.0.1|0"));
  revertLANDHCPFlow(T, Dialogs, seams("Corp VPN|10.8.0.2|24|10.8.0.1|0"));
  // /25 in the lower half: no candidate, so no question either.
  stabilizeLANIPFlow(T, Dialogs, seams("Ethernet|192.168.1.10|25|192.168.1.1|1"));
  EXPECT_EQ(Dialogs.Shown, (std::vector<Box>{{"info", "Stabilize failed", Vpn},
                                             {"info", "Revert DHCP failed", Vpn},
                                             {"info", "Stabilize failed", "no free address found in suggestion range"}}));
  // None of the three runs may reach elevation, since each failed while still looking things up.
  EXPECT_TRUE(Fakes.calls("powershell").empty());
}

// Going back to DHCP shows a single box, the result, with the interface name as its body. Address
// and DNS are both reset, matching the two settings that stabilizing makes.
TEST_F(LanFlows, RevertNeedsNoQuestion) {
  revertLANDHCPFlow(T, Dialogs, seams("Wi-Fi|192.168.1.200|24|192.168.1.1|0"));
  EXPECT_EQ(Dialogs.Shown, (std::vector<Box>{{"info", "LAN IP back to DHCP", "Wi-Fi"}}));
  EXPECT_EQ(elevatedCommands(),
            std::vector<std::string>{
                outerCommand("$ErrorActionPreference='Stop'; $rc=0; netsh interface ip set address "
                             "name=\"Wi-Fi\" dhcp" +
                             Rc + "; netsh interface ip set dns name=\"Wi-Fi\" dhcp" + Rc + "; exit $rc")});
}

// The expected title is taken from the same string table, so rewording the German text does not
// break the test.
TEST_F(LanFlows, TitlesFollowTheTraysLanguage) {
  trayText De = trayStrings("de");
  revertLANDHCPFlow(De, Dialogs, seams("WLAN|192.168.1.200|24|192.168.1.1|0"));
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].Title, De.RevertOK);
}

// The alias closes its quotes and adds a command of its own. The dialog may show it as it is, but
// the outer command line must not contain it in readable form.
TEST_F(LanFlows, HostileAliasReachesTheElevatedScriptEncoded) {
  revertLANDHCPFlow(T, Dialogs, seams("Lab\"; Stop-Computer; \"|192.168.1.200|24|192.168.1.1|0"));
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].Body, "Lab\"; Stop-Computer; \"");
  auto Cmds = elevatedCommands();
  ASSERT_EQ(Cmds.size(), 1u);
  EXPECT_EQ(Cmds[0], outerCommand(dhcpScript("Lab\"; Stop-Computer; \"")));
  // Base64 has no hyphen, so this text could appear just if the alias had been put in unencoded.
  EXPECT_EQ(Cmds[0].find("Stop-Computer"), std::string::npos);
}

}  // namespace
}  // namespace vantiro

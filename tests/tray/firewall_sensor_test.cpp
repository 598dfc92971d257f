#include <gtest/gtest.h>

#include "core/log.hpp"
#include "fakes/fake_tools.hpp"
#include "log_capture.hpp"
#include "tray/firewall.hpp"
#include "tray/sensor_restart.hpp"

namespace vantiro {
namespace {

using testutil::LogCapture;

TEST(Firewall, RefusedRuleIsLoggedOnce) {
  fakes::FakeTools Fakes;
  LogCapture Log;
  // The log line expected below carries the exit status and a hint; this error text does not
  // appear in it.
  Fakes.setScenario("powershell", {.Stderr = "Access is denied.\r\n", .Exit = 1});
  applyFirewallPort(9000);
  auto Calls = Fakes.calls("powershell");
  // Stops the test if nothing was started, because Calls[0] is read next.
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].args(), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                                       "-Command", firewallPortCommand(9000)}));
  // The old rule of the same name is removed first, so a changed port replaces the rule instead of
  // adding a second one. SilentlyContinue lets the first run pass, when there is no rule to
  // remove.
  EXPECT_EQ(firewallPortCommand(9000),
            "$n='Vantiro'; $p=9000; Get-NetFirewallRule -DisplayName $n -ErrorAction SilentlyContinue | "
            "Remove-NetFirewallRule; New-NetFirewallRule -DisplayName $n -Direction Inbound -Action Allow -Protocol "
            "TCP -LocalPort $p -Profile Private -Program Any -Description 'Vantiro HTTPS' | Out-Null");
  EXPECT_EQ(Log.messages(), (std::vector<std::string>{
                             "firewall port 9000: exit status 1 (run elevated once if phone cannot connect)"}));
}

// The kills and the suppress step happen in this order even when no helper is found. The restart
// then ends with a log line and without starting powershell, so the user sees no elevation prompt.
TEST(SensorRestart, NoHelperMeansNoPrompt) {
  fakes::FakeTools Fakes;
  LogCapture Log;
  std::vector<std::string> Steps;
  SensorControls C{
      .KillProcessImage = [&](const std::string& Image) { Steps.push_back("kill " + Image); },
      .SuppressLHMGui = [&] { Steps.push_back("suppress"); },
      .SensorsExePath = [] { return std::optional<std::string>(); },
  };
  restartSensorsElevated(C);
  EXPECT_EQ(Steps, (std::vector<std::string>{"kill qano-sensorsw.exe", "kill quendle-sensorsw.exe",
                                             "kill quendle-sensors.exe", "kill LibreHardwareMonitor.exe", "suppress"}));
  EXPECT_EQ(Log.messages(), (std::vector<std::string>{"cpu sensors: exe not found under lhm/"}));
  EXPECT_TRUE(Fakes.calls("powershell").empty());
}

TEST(SensorRestart, TheElevatedSideRunsOnlyTheProtectedCopy) {
  fakes::FakeTools Fakes;
  LogCapture Log;
  // A quote in both folders stays inside its one literal.
  const std::string Helper = "C:\\Users\\O'Neil\\AppData\\Local\\Programs\\Vantiro\\lhm\\qano-sensorsw.exe";
  const std::string Protected = "C:\\Program Files\\Vantiro's";
  const std::string Script = sensorRestartScript(Helper, Protected);
  EXPECT_EQ(Script,
            "$ErrorActionPreference='SilentlyContinue'; Stop-Process -Name LibreHardwareMonitor -Force; "
            "Stop-Process -Name 'qano-sensorsw' -Force; $d='C:\\Program Files\\Vantiro''s\\lhm'; "
            "$h='C:\\Program Files\\Vantiro''s\\lhm\\qano-sensorsw.exe'; "
            "New-Item -ItemType Directory -Force -Path $d | Out-Null; "
            "Get-ChildItem -LiteralPath 'C:\\Users\\O''Neil\\AppData\\Local\\Programs\\Vantiro\\lhm' | "
            "Copy-Item -Destination $d -Recurse -Force; "
            "Unregister-ScheduledTask -TaskName 'VantiroSensors' -Confirm:$false; "
            "if (Test-Path -LiteralPath $h) { "
            "Register-ScheduledTask -TaskName 'VantiroSensors' -Action (New-ScheduledTaskAction -Execute ('\"' + $h + "
            "'\"') -WorkingDirectory $d) -Trigger (New-ScheduledTaskTrigger -AtLogOn) -RunLevel Highest "
            "-Settings (New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
            "-ExecutionTimeLimit ([TimeSpan]::Zero)) -Force | Out-Null; "
            "Start-Process -FilePath $h -WorkingDirectory $d -WindowStyle Hidden }");
  // The user's folder is only read from: nothing is started or registered there.
  const std::size_t User = Script.find("C:\\Users\\O''Neil");
  EXPECT_EQ(Script.rfind("Get-ChildItem -LiteralPath '", User), User - 28);
  EXPECT_EQ(Script.find("O''Neil", User + 20), std::string::npos);

  restartSensorsElevated({.SensorsExePath = [&] { return std::optional<std::string>(Helper); },
                          .ProtectedFolder = [&]() -> Result<std::string> { return Protected; }});
  ASSERT_TRUE(Fakes.waitForCalls("powershell", 1));
  std::vector<std::string> Args = Fakes.calls("powershell")[0].args();
  ASSERT_EQ(Args.size(), 6u);
  EXPECT_EQ(
      Args[5],
      "$ErrorActionPreference='Stop'; $p=Start-Process powershell -Verb RunAs -WindowStyle Hidden -Wait "
      "-PassThru -ArgumentList '-NoProfile','-NonInteractive','-WindowStyle','Hidden','-EncodedCommand','" +
          encodePowerShellCommand(Script) +
          "'; if ($p.ExitCode -ne 0) { Write-Output ('elevated script: exit status ' + $p.ExitCode) }; exit "
          "$p.ExitCode");
  EXPECT_EQ(Log.messages(), (std::vector<std::string>{"cpu sensors: requested single elevated start + silent logon task"}));
}

TEST(SensorRestart, NoProtectedFolderMeansNoPrompt) {
  fakes::FakeTools Fakes;
  LogCapture Log;
  restartSensorsElevated({.SensorsExePath = [] { return std::optional<std::string>("C:\\lhm\\qano-sensorsw.exe"); },
                          .ProtectedFolder = []() -> Result<std::string> { return fail("program files folder: not found"); }});
  EXPECT_EQ(Log.messages(), (std::vector<std::string>{"cpu sensors: elevated start: program files folder: not found"}));
  EXPECT_TRUE(Fakes.calls("powershell").empty());
}

TEST(SensorRestart, AFailedStartIsLoggedAsSuch) {
  LogCapture Log;
  std::vector<ChildCmd> Started;
  restartSensorsElevated(
      {.SensorsExePath = [] { return std::optional<std::string>("/opt/lhm/qano-sensorsw"); },
       .StartDetached =
           [&](ChildCmd C) -> Status {
             Started.push_back(std::move(C));
             return fail("start powershell: not found");
           },
       .ProtectedFolder = []() -> Result<std::string> { return std::string("/opt/Vantiro"); }});
  ASSERT_EQ(Started.size(), 1u);
  EXPECT_EQ(Started[0].Program, "powershell");
  EXPECT_EQ(Log.messages(),
            (std::vector<std::string>{"cpu sensors: elevated start: start powershell: not found"}));
}

}  // namespace
}  // namespace vantiro

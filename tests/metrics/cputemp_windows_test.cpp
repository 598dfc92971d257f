#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/fake_tools.hpp"
#include "log_capture.hpp"
#include "metrics/cputemp.hpp"

namespace vantiro {
namespace {

TEST(CPUTempWindows, KillsByImageNameThroughTaskkill) {
  fakes::FakeTools Fakes;
  killProcessImage("qano-sensorsw.exe");
  auto Calls = Fakes.calls("taskkill");
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].args(), (std::vector<std::string>{"/IM", "qano-sensorsw.exe", "/F"}));
  Fakes.setScenario("taskkill", {.Exit = 128});  // "not found" is ignored
  killProcessImage("quendle-sensors.exe");
  EXPECT_EQ(Fakes.calls("taskkill").size(), 2u);
}

TEST(CPUTempWindows, FindsAHelperProcessByItsPath) {
  fakes::FakeTools Fakes;
  std::string Tag = std::to_string(::GetCurrentProcessId());
  std::string Path = Fakes.add("vt-run-" + Tag);
  std::string Idle = Fakes.add("vt-idle-" + Tag);
  Fakes.setScenario("vt-run-" + Tag, {.SleepMs = 20000});
  EXPECT_FALSE(helperProcessRunning(Path));
  ASSERT_TRUE(startDetached(hiddenCmd(Path, {})));
  ASSERT_TRUE(Fakes.waitForCalls("vt-run-" + Tag, 1, std::chrono::seconds(20)));
  EXPECT_TRUE(helperProcessRunning(Path));
  EXPECT_FALSE(helperProcessRunning(Idle));
  for (const auto& C : Fakes.calls("vt-run-" + Tag)) {
    HANDLE P = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, C.Pid);
    if (!P) continue;
    ::TerminateProcess(P, 1);
    ::WaitForSingleObject(P, 5000);
    ::CloseHandle(P);
  }
}

TEST(CPUTempWindows, RunsTheScheduledTask) {
  fakes::FakeTools Fakes;
  testutil::LogCapture Log;
  CPUTempSources S;
  EXPECT_TRUE(S.runSensorsScheduledTask());
  auto Calls = Fakes.calls("schtasks");
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].args(), (std::vector<std::string>{"/Run", "/TN", "VantiroSensors"}));
  ASSERT_EQ(Log.lines().size(), 1u);
  EXPECT_NE(Log.lines()[0].find("cpu sensors: started via scheduled task VantiroSensors"), std::string::npos);
  Fakes.setScenario("schtasks", {.Exit = 1});
  EXPECT_FALSE(S.runSensorsScheduledTask());
  EXPECT_EQ(Log.lines().size(), 1u);
}

TEST(CPUTempWindows, MissingMonitorNamespaceGivesNoTemperature) {
  // One real query only: under Wine a first WMI call can wait long for its service.
  auto Rows = queryLHMSensors();
  // Wine has no such namespace; a PC may have the monitor installed.
  if (Rows) GTEST_SKIP() << "the hardware monitor's WMI namespace exists here";
  EXPECT_NE(Rows.error().Message.find("wmi: connect root\\LibreHardwareMonitor"), std::string::npos)
      << Rows.error().Message;
  CPUSensorSeams Seams;
  Seams.QueryLHM = [&] { return Rows; };
  CPUTempSources S({}, Seams);
  EXPECT_DOUBLE_EQ(S.readLHMCPUPackage(), 0);
}

}  // namespace
}  // namespace vantiro

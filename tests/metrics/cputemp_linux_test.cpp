#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/child_process.hpp"
#include "fakes/fake_tools.hpp"
#include "metrics/cputemp.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;

TEST(KillProcessImage, EndsEveryProcessOfThatExecutableName) {
  fakes::FakeTools Fakes;
  // A name no other process on the machine has.
  std::string Name =
      "vt-kill-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}() % 100000);
  std::string Path = Fakes.add(Name);
  // Long enough that both processes are still running when the kill comes.
  Fakes.setScenario(Name, {.SleepMs = 20000});
  ASSERT_TRUE(startDetached(hiddenCmd(Path, {})));
  ASSERT_TRUE(startDetached(hiddenCmd(Path, {})));
  ASSERT_TRUE(Fakes.waitForCalls(Name, 2, 10s));
  auto Calls = Fakes.calls(Name);
  auto Start = std::chrono::steady_clock::now();
  killProcessImage(Name);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
  for (const auto& C : Calls) {
    // A killed process may stay visible for a moment, so poll for up to 5 s before judging.
    auto Until = std::chrono::steady_clock::now() + 5s;
    while (fakes::processAlive(C.Pid) && std::chrono::steady_clock::now() < Until)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fakes::processAlive(C.Pid));
  }
  killProcessImage("");  // nothing to match, nothing ended
}

TEST(HelperProcessRunning, FindsAProcessOfThatVeryFile) {
  fakes::FakeTools Fakes;
  std::string Tag = std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}() % 100000);
  std::string Path = Fakes.add("vt-run-" + Tag);
  std::string Idle = Fakes.add("vt-idle-" + Tag);  // the same program, never started
  Fakes.setScenario("vt-run-" + Tag, {.SleepMs = 20000});
  EXPECT_FALSE(helperProcessRunning(Path));
  ASSERT_TRUE(startDetached(hiddenCmd(Path, {})));
  ASSERT_TRUE(Fakes.waitForCalls("vt-run-" + Tag, 1, 10s));
  EXPECT_TRUE(helperProcessRunning(Path));
  EXPECT_FALSE(helperProcessRunning(Idle));
  EXPECT_FALSE(helperProcessRunning(Path + ".missing"));
  killProcessImage("vt-run-" + Tag);
  auto Until = std::chrono::steady_clock::now() + 5s;
  while (helperProcessRunning(Path) && std::chrono::steady_clock::now() < Until)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(helperProcessRunning(Path));
}

TEST(CPUTempLinux, NoScheduledTaskAndNoWmi) {
  CPUTempSources S;
  EXPECT_FALSE(S.runSensorsScheduledTask());
  EXPECT_FALSE(queryLHMSensors());
  EXPECT_DOUBLE_EQ(S.readLHMCPUPackage(), 0);
}

}  // namespace
}  // namespace vantiro

// The process source against the real OS, on processes the test starts.
#include "host/process_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/strings.hpp"
#include "core/child_process.hpp"
#include "fakes/fake_tools.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

// Process IDs are signed in the list and kill interfaces but unsigned in the fakes, hence the
// casts throughout these tests.
const std::int32_t ThisProcess = static_cast<std::int32_t>(platform::currentProcessId());

// A process may linger briefly after it is told to end, so this asks up to 100 times at 50 ms
// intervals, about five seconds, before giving up.
bool gone(std::uint32_t Pid) {
  for (int I = 0; I < 100; ++I) {
    if (!fakes::processAlive(Pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Starts the fake tool Name (sleeping) and returns its process ID.
std::uint32_t startSleeper(fakes::FakeTools& F, const std::string& Name) {
  // The sleep keeps the process alive during the test, yet ends it after 30 seconds if a failed
  // check leaves it behind.
  F.setScenario(Name, {.SleepMs = 30000});
  if (!startDetached(hiddenCmd(F.toolPath(Name), {}))) return 0;
  // The process ID is read from the tool's own call record, so that record must exist first. 0
  // means that the start or the wait failed.
  if (!F.waitForCalls(Name, 1)) return 0;
  return F.calls(Name)[0].Pid;
}

TEST(OsProcessList, NeverShowsTheAgentLowIdsOrProtectedNames) {
  auto Rows = listProcesses(osProcessSource(), ThisProcess);
  ASSERT_TRUE(Rows) << Rows.error().Message;
  EXPECT_FALSE(Rows->empty());
  EXPECT_LE(Rows->size(), MaxListedProcesses);
  for (const ProcInfo& R : *Rows) {
    SCOPED_TRACE(R.Name + " " + std::to_string(R.PID));
    EXPECT_GT(R.PID, 4);
    EXPECT_NE(R.PID, ThisProcess);
    EXPECT_FALSE(R.Name.empty());
    // The name is lowered before the lookup, so a protected program cannot slip into the list
    // through different capitals.
    EXPECT_EQ(protectedImages().count(toLowerAscii(R.Name)), 0u);
    EXPECT_GE(R.CPU, 0.0);
  }
}

TEST(OsProcessList, ReadsAStartedChildsNameAndFigures) {
  fakes::FakeTools F;
  std::uint32_t Child = startSleeper(F, "taskkill");
  ASSERT_NE(Child, 0u);
  auto All = osProcessSource().enumerate();
  ASSERT_TRUE(All) << All.error().Message;
  auto It = std::find_if(All->begin(), All->end(),
                         [&](const ProcessEntry& E) { return E.PID == static_cast<std::int32_t>(Child); });
  ASSERT_NE(It, All->end());
  auto D = osProcessSource().details(*It);
  ASSERT_TRUE(D);
  EXPECT_EQ(toLowerAscii(D->Name), "taskkill" + fakes::executableSuffix());
  // The memory figure may come from the enumeration or from the details, so either source will do.
  EXPECT_GT(It->WorkingSetBytes.value_or(D->Figures.WorkingSetBytes.value_or(0)), 0u);
  ASSERT_TRUE(D->Figures.CpuSeconds && D->Figures.LifeSeconds);
  EXPECT_GE(*D->Figures.LifeSeconds, 0.0);
  // The child has only just started. A day is a generous limit that still catches a wrong time
  // unit or starting point.
  EXPECT_LT(*D->Figures.LifeSeconds, 86400.0);
  auto Out = killProcesses(osProcessSource(), {static_cast<std::int32_t>(Child)}, ThisProcess);
  EXPECT_EQ(Out.Killed, (std::vector<std::int32_t>{static_cast<std::int32_t>(Child)}));
  EXPECT_TRUE(gone(Child));
}

// Mixes IDs that must be denied with one that may be ended, to show that a denial does not stop
// the rest. Denied keeps the order of the request.
TEST(OsProcessList, EndsAStartedChildAndDeniesProtectedOnes) {
  fakes::FakeTools F;
  std::uint32_t Child = startSleeper(F, "taskkill");
  ASSERT_NE(Child, 0u);
  // A protected image name on a process of our own: denied, left running.
  // (an agent name, protected as "ludrane.exe" on Windows and "ludrane" on Linux).
  const std::string Guarded = "ludrane";
  F.add(Guarded);
  std::uint32_t Shielded = startSleeper(F, Guarded);
  ASSERT_NE(Shielded, 0u);

  auto Out = killProcesses(osProcessSource(),
                           {ThisProcess, 4, static_cast<std::int32_t>(Shielded), static_cast<std::int32_t>(Child)}, ThisProcess);
  EXPECT_EQ(Out.Killed, (std::vector<std::int32_t>{static_cast<std::int32_t>(Child)}));
  EXPECT_EQ(Out.Denied, (std::vector<std::int32_t>{ThisProcess, 4, static_cast<std::int32_t>(Shielded)}));
  EXPECT_TRUE(gone(Child));
  EXPECT_TRUE(fakes::processAlive(Shielded));

  // The same ID again names no running process.
  Out = killProcesses(osProcessSource(), {static_cast<std::int32_t>(Child)}, ThisProcess);
  EXPECT_EQ(Out.Denied, (std::vector<std::int32_t>{static_cast<std::int32_t>(Child)}));

  // killProcesses refuses this name, so the test goes to the process source directly, which has no
  // such rule, and ends the process itself.
  auto P = osProcessSource().open(static_cast<std::int32_t>(Shielded));
  ASSERT_TRUE(P);
  EXPECT_EQ(toLowerAscii((*P)->imageName().value_or("")), toLowerAscii(Guarded + fakes::executableSuffix()));
  EXPECT_TRUE((*P)->terminate());
  EXPECT_TRUE(gone(Shielded));
}

}  // namespace
}  // namespace vantiro

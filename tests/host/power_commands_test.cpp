/*
 * Checks the power commands at two levels: the exact command lines built for each platform, and
 * the objects that hand such lines to a launcher. The first test compares the Windows and the
 * Linux lines on whatever system runs it. The next sends this system's lines through fake tools
 * and reads back the arguments they recorded. The last makes every start fail and expects each
 * call to say so.
 */
#include "host/power_commands.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_launcher.hpp"
#include "fakes/fake_tools.hpp"

namespace vantiro {
namespace {

using Args = std::vector<std::string>;

TEST(PowerCommandLines, ExactProgramsArgumentsAndHidden) {
  const std::string Suspend =
      "Add-Type -AssemblyName System.Windows.Forms; "
      "[System.Windows.Forms.Application]::SetSuspendState('Suspend',$false,$false)";
  PowerCommandLines W = windowsPowerCommandLines(), L = linuxPowerCommandLines();
  struct Case {
    const char* What;
    // Refers into W or L, so both must be declared before the table and outlive it.
    const ChildCmd& Cmd;
    std::string Program;
    Args Want;
  } Cases[] = {
      {"windows sleep", W.Sleep, "powershell",
       {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", Suspend}},
      {"windows shutdown", W.Shutdown, "shutdown", {"/s", "/t", "30", "/c", "Vantiro remote shutdown"}},
      {"windows abort", W.Abort, "shutdown", {"/a"}},
      {"linux sleep", L.Sleep, "systemctl", {"suspend"}},
      {"linux shutdown", L.Shutdown, "shutdown", {"-P", "+1", "Vantiro remote shutdown"}},
      {"linux abort", L.Abort, "shutdown", {"-c"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(C.Cmd.Program, C.Program);
    EXPECT_EQ(C.Cmd.Args, C.Want);
    EXPECT_EQ(C.Cmd.CreationFlags, CreateNoWindow);
    EXPECT_FALSE(C.Cmd.Deadline);
  }
}

TEST(PowerCommands, ReachTheRunnerWithTheSystemLines) {
  fakes::FakeTools F;
  PowerCommandLines Lines = systemPowerCommandLines();
  auto Cmds = runnerPowerCommands(Lines, fakes::fakeLauncher(F));
  ASSERT_TRUE(Cmds->startSleep());
  ASSERT_TRUE(Cmds->startShutdown());
  ASSERT_TRUE(Cmds->abortShutdown());
  // A detached start can return before the child has recorded its call, so wait before reading the
  // calls.
  ASSERT_TRUE(F.waitForCalls(Lines.Sleep.Program, 1));
  // Shutdown and abort run the same program on both systems, hence two calls under one name; the
  // sleep program differs.
  ASSERT_TRUE(F.waitForCalls("shutdown", 2));
  EXPECT_EQ(F.calls(Lines.Sleep.Program)[0].args(), Lines.Sleep.Args);
  std::vector<Args> Got;
  for (const auto& C : F.calls("shutdown")) Got.push_back(C.args());
  std::sort(Got.begin(), Got.end());  // the detached start and the wait may finish in any order
  std::vector<Args> Want = {Lines.Shutdown.Args, Lines.Abort.Args};
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(Got, Want);

  // The tool starts but exits with 1: for an abort the exit code counts, not just the start.
  F.setScenario("shutdown", {.Exit = 1});
  EXPECT_FALSE(Cmds->abortShutdown());
}

TEST(PowerCommands, ReportStartFailures) {
  auto Cmds = runnerPowerCommands(systemPowerCommandLines(),
                                  {[](ChildCmd) { return Status(fail("exec failed")); }, nullptr});
  EXPECT_FALSE(Cmds->startSleep());
  EXPECT_FALSE(Cmds->startShutdown());
  EXPECT_FALSE(Cmds->abortShutdown());
  auto None = refusingPowerCommands();
  EXPECT_FALSE(None->startSleep());
  EXPECT_FALSE(None->startShutdown());
  EXPECT_FALSE(None->abortShutdown());
}

}  // namespace
}  // namespace vantiro

// Windows-only behaviour of the process runner: exit codes, the command line,
// inherited handles, start-up information and the environment block.
#include "core/child_process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/fake_tools.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

// Runs hidden commands through the process runner against fake tools and checks what the child
// really received. A test first sets a scenario in Fakes where it needs one, then calls runWait,
// captureStdout or captureCombined, and last reads the calls the fake recorded under the tool's
// name. The scenario must be set before the run, because the child acts on it while running. Each
// test gets its own Fakes.
class ChildProcessWindows : public ::testing::Test {
 protected:
  fakes::FakeTools Fakes;
};

TEST_F(ChildProcessWindows, LargeExitCodesAreWrittenInHex) {
  struct Case {
    std::uint32_t Code;
    // Small codes stay decimal and 65536 is already hex, without leading zeros. The last case has
    // its top bit set, so a signed conversion would turn it negative.
    const char* Want;
  } Cases[] = {{1, "exit status 1"}, {65536, "exit status 0x10000"}, {0xC0000005u, "exit status 0xc0000005"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Want);
    Fakes.setScenario("shutdown", {.Exit = C.Code});
    auto S = runWait(hiddenCmd("shutdown", {"/a"}));
    ASSERT_FALSE(S);
    EXPECT_EQ(S.error().Message, C.Want);
  }
}

TEST_F(ChildProcessWindows, CommandLineIsTheQuotedProgramAndArguments) {
  // The last arguments are the hard ones to quote. The backslash ending "a b\" must not escape the
  // closing quote, the empty argument must still take a place, and a backslash before a quote must
  // survive.
  std::vector<std::string> Args = {"interface", "ip", "set", "address", "name=\"Ethernet 2\"", "static",
                                   "a b\\",     "",   "q\\\"x"};
  ASSERT_TRUE(runWait(hiddenCmd("netsh", Args)));
  auto Calls = Fakes.calls("netsh");
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].CommandLine, buildCommandLine("netsh", Args));
  EXPECT_EQ(Calls[0].args(), Args);
}

TEST_F(ChildProcessWindows, NameWithExtensionIsTriedAsIs) {
  ASSERT_TRUE(runWait(hiddenCmd("nvidia-smi.exe", {"-L"})));
  ASSERT_EQ(Fakes.calls("nvidia-smi").size(), 1u);
  EXPECT_EQ(Fakes.calls("nvidia-smi")[0].Argv[0], "nvidia-smi.exe");
}

TEST_F(ChildProcessWindows, NoHandleOfTheAgentIsInherited) {
  // Push the probed handle's value above what a fresh child holds of its own.
  std::vector<HANDLE> Filler;
  for (int I = 0; I < 256; ++I) Filler.push_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The TRUE makes this handle inheritable. A child started with plain handle inheritance would
  // hold it at the same value, which is what the probe looks for.
  SECURITY_ATTRIBUTES Sa{sizeof Sa, nullptr, TRUE};
  HANDLE Leaky = ::CreateEventW(&Sa, TRUE, TRUE, nullptr);
  ASSERT_NE(Leaky, nullptr);
  Fakes.setScenario("powershell", {.ProbeHandle = reinterpret_cast<std::uintptr_t>(Leaky)});
  EXPECT_TRUE(runWait(hiddenCmd("powershell", {})));
  EXPECT_TRUE(captureStdout(hiddenCmd("powershell", {})).Outcome);
  EXPECT_TRUE(captureCombined(hiddenCmd("powershell", {})).Outcome);
  ::CloseHandle(Leaky);
  for (HANDLE H : Filler) ::CloseHandle(H);
  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 3u);
  for (const auto& C : Calls) {
    EXPECT_EQ(C.ProbeValid, false);
    EXPECT_TRUE(C.StdinNull);
  }
}

TEST_F(ChildProcessWindows, HiddenCommandsMakeNoShowWindowRequest) {
  ASSERT_TRUE(runWait(hiddenCmd("powershell", {})));
  auto C = Fakes.calls("powershell").at(0);
  EXPECT_NE(C.StartupFlags & STARTF_USESTDHANDLES, 0u);
  EXPECT_EQ(C.StartupFlags & STARTF_USESHOWWINDOW, 0u);
}

TEST_F(ChildProcessWindows, DialogVariantHidesTheWindowAndReplacesVariablesWithoutCase) {
  ASSERT_TRUE(platform::setEnv("QANO_IB_DEFAULT", "inherited"));
  Fakes.setScenario("powershell", {.Stdout = "123456", .RecordEnv = {"QANO_IB_DEFAULT", "QANO_IB_BODY"}});
  ChildCmd Cmd = childCmd("powershell", {"-NoProfile", "-STA", "-File", "C:\\t\\x.ps1"});
  Cmd.HideWindow = true;
  Cmd.ExtraEnv = {{"qano_ib_default", "654321"}, {"QANO_IB_BODY", "Code:"}};
  auto R = captureStdout(std::move(Cmd));
  // Runs before the assertions, since a failing ASSERT returns at once and would leave the
  // variable set for later tests.
  dropResult(platform::unsetEnv("QANO_IB_DEFAULT"), "putting the environment back as far as it goes");
  ASSERT_TRUE(R.Outcome) << R.Outcome.error().Message;
  EXPECT_EQ(R.Output, "123456");
  auto C = Fakes.calls("powershell").at(0);
  EXPECT_NE(C.StartupFlags & STARTF_USESHOWWINDOW, 0u);
  EXPECT_EQ(C.ShowWindow, static_cast<std::uint32_t>(SW_HIDE));
  // "qano_ib_default" replaces the inherited upper-case variable: the child sees 654321 and not
  // "inherited", because Windows ignores case in variable names.
  EXPECT_EQ(C.Env, (std::map<std::string, std::string>{{"QANO_IB_DEFAULT", "654321"}, {"QANO_IB_BODY", "Code:"}}));
}

}  // namespace
}  // namespace vantiro

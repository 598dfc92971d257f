// Linux-only behaviour of the process runner: descriptors, signals, reaping.
#include "core/child_process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/fake_tools.hpp"

namespace vantiro {
namespace {

TEST(ChildProcessLinux, NoDescriptorOfTheAgentReachesTheChild) {
  fakes::FakeTools Fakes;
  // Opened without close-on-exec on purpose, as a careless library would.
  int Leaky = ::open("/dev/null", O_RDONLY);
  int P[2];
  ASSERT_GE(Leaky, 0);
  ASSERT_EQ(::pipe(P), 0);
  Fakes.setScenario("nvidia-smi", {.ListFds = true});
  EXPECT_TRUE(runWait(hiddenCmd("nvidia-smi", {})));
  EXPECT_TRUE(captureStdout(hiddenCmd("nvidia-smi", {})).Outcome);
  EXPECT_TRUE(captureCombined(hiddenCmd("nvidia-smi", {})).Outcome);
  ::close(Leaky);
  ::close(P[0]);
  ::close(P[1]);
  auto Calls = Fakes.calls("nvidia-smi");
  ASSERT_EQ(Calls.size(), 3u);
  for (const auto& C : Calls) EXPECT_EQ(C.Fds, (std::vector<int>{0, 1, 2}));
}

TEST(ChildProcessLinux, ChildEndedBySignalIsReported) {
  auto S = runWait(childCmd("sh", {"-c", "kill -KILL $$"}));
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "signal: killed");
}

TEST(ChildProcessLinux, DeadlineLeavesNoZombie) {
  fakes::FakeTools Fakes;
  Fakes.setScenario("nvidia-smi", {.SleepMs = 60000, .IgnoreTerm = true});
  // Long enough for the fake to write down its call on a loaded machine.
  auto C = captureStdout(
      hiddenCmdContext(Context().withTimeout(std::chrono::milliseconds(1500)), "nvidia-smi", {}));
  ASSERT_FALSE(C.Outcome);
  auto Calls = Fakes.calls("nvidia-smi");
  ASSERT_EQ(Calls.size(), 1u);
  // Reaped before the run returned: the ID is gone, not a zombie.
  EXPECT_EQ(::kill(static_cast<pid_t>(Calls[0].Pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace vantiro

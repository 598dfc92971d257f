// Saves killed at random moments, VT_CRASH_ROUNDS times: the file is always whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/child_process.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

class CrashConsistentFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashConsistentFiles, AlwaysTheWholeOldOrNewContent) {
  // A kill waits for a flush to disk in progress; in memory-backed /dev/shm
  // (where there is one: Linux) flushes cost nothing and the rounds stay
  // quick. Windows kills with TerminateProcess, in the temporary folder.
  std::error_code Ec;
  fs::path Base = fs::is_directory("/dev/shm", Ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path Dir = Base / ("vt-crash-" + std::string(GetParam()) + "-" + std::to_string(platform::currentProcessId()));
  fs::remove_all(Dir);
  ASSERT_TRUE(fs::create_directories(Dir));
  auto [Ctx, Cancel] = Context::withCancel(Context());
  ChildCmd Cmd = childCmd(VT_CRASH_SAVER_PATH, {GetParam(), Dir.string(), std::to_string(VT_CRASH_ROUNDS)});
  Cmd.Deadline = Ctx.withTimeout(std::chrono::seconds(100));
  Captured R = captureStdout(std::move(Cmd));
  EXPECT_TRUE(R.Outcome.has_value()) << R.Outcome.error().Message << ": " << R.Output;
  std::istringstream Out(R.Output);
  std::string Ok;
  int Rounds = 0, Changed = 0;
  Out >> Ok >> Rounds >> Changed;
  EXPECT_EQ(Ok, "ok") << R.Output;
  EXPECT_EQ(Rounds, VT_CRASH_ROUNDS);
  EXPECT_GT(Changed, 0) << "no save finished before its kill: the kills missed the writes";
  fs::remove_all(Dir, Ec);
}

INSTANTIATE_TEST_SUITE_P(Files, CrashConsistentFiles, ::testing::Values("config", "key"));

}  // namespace
}  // namespace vantiro

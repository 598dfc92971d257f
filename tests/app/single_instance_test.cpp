/*
 * Takes the single-instance lock several times within one process and checks who may run. The
 * first holder gets it silently, a second attempt is refused with one log line, and a third
 * succeeds once the first has released. The fixture moves the lock folder through an environment
 * variable, so a copy already running on the machine does not disturb the result where that
 * variable is used.
 */
#include "app/single_instance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

// Linux keeps the lock file in XDG_RUNTIME_DIR; point it at a test folder.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = platform::getEnv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(platform::setEnv("XDG_RUNTIME_DIR", Dir.string()));
    // Capturing starts afresh for each test, so line counts begin at zero.
    Log.emplace();
  }
  void TearDown() override {
    Log.reset();
    if (Saved)
      dropResult(platform::setEnv("XDG_RUNTIME_DIR", *Saved),
                 "putting the environment back as far as it goes");
    else
      dropResult(platform::unsetEnv("XDG_RUNTIME_DIR"), "putting the environment back as far as it goes");
  }
  // Declared before Dir, which takes its path from it.
  testutil::TempDir Temp{"vt-lock"};
  std::filesystem::path Dir = Temp.path();
  std::optional<std::string> Saved;
  std::optional<testutil::LogCapture> Log;
};

TEST_F(SingleInstanceTest, SecondHolderMayNotRunUntilTheFirstReleases) {
  InstanceLock First = acquireSingleInstanceLock();
  ASSERT_TRUE(First.MayRun);
  EXPECT_TRUE(Log->lines().empty());

  InstanceLock Second = acquireSingleInstanceLock();
  EXPECT_FALSE(Second.MayRun);
  const std::vector<std::string> Lines = Log->lines();
  // The first holder logged nothing, so this one line belongs to the refusal.
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_NE(Lines[0].find("qano: another Vantiro is already running — exiting\n"), std::string::npos);
  Second.Release();  // a no-op for the refused one

  First.Release();
  InstanceLock Third = acquireSingleInstanceLock();
  EXPECT_TRUE(Third.MayRun);
  Third.Release();
}

}  // namespace
}  // namespace vantiro

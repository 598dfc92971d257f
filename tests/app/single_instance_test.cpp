#include "app/single_instance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

// Linux keeps the lock file in XDG_RUNTIME_DIR; point it at a test folder.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("vt-lock-" + std::to_string(platform::currentProcessId()));
    std::filesystem::create_directories(Dir);
    Saved = platform::getEnv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(platform::setEnv("XDG_RUNTIME_DIR", Dir.string()));
    setLogSinkForTesting([this](const std::string& L) { Lines.push_back(L); });
  }
  void TearDown() override {
    setLogSinkForTesting(nullptr);
    if (Saved)
      dropResult(platform::setEnv("XDG_RUNTIME_DIR", *Saved),
                 "putting the environment back as far as it goes");
    else
      dropResult(platform::unsetEnv("XDG_RUNTIME_DIR"), "putting the environment back as far as it goes");
    std::filesystem::remove_all(Dir);
  }
  std::filesystem::path Dir;
  std::optional<std::string> Saved;
  std::vector<std::string> Lines;
};

TEST_F(SingleInstanceTest, SecondHolderMayNotRunUntilTheFirstReleases) {
  InstanceLock First = acquireSingleInstanceLock();
  ASSERT_TRUE(First.MayRun);
  EXPECT_TRUE(Lines.empty());

  InstanceLock Second = acquireSingleInstanceLock();
  EXPECT_FALSE(Second.MayRun);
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

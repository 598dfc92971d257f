/*
 * Checks how the Linux desktop folder is found from the environment and the user-dirs.dirs file.
 * The fixture redirects the environment into a temporary home before each test and restores it
 * afterwards. The single test then builds up state step by step, so the order of its blocks
 * matters.
 */
#include "host/desktop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro::host {
namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at a folder of the test's own.
class LinuxDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / ".config");
    // Saved before anything is changed; an empty optional records that a variable was unset, so
    // that TearDown unsets it again instead of leaving it empty.
    for (const char* N : {"HOME", "XDG_CONFIG_HOME"}) Saved.emplace_back(N, platform::getEnv(N));
    ASSERT_TRUE(platform::setEnv("HOME", Dir.string()).has_value());
    ASSERT_TRUE(platform::unsetEnv("XDG_CONFIG_HOME").has_value());
  }
  void TearDown() override {
    for (auto& [N, V] : Saved)
      dropResult(V ? platform::setEnv(N, *V) : platform::unsetEnv(N),
                 "putting the environment back as far as it goes");
  }
  testutil::TempDir Temp{"vt-home"};
  // Initialised from Temp, so it must stay declared after it.
  fs::path Dir = Temp.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(LinuxDesktopTest, UserDirsFileThenHomeDesktop) {
  // With no user-dirs.dirs yet, the answer is the Desktop folder under HOME.
  EXPECT_EQ(xdgDesktopPath().value_or("?"), (Dir / "Desktop").string());
  EXPECT_EQ(desktopDir(), (Dir / "Desktop").string());
  EXPECT_TRUE(fs::is_directory(Dir / "Desktop"));

  std::ofstream(Dir / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  EXPECT_EQ(xdgDesktopPath().value_or("?"), (Dir / "Bureau").string());

  fs::create_directories(Dir / "cfg");
  std::ofstream(Dir / "cfg" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << (Dir / "elsewhere").string() << "\"\n";
  // The file in .config still names Bureau, so this shows that XDG_CONFIG_HOME takes precedence
  // once it is set.
  ASSERT_TRUE(platform::setEnv("XDG_CONFIG_HOME", (Dir / "cfg").string()).has_value());
  EXPECT_EQ(desktopDir(), (Dir / "elsewhere").string());
  EXPECT_TRUE(fs::is_directory(Dir / "elsewhere"));

  ASSERT_TRUE(platform::unsetEnv("HOME").has_value());
  // Without HOME there is no path at all, even though the file under XDG_CONFIG_HOME still names
  // an absolute folder.
  EXPECT_FALSE(xdgDesktopPath().has_value());
  EXPECT_EQ(desktopDir(), ".");
}

}  // namespace
}  // namespace vantiro::host

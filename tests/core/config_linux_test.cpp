// The configuration file's permission on Linux.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "core/config.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return 0;
  return St.st_mode & 07777;
}

TEST(ConfigFileMode, IsOwnerReadWriteOnlyWhenCreatedAndWhenSaved) {
  fs::path Dir = fs::temp_directory_path() / ("vantiro-config-mode-" + std::to_string(platform::currentProcessId()));
  fs::remove_all(Dir);
  ASSERT_TRUE(fs::create_directories(Dir));
  std::string Path = (Dir / "config.json").string();

  std::ostringstream Notices;
  LoadResult R = loadOrCreateConfigAt(Path, Notices);
  ASSERT_TRUE(R.Err.has_value()) << R.Err.error().Message;
  EXPECT_EQ(modeOf(Path), 0600u);

  ASSERT_TRUE(platform::writeFile(Path, encodeConfig(R.Cfg), 0644).has_value());
  ASSERT_TRUE(::chmod(Path.c_str(), 0644) == 0);
  ASSERT_TRUE(saveConfig(Path, R.Cfg).has_value());
  EXPECT_EQ(modeOf(Path), 0600u);
  fs::remove_all(Dir);
}

}  // namespace
}  // namespace vantiro

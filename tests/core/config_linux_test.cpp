// The configuration file's permission on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "core/config.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

// Checks on a real file system which permissions the configuration file ends up with and how
// loading and saving treat pipes, unusable paths and symbolic links. The tests build the special
// file first, then load or save through its path and look at both the result and what is left on
// disk. permissionsOf follows links and gives 0 when the file cannot be read, so a missing file
// never passes for 0600.
unsigned permissionsOf(const std::string& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return 0;
  return St.st_mode & 07777;
}

TEST(ConfigFileMode, IsOwnerReadWriteOnlyWhenCreatedAndWhenSaved) {
  testutil::TempDir Dir("vantiro-config-mode");
  std::string Path = Dir.at("config.json");

  auto Notices = [](std::string_view) {};
  LoadResult R = loadOrCreateConfigAt(Path, Notices);
  ASSERT_TRUE(R.Loaded.has_value()) << R.Loaded.error().Message;
  EXPECT_EQ(permissionsOf(Path), 0600u);

  ASSERT_TRUE(platform::writeFile(Path, encodeConfig(R.Cfg), 0644).has_value());
  // chmod ignores the umask, so the file surely starts at 0644 and the 0600 below can only come
  // from saveConfig.
  ASSERT_TRUE(::chmod(Path.c_str(), 0644) == 0);
  ASSERT_TRUE(saveConfig(Path, R.Cfg).has_value());
  EXPECT_EQ(permissionsOf(Path), 0600u);
}

class ConfigPathKinds : public ::testing::Test {
 protected:
  // Declared before Dir, which is initialised from it in declaration order.
  testutil::TempDir Temp{"vantiro-config"};
  fs::path Dir = Temp.path();
};

TEST_F(ConfigPathKinds, APipeIsRefusedAtOnceNamingThePath) {
  std::string Path = (Dir / "config.json").string();
  ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer. The load runs on its own thread so
  // that such a wait shows as a timeout here.
  auto Load = std::async(std::launch::async, [&] {
    auto Notices = [](std::string_view) {};
    return loadOrCreateConfigAt(Path, Notices);
  });
  if (Load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Free the blocked reader before failing, so the test still ends.
    int W = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (W >= 0) ::close(W);
    FAIL() << "the load blocked on a pipe";
  }
  LoadResult R = Load.get();
  ASSERT_FALSE(R.Loaded.has_value());
  EXPECT_EQ(R.Loaded.error().Message, "open " + Path + ": not a regular file");
  struct stat St {};
  ASSERT_EQ(::lstat(Path.c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode)) << "left as it was";
}

TEST_F(ConfigPathKinds, OpenErrorsGiveTheSystemsReason) {
  ASSERT_TRUE(platform::writeFile((Dir / "file").string(), "x", 0600).has_value());
  // A regular file stands where a folder is needed, so the system answers ENOTDIR, not "no such
  // file", and the load must not take this for a first start.
  std::string Path = (Dir / "file" / "config.json").string();
  auto Notices = [](std::string_view) {};
  LoadResult R = loadOrCreateConfigAt(Path, Notices);
  ASSERT_FALSE(R.Loaded.has_value());
  EXPECT_EQ(R.Loaded.error().Message, "open " + Path + ": Not a directory");
}

TEST_F(ConfigPathKinds, ASymlinkedFileIsLoadedAndItsTargetReplaced) {
  fs::create_directories(Dir / "real");
  fs::path Target = Dir / "real" / "target.json", Link = Dir / "config.json";
  Config C = defaultConfig();
  C.Token = "111111";
  ASSERT_TRUE(platform::writeFile(Target.string(), encodeConfig(C), 0600).has_value());
  // A relative target is resolved from the link's folder, not from the working directory, so
  // saving must do the same to find real/target.json.
  fs::create_symlink(fs::path("real") / "target.json", Link);

  auto Notices = [](std::string_view) {};
  LoadResult R = loadOrCreateConfigAt(Link.string(), Notices);
  ASSERT_TRUE(R.Loaded.has_value()) << R.Loaded.error().Message;
  EXPECT_EQ(R.Cfg.Token, "111111");

  C.Token = "222222";
  ASSERT_TRUE(saveConfig(Link.string(), C).has_value());
  EXPECT_TRUE(fs::is_symlink(Link)) << "the link stays a link";
  EXPECT_EQ(decodeConfig(**platform::readFileIfExists(Target.string()))->Token, "222222");
  EXPECT_EQ(permissionsOf(Target.string()), 0600u);
  // The two entries are the folder "real" and the link itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2) << "no temporary file left";

  // A link to a file not there yet: the file is created where it points.
  fs::path Dangling = Dir / "new.json";
  fs::create_symlink(fs::path("real") / "later.json", Dangling);
  R = loadOrCreateConfigAt(Dangling.string(), Notices);
  ASSERT_TRUE(R.Loaded.has_value()) << R.Loaded.error().Message;
  EXPECT_TRUE(fs::is_symlink(Dangling));
  EXPECT_EQ(decodeConfig(**platform::readFileIfExists((Dir / "real" / "later.json").string()))->Token, R.Cfg.Token);
}

}  // namespace
}  // namespace vantiro

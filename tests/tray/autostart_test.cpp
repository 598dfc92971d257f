#include "tray/autostart.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/config.hpp"
#include "core/log.hpp"
#include "fakes/fake_tools.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "tray/autostart_store.hpp"

namespace vantiro {
namespace {

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    Location_ = ::vantiro::testutil::privateAutostartLocation(Fakes_.scratchDir());
    setAutostartLocationForTesting(Location_);
    OldConfig_ = platform::getEnv(ConfigEnvVar);
    ConfigFile_ = platform::absJoin(Fakes_.scratchDir(), "config.json");
    ASSERT_TRUE(platform::setEnv(ConfigEnvVar, ConfigFile_));
    auto Quiet = [](std::string_view) {};
    ASSERT_TRUE(loadOrCreateConfigAt(ConfigFile_, Quiet).Loaded);
    Log_.emplace();
    Result<std::string> Exe = platform::executablePath();
    ASSERT_TRUE(Exe);
    Exe_.append(1, '"').append(*Exe).append(1, '"');
  }
  void TearDown() override {
    Log_.reset();
    setAutostartLocationForTesting("");
    setPortableMarkerFolderForTesting("");
    ::vantiro::testutil::removePrivateAutostartLocation(Location_);
    if (OldConfig_)
      dropResult(platform::setEnv(ConfigEnvVar, *OldConfig_),
                 "putting the environment back as far as it goes");
    else
      dropResult(platform::unsetEnv(ConfigEnvVar), "putting the environment back as far as it goes");
  }
  std::vector<std::string> takeLog() { return Log_->take(); }
  bool seeded() { return loadConfigFile()->AutostartSeeded; }

  fakes::FakeTools Fakes_;  // only for its scratch folder
  std::string Location_, ConfigFile_, Exe_;
  std::optional<std::string> OldConfig_;
  std::optional<testutil::LogCapture> Log_;
};

// Each platform's log lines name its own store.
#if defined(_WIN32)
const char* const SeededLine = "autostart: enabled by default (tray Start with Windows)";
const char* const MigratedLine = "autostart: Run key → Vantiro";
#else
const char* const SeededLine = "autostart: enabled by default (XDG autostart)";
const char* const MigratedLine = "autostart: desktop entry → Vantiro";
#endif

TEST_F(Autostart, FirstStartSeedsAndASwitchOffStaysOff) {
  ensureAutostartDefault();
  EXPECT_EQ(readAutostartEntry(AutostartValueName), Exe_);
  EXPECT_TRUE(seeded());
  EXPECT_EQ(takeLog(), (std::vector<std::string>{SeededLine}));

  // The user switches it off; the next start leaves it off, silently.
  ASSERT_TRUE(disableAutostart());
  ASSERT_TRUE(markAutostartSeeded());
  ensureAutostartDefault();
  EXPECT_FALSE(isAutostartEnabled());
  EXPECT_TRUE(seeded());
  EXPECT_TRUE(takeLog().empty());
  EXPECT_FALSE(disableAutostart());  // nothing left to remove
}

// An entry under the earlier name counts as enabled and is migrated; one under the oldest name
// does not count, so the default is seeded instead. Either way the old entry goes and the new one
// names the running executable, not the old path.
TEST_F(Autostart, EarlierNames) {
  struct Case {
    const char* Name;
    bool CountsAsEnabled;
    const char* Log;
  } Cases[] = {
      {AutostartEarlierName, true, MigratedLine},
      {AutostartOldestName, false, SeededLine},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(writeAutostartEntry(C.Name, "\"C:\\old\\place\\agent.exe\""));
    EXPECT_EQ(isAutostartEnabled(), C.CountsAsEnabled);
    ensureAutostartDefault();
    EXPECT_EQ(readAutostartEntry(AutostartValueName), Exe_);
    EXPECT_FALSE(readAutostartEntry(C.Name));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{C.Log}));
    ASSERT_TRUE(disableAutostart());
    // Clears the flag for the next case; if it stayed set, the missing entry would be taken for a
    // switch-off and nothing would be seeded.
    Config Fresh = *loadConfigFile();
    Fresh.AutostartSeeded = false;
    ASSERT_TRUE(saveConfig(ConfigFile_, Fresh));
  }
}

TEST_F(Autostart, AMovedExecutableIsRewrittenAtStart) {
  ASSERT_TRUE(writeAutostartEntry(AutostartValueName, "\"/elsewhere/vantiro\""));
  ASSERT_TRUE(markAutostartSeeded());
  ensureAutostartDefault();
  EXPECT_EQ(readAutostartEntry(AutostartValueName), Exe_);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{MigratedLine}));
}

TEST_F(Autostart, APortableCopyNeverWritesTheEntryByItself) {
  const std::string Folder = platform::absJoin(Fakes_.scratchDir(), "Vantiro");
  ASSERT_TRUE(platform::createFolders(Folder));
  setPortableMarkerFolderForTesting(Folder);
  const std::string Line = "autostart: portable copy (portable.txt), Start with Windows left as it is";
  // Without the marker file the folder is an ordinary copy.
  ensureAutostartDefault();
  EXPECT_EQ(takeLog(), (std::vector<std::string>{SeededLine}));
  ASSERT_TRUE(disableAutostart());
  Config Fresh = *loadConfigFile();
  Fresh.AutostartSeeded = false;
  ASSERT_TRUE(saveConfig(ConfigFile_, Fresh));

  ASSERT_TRUE(platform::writeFile(platform::absJoin(Folder, PortableMarkerName), "marker", 0644));
  // Never seeded: stays off and unseeded, so nothing is decided for the user.
  ensureAutostartDefault();
  EXPECT_FALSE(isAutostartEnabled());
  EXPECT_FALSE(seeded());
  EXPECT_EQ(takeLog(), (std::vector<std::string>{Line}));
  // The installed copy's entry is not moved to the portable folder.
  ASSERT_TRUE(writeAutostartEntry(AutostartValueName, "\"C:\\Programs\\Vantiro\\vantiro.exe\""));
  ensureAutostartDefault();
  EXPECT_EQ(readAutostartEntry(AutostartValueName), "\"C:\\Programs\\Vantiro\\vantiro.exe\"");
  EXPECT_EQ(takeLog(), (std::vector<std::string>{Line}));
  // The user's own toggle still works.
  ASSERT_TRUE(enableAutostart());
  EXPECT_EQ(readAutostartEntry(AutostartValueName), Exe_);
}

}  // namespace
}  // namespace vantiro

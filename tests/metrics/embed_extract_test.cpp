/*
 * Runs extractPayload against temporary folders and compares both the files on disk and the exact
 * log lines. The fixture supplies a three-file payload and a target folder that does not exist
 * yet, and each test first puts an obstacle or an old file in the way where it needs one. A last
 * test stands apart: it compares the payload built into the program with the helper file on disk.
 */
#include "metrics/embed_extract.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "log_capture.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

class EmbedExtract : public ::testing::Test {
 protected:
  EmbedExtract() {
    // Neither "a" nor "lhm" exists at this point, so extraction has to create both levels.
    Folder_ = (Base_ / "a" / "lhm").string();
  }
  std::string target(const char* Name) const { return platform::absJoin(Folder_, Name); }
  std::string content(const char* Name) const {
    auto R = platform::readFileIfExists(target(Name));
    return R && *R ? **R : "<none>";
  }

  // Out of name order on purpose: the files are written in byte order of names.
  const PayloadFile Files[3] = {{"qano-sensorsw.sys", "driver"},
                                {"qano-sensorsw.exe", "helper"},
                                {"LibreHardwareMonitorLib.dll", "lib"}};
  // Must stay declared before Base_, whose initialiser calls Temp_.path(); members are initialised
  // in declaration order.
  testutil::TempDir Temp_{"vt-embed"};
  fs::path Base_ = Temp_.path();
  std::string Folder_;
  testutil::LogCapture Log_;
};

TEST_F(EmbedExtract, FirstStartWritesEveryFileSecondWritesNothing) {
  extractPayload(Folder_, Files);
  // Upper-case 'L' sorts before 'q' in byte order, and ".exe" before ".sys". Taking the lines here
  // also empties the log, which the check after the second extraction relies on.
  EXPECT_EQ(Log_.take(),
            (std::vector<std::string>{"embed extract: wrote " + target("LibreHardwareMonitorLib.dll"),
                                      "embed extract: wrote " + target("qano-sensorsw.exe"),
                                      "embed extract: wrote " + target("qano-sensorsw.sys")}));
  EXPECT_EQ(content("qano-sensorsw.exe"), "helper");
  // An existing non-empty file is kept whatever it holds.
  std::ofstream(fs::u8path(target("qano-sensorsw.sys")), std::ios::binary) << "older build";
  extractPayload(Folder_, Files);
  EXPECT_TRUE(Log_.messages().empty());
  EXPECT_EQ(content("qano-sensorsw.sys"), "older build");
}

TEST_F(EmbedExtract, RewritesAnEmptyFileAndGoesOnPastADirectoryInTheWay) {
  // The inner folder keeps this directory non-empty, so it cannot simply be removed or replaced by
  // a file.
  fs::create_directories(fs::u8path(target("qano-sensorsw.sys")) / "inner");
  std::ofstream(fs::u8path(target("qano-sensorsw.exe")), std::ios::binary);  // empty
  extractPayload(Folder_, Files);
  const std::vector<std::string> Logs = Log_.messages();
  ASSERT_EQ(Logs.size(), 3u);
  EXPECT_EQ(Logs[0], "embed extract: wrote " + target("LibreHardwareMonitorLib.dll"));
  EXPECT_EQ(Logs[1], "embed extract: wrote " + target("qano-sensorsw.exe"));
  // rfind with position 0 tests for a prefix; the system's own error text follows it and is left
  // open.
  EXPECT_EQ(Logs[2].rfind("embed extract: write qano-sensorsw.sys: ", 0), 0u) << Logs[2];
  EXPECT_EQ(content("qano-sensorsw.exe"), "helper");
}

TEST_F(EmbedExtract, AFolderThatCannotBeMadeIsLogged) {
  fs::create_directories(Base_);
  std::ofstream(Base_ / "a", std::ios::binary) << "a file where a folder should be";
  extractPayload(Folder_, Files);
  const std::vector<std::string> Logs = Log_.messages();
  // One line for three files: once the folder cannot be made, no single file is tried.
  ASSERT_EQ(Logs.size(), 1u);
  EXPECT_EQ(Logs[0].rfind("embed extract: mkdir: ", 0), 0u) << Logs[0];
}

TEST(EmbeddedPayload, CarriesTheBuiltSensorHelper) {
  auto Files = embeddedPayload();
  ASSERT_EQ(Files.size(), 1u);
  std::string Exe = platform::executablePath().value_or("");
  // The length test comes first because size() - 4 would wrap round for a shorter path.
  std::string Suffix = Exe.size() > 4 && Exe.substr(Exe.size() - 4) == ".exe" ? ".exe" : "";
  EXPECT_EQ(Files[0].Name, "qano-sensorsw" + Suffix);
  auto Built = platform::readFileIfExists(platform::absJoin(VT_SENSORS_HELPER_DIR, "qano-sensorsw" + Suffix));
  ASSERT_TRUE(Built && *Built);
  EXPECT_EQ(Files[0].Bytes.size(), (*Built)->size());
  // EXPECT_TRUE on the comparison keeps a mismatch from printing the whole binary; the size check
  // above gives the readable hint.
  EXPECT_TRUE(Files[0].Bytes == **Built);
  EXPECT_TRUE(Files[0].Program);
  EXPECT_EQ(payloadFolder(), platform::absJoin(platform::dirName(Exe), "lhm"));
}

}  // namespace
}  // namespace vantiro

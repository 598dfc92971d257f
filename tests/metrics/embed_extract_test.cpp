#include "metrics/embed_extract.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

class EmbedExtract : public ::testing::Test {
 protected:
  EmbedExtract() {
    Base_ = fs::temp_directory_path() / ("vt-embed-" + std::to_string(std::random_device{}()));
    Folder_ = (Base_ / "a" / "lhm").string();
    setLogSinkForTesting([this](const std::string& L) { Logs.push_back(L.substr(L.find("qano: ") + 6)); });
  }
  ~EmbedExtract() override {
    setLogSinkForTesting(nullptr);
    std::error_code Ec;
    fs::remove_all(Base_, Ec);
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
  fs::path Base_;
  std::string Folder_;
  std::vector<std::string> Logs;
};

TEST_F(EmbedExtract, FirstStartWritesEveryFileSecondWritesNothing) {
  extractPayload(Folder_, Files);
  EXPECT_EQ(Logs,
            (std::vector<std::string>{"embed extract: wrote " + target("LibreHardwareMonitorLib.dll") + "\n",
                                      "embed extract: wrote " + target("qano-sensorsw.exe") + "\n",
                                      "embed extract: wrote " + target("qano-sensorsw.sys") + "\n"}));
  EXPECT_EQ(content("qano-sensorsw.exe"), "helper");
  Logs.clear();
  // An existing non-empty file is kept whatever it holds.
  std::ofstream(fs::u8path(target("qano-sensorsw.sys")), std::ios::binary) << "older build";
  extractPayload(Folder_, Files);
  EXPECT_TRUE(Logs.empty());
  EXPECT_EQ(content("qano-sensorsw.sys"), "older build");
}

TEST_F(EmbedExtract, RewritesAnEmptyFileAndGoesOnPastADirectoryInTheWay) {
  fs::create_directories(fs::u8path(target("qano-sensorsw.sys")) / "inner");
  std::ofstream(fs::u8path(target("qano-sensorsw.exe")), std::ios::binary);  // empty
  extractPayload(Folder_, Files);
  ASSERT_EQ(Logs.size(), 3u);
  EXPECT_EQ(Logs[0], "embed extract: wrote " + target("LibreHardwareMonitorLib.dll") + "\n");
  EXPECT_EQ(Logs[1], "embed extract: wrote " + target("qano-sensorsw.exe") + "\n");
  EXPECT_EQ(Logs[2].rfind("embed extract: write qano-sensorsw.sys: ", 0), 0u) << Logs[2];
  EXPECT_EQ(content("qano-sensorsw.exe"), "helper");
}

TEST_F(EmbedExtract, AFolderThatCannotBeMadeIsLogged) {
  fs::create_directories(Base_);
  std::ofstream(Base_ / "a", std::ios::binary) << "a file where a folder should be";
  extractPayload(Folder_, Files);
  ASSERT_EQ(Logs.size(), 1u);
  EXPECT_EQ(Logs[0].rfind("embed extract: mkdir: ", 0), 0u) << Logs[0];
}

TEST(EmbeddedPayload, CarriesTheBuiltSensorHelper) {
  auto Files = embeddedPayload();
  ASSERT_EQ(Files.size(), 1u);
  std::string Exe = platform::executablePath().value_or("");
  std::string Suffix = Exe.size() > 4 && Exe.substr(Exe.size() - 4) == ".exe" ? ".exe" : "";
  EXPECT_EQ(Files[0].Name, "qano-sensorsw" + Suffix);
  auto Built = platform::readFileIfExists(platform::absJoin(VT_SENSORS_HELPER_DIR, "qano-sensorsw" + Suffix));
  ASSERT_TRUE(Built && *Built);
  EXPECT_EQ(Files[0].Bytes.size(), (*Built)->size());
  EXPECT_TRUE(Files[0].Bytes == **Built);
  EXPECT_TRUE(Files[0].Program);
  EXPECT_EQ(payloadFolder(), platform::absJoin(platform::dirName(Exe), "lhm"));
}

}  // namespace
}  // namespace vantiro

// The serving run modes' start-up: config.json is written only by a start that goes on.
#include "app/service.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

class PrepareAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = (Dir / "config.json").string();
    Saved = platform::getEnv(ConfigEnvVar);
    ASSERT_TRUE(platform::setEnv(ConfigEnvVar, Path).has_value());
  }
  void TearDown() override {
    if (Saved)
      dropResult(platform::setEnv(ConfigEnvVar, *Saved), "putting the environment back as far as it goes");
    else
      dropResult(platform::unsetEnv(ConfigEnvVar), "putting the environment back as far as it goes");
  }
  std::string bytes() {
    auto R = platform::readFileIfExists(Path);
    return R && *R ? **R : "<missing>";
  }
  // prepareAgent with its standard output.
  Result<AgentSetup> prepare(std::string& Out) {
    ::testing::internal::CaptureStdout();
    Result<AgentSetup> R = prepareAgent();
    Out = ::testing::internal::GetCapturedStdout();
    return R;
  }

  testutil::TempDir Temp{"vt-prepare"};
  fs::path Dir = Temp.path();
  std::string Path;
  std::optional<std::string> Saved;
};

TEST_F(PrepareAgentTest, AFatalErrorLeavesTheFileByteForByte) {
  // An old-style code with unknown keys: a migration would drop them.
  const std::string Big = std::string(R"({"token": "long-token-of-an-earlier-release", "x": ")") +
                          std::string(100000, 'y') + "\",";
  struct Case {
    const char* Name;
    std::string Data;
    const char* Want;
  } Cases[] = {
      {"bad network", Big + R"( "allow_cidrs": ["10.0.0.0/8", "lan"]})", "config: invalid allow_cidrs entry: lan"},
      {"unwritable TLS folder", Big + R"( "tls": {"cert_file": "missing/cert.pem"}})", "tls: "},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(platform::writeFile(Path, C.Data, 0600).has_value());
    std::string Out;
    Result<AgentSetup> R = prepare(Out);
    ASSERT_FALSE(R.has_value());
    EXPECT_EQ(R.error().Message.rfind(C.Want, 0), 0u) << R.error().Message;
    EXPECT_EQ(bytes(), C.Data);
    EXPECT_EQ(Out, "") << "no notice of a code that was never stored";
  }
}

TEST_F(PrepareAgentTest, NoFileIsCreatedWhenTheTlsFilesCannotBeMade) {
  fs::create_directories(Dir / "cert.pem");  // a folder where the certificate goes
  std::string Out;
  ASSERT_FALSE(prepare(Out).has_value());
  EXPECT_EQ(bytes(), "<missing>");
  EXPECT_EQ(Out, "");
}

TEST_F(PrepareAgentTest, AStartThatGoesOnMigratesTheCodeAndSaysSo) {
  ASSERT_TRUE(platform::writeFile(Path, R"({"token": "abc", "ui_lang": "fr"})", 0600).has_value());
  std::string Out;
  Result<AgentSetup> R = prepare(Out);
  ASSERT_TRUE(R.has_value()) << R.error().Message;
  EXPECT_TRUE(isValidPairCode(R->Cfg.Token));
  EXPECT_EQ(decodeConfig(bytes())->Token, R->Cfg.Token);
  EXPECT_EQ(decodeConfig(bytes())->UILang, "fr");
  EXPECT_NE(Out.find("migrated to 6-digit pair code"), std::string::npos);
  EXPECT_TRUE(fs::exists(Dir / "cert.pem"));
}

}  // namespace
}  // namespace vantiro

// The serving run modes' start-up: config.json is written only by a start that goes on.
#include "app/service.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.hpp"
#include "core/tlsgen.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

// Points the config variable at a file in a temporary folder, so that prepareAgent reads and
// writes there. The environment belongs to the whole process, so the old value is saved before the
// change and put back afterwards; a variable that was not set is removed, not left empty.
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
  // Tells a missing file from an empty one, which would give "". A failed read also counts as
  // missing.
  std::string bytes() {
    auto R = platform::readFileIfExists(Path);
    return R && *R ? **R : "<missing>";
  }
  // prepareAgent with its standard output.
  Result<AgentSetup> prepare(std::string& Out) {
    ::testing::internal::CaptureStdout();
    // Nothing may return between the start and the end of the capture: GoogleTest allows one
    // capture of standard output at a time, and an open one would break the next call.
    Result<AgentSetup> R = prepareAgent();
    Out = ::testing::internal::GetCapturedStdout();
    return R;
  }

  // Must stay ahead of Dir, which is initialised from it.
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
    // Written anew for each row, so one row's outcome cannot affect the next.
    ASSERT_TRUE(platform::writeFile(Path, C.Data, 0600).has_value());
    std::string Out;
    Result<AgentSetup> R = prepare(Out);
    ASSERT_FALSE(R.has_value());
    // rfind from position 0 tests for a prefix. The TLS row fixes only "tls: " and leaves the rest
    // of the message open.
    EXPECT_EQ(R.error().Message.rfind(C.Want, 0), 0u) << R.error().Message;
    EXPECT_EQ(bytes(), C.Data);
    EXPECT_EQ(Out, "") << "no notice of a code that was never stored";
  }
}

TEST_F(PrepareAgentTest, NoFileIsCreatedWhenTheTlsFilesCannotBeMade) {
  // The name is taken by a folder, so the certificate cannot be written. The configuration did not
  // exist before and must not exist after the failed start, or a later start would find a code
  // that nobody was shown.
  fs::create_directories(Dir / "cert.pem");  // a folder where the certificate goes
  std::string Out;
  ASSERT_FALSE(prepare(Out).has_value());
  EXPECT_EQ(bytes(), "<missing>");
  EXPECT_EQ(Out, "");
}

// "abc" is not a valid pair code and gets replaced, while the language in the same file survives
// the rewrite.
TEST_F(PrepareAgentTest, AStartThatGoesOnMigratesTheCodeAndSaysSo) {
  ASSERT_TRUE(platform::writeFile(Path, R"({"token": "abc", "ui_lang": "fr"})", 0600).has_value());
  std::string Out;
  Result<AgentSetup> R = prepare(Out);
  ASSERT_TRUE(R.has_value()) << R.error().Message;
  EXPECT_TRUE(isValidPairCode(R->Cfg.Token));
  // The code the agent will run with has to be the one on disk.
  EXPECT_EQ(decodeConfig(bytes())->Token, R->Cfg.Token);
  EXPECT_EQ(decodeConfig(bytes())->UILang, "fr");
  EXPECT_NE(Out.find("migrated to 6-digit pair code"), std::string::npos);
  EXPECT_TRUE(fs::exists(Dir / "cert.pem"));
  EXPECT_TRUE(Out.ends_with("\ncertificate fingerprint (SHA-256):\n" + R->CertFingerprint + "\n")) << Out;
}

// The lines of Lines that hold Text.
std::vector<std::string> linesWith(const std::vector<std::string>& Lines, const std::string& Text) {
  std::vector<std::string> Out;
  for (const std::string& L : Lines)
    if (L.find(Text) != std::string::npos) Out.push_back(L);
  return Out;
}

// Three starts share one folder: the first creates everything, the second reuses it, and the third
// finds the key gone. Each depends on the files left by the one before, so their order matters.
TEST_F(PrepareAgentTest, TheFingerprintGoesWithTheNoticeAndIntoTheLogAtEachStart) {
  const std::string Cert = (Dir / "cert.pem").string();
  // Computed from the certificate file itself, so the value prepareAgent returns is checked
  // against an independent one. The two fallback texts keep an unreadable certificate apart from a
  // missing one.
  auto fingerprintOnDisk = [&] {
    auto Text = platform::readFileIfExists(Cert);
    return Text && *Text ? certificateFingerprint(**Text).value_or("?") : "<missing>";
  };
  struct Start {
    std::string Out;
    std::vector<std::string> Log;
    std::string Fingerprint;
  };
  auto start = [&] {
    Start S;
    // Lives for one start only, so the lines copied below belong to that start and a count of 1
    // means once per start.
    testutil::LogCapture Log;
    Result<AgentSetup> R = prepare(S.Out);
    S.Log = Log.lines();
    // EXPECT and not ASSERT, because the lambda returns a value and ASSERT needs a function
    // returning void.
    EXPECT_TRUE(R.has_value()) << R.error().Message;
    if (R) S.Fingerprint = R->CertFingerprint;
    return S;
  };

  // First start: the notice carries the fingerprint under the code.
  Start First = start();
  // Read back from the file, so the notice is compared with the code that was really stored.
  const std::string Code = decodeConfig(bytes())->Token;
  ASSERT_EQ(First.Fingerprint, fingerprintOnDisk());
  EXPECT_EQ(First.Out, "created " + Path + " — pair code (enter same 6 digits in the phone app):\n" + Code +
                           "\ncertificate fingerprint (SHA-256):\n" + First.Fingerprint + "\n");
  ASSERT_EQ(linesWith(First.Log, "fingerprint").size(), 1u);
  // Index 0 also demands that the fingerprint is the first line logged; the count above guarantees
  // that there is one.
  EXPECT_TRUE(First.Log[0].ends_with(" qano: new certificate fingerprint (SHA-256): " + First.Fingerprint + "\n"))
      << First.Log[0];

  // A later start prints nothing and logs the same fingerprint once.
  Start Again = start();
  EXPECT_EQ(Again.Out, "");
  EXPECT_EQ(Again.Fingerprint, First.Fingerprint);
  ASSERT_EQ(linesWith(Again.Log, "fingerprint").size(), 1u);
  EXPECT_TRUE(linesWith(Again.Log, "fingerprint")[0].ends_with(" qano: certificate fingerprint (SHA-256): " +
                                                                First.Fingerprint + "\n"));

  // A pair that lost its key: the new certificate is announced where the
  // notice goes and in the log, with its own fingerprint.
  fs::remove(Dir / "key.pem");
  Start Renewed = start();
  ASSERT_EQ(Renewed.Fingerprint, fingerprintOnDisk());
  EXPECT_NE(Renewed.Fingerprint, First.Fingerprint);
  // The configuration already existed, so the whole output is the new fingerprint and the pair
  // code is not shown again.
  EXPECT_EQ(Renewed.Out, "new certificate written — fingerprint (SHA-256):\n" + Renewed.Fingerprint + "\n");
  const auto Lines = linesWith(Renewed.Log, "fingerprint");
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_TRUE(Lines[0].ends_with(" qano: new certificate fingerprint (SHA-256): " + Renewed.Fingerprint + "\n"))
      << Lines[0];
  EXPECT_EQ(linesWith(Renewed.Log, "is missing; writing a new certificate and key").size(), 1u);
}

}  // namespace
}  // namespace vantiro

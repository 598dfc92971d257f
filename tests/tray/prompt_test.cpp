/*
 * Checks how dialog answers are read and how the PowerShell scripts behind the dialogs are run.
 * The entry functions get plain strings; runPSEnv runs against a fake powershell that records its
 * arguments and environment. The texts travel in environment variables and the script in a
 * temporary file, so the fixture redirects the temporary folder, and the tests check that it is
 * empty again after a success, a failure or two runs at once.
 */
#include "tray/prompt.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/strings.hpp"
#include "fakes/fake_tools.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

using fakes::FakeScenario;
using fakes::FakeTools;

TEST(DialogEntries, PairCode) {
  struct Case {
    Result<std::string> Out;
    std::optional<std::string> Value;
    // Empty when no error is expected; if Value is empty too, the entry counts as cancelled.
    std::string Err;
  } Cases[] = {
      {std::string("123456"), "123456", ""},
      {std::string(""), std::nullopt, ""},  // Cancel, or OK on an empty field
      {std::string("12345"), std::nullopt, "need exactly 6 digits"},
      {std::string("1234567"), std::nullopt, "need exactly 6 digits"},
      {std::string("12a456"), std::nullopt, "need exactly 6 digits"},
      {fail("exit status 1"), std::nullopt, "exit status 1"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Out ? *C.Out : C.Out.error().Message);
    PromptResult<std::string> R = pairCodeEntry(C.Out);
    EXPECT_EQ(R.Value, C.Value);
    EXPECT_EQ(R.Err ? R.Err->Message : "", C.Err);
  }
}

TEST(DialogEntries, ListenPort) {
  // Accepted are decimal numbers from 1024 to 65535, with an optional plus sign. Leading zeros do
  // not count towards the size, so the long 0000000000000000000009000 is still 9000, while
  // 99999999999999999999999 does not fit 64 bits and must be refused, not wrapped into the range.
  struct Case {
    std::string Out;
    std::optional<std::int64_t> Value;
  } Cases[] = {
      {"9000", 9000},   {"+9000", 9000},  {"09000", 9000},   {"1024", 1024},       {"65535", 65535},
      {"1023", {}},     {"65536", {}},    {"80 80", {}},     {"0x2000", {}},       {"9000abc", {}},
      {"-9000", {}},    {"+", {}},        {"99999999999999999999999", {}},     {"0000000000000000000009000", 9000},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Out);
    PromptResult<std::int64_t> R = listenPortEntry(C.Out);
    EXPECT_EQ(R.Value, C.Value);
    EXPECT_EQ(R.Err ? R.Err->Message : "", C.Value ? "" : "invalid port");
  }
  // An empty answer is a cancel, so it must not be reported as an invalid port.
  EXPECT_FALSE(listenPortEntry(std::string()).Err);
}

class RunPSEnvTest : public ::testing::Test {
 protected:
  FakeTools Fakes;
  // Takes its path from Fakes, so it has to be declared after it.
  testutil::TempFolderOverride Tmp{Fakes.scratchDir() + "/tmp"};
};

TEST_F(RunPSEnvTest, PassesTextsByEnvironmentAndDeletesTheScript) {
  Fakes.setScenario("powershell",
                    {.Stdout = "  123456 \r\n", .RecordEnv = {"QANO_IB_BODY", "QANO_IB_TITLE", "QANO_IB_DEFAULT"}});
  // A value already in the environment must give way to the one passed in: the script is expected
  // to see 654321, not inherited.
  ASSERT_TRUE(platform::setEnv("QANO_IB_DEFAULT", "inherited"));
  Result<std::string> R = runPSEnv(InputFormScript, "line one\nline two", "Vantiro", "654321");
  dropResult(platform::unsetEnv("QANO_IB_DEFAULT"), "putting the environment back as far as it goes");
  ASSERT_TRUE(R) << R.error().Message;
  EXPECT_EQ(*R, "123456");
  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 1u);
  std::vector<std::string> Args = Calls[0].args();
  ASSERT_EQ(Args.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(Args.begin(), Args.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-STA", "-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass",
                                      "-File"}));
  std::string Name = std::filesystem::path(Args[7]).filename().string();
  EXPECT_TRUE(startsWith(Name, "qano_ui_" + std::to_string(platform::currentProcessId()) + "_")) << Name;
  EXPECT_TRUE(endsWith(Name, ".ps1"));
  EXPECT_EQ(Calls[0].Env["QANO_IB_BODY"], "line one\nline two");
  EXPECT_EQ(Calls[0].Env["QANO_IB_TITLE"], "Vantiro");
  EXPECT_EQ(Calls[0].Env["QANO_IB_DEFAULT"], "654321");
  EXPECT_TRUE(Tmp.files().empty());
}

TEST_F(RunPSEnvTest, FailuresLeaveNoScriptBehind) {
  // A non-zero exit discards what was printed: the caller gets the exit status as the error, not
  // the partial text.
  Fakes.setScenario("powershell", {.Stdout = "partial", .Exit = 3});
  Result<std::string> R = runPSEnv(InfoBoxScript, "b", "t", "");
  ASSERT_FALSE(R);
  EXPECT_EQ(R.error().Message, "exit status 3");
  EXPECT_TRUE(Tmp.files().empty());

  std::optional<std::string> Path = platform::getEnv("PATH");
  // With no powershell in this folder the start itself fails, a separate way out of runPSEnv that
  // must leave no script behind either.
  ASSERT_TRUE(platform::setEnv("PATH", Fakes.scratchDir()));
  R = runPSEnv(InfoBoxScript, "b", "t", "");
  ASSERT_TRUE(platform::setEnv("PATH", Path.value_or("")));
  ASSERT_FALSE(R);
  EXPECT_NE(R.error().Message.find("executable file not found"), std::string::npos) << R.error().Message;
  EXPECT_TRUE(Tmp.files().empty());
}

TEST_F(RunPSEnvTest, OverlappingRunsUseFilesOfTheirOwn) {
  // The 300 ms sleep makes the two runs overlap. If they shared one file name, the run that ends
  // first would delete the script the other may still need.
  Fakes.setScenario("powershell", {.Stdout = "YES", .SleepMs = 300});
  Result<std::string> A, B;
  std::thread T1([&] { A = runPSEnv(YesNoScript, "a", "t", ""); });
  std::thread T2([&] { B = runPSEnv(YesNoScript, "b", "t", ""); });
  T1.join();
  T2.join();
  ASSERT_TRUE(A && B);
  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_NE(Calls[0].args().back(), Calls[1].args().back());
  EXPECT_TRUE(Tmp.files().empty());
}

}  // namespace
}  // namespace vantiro

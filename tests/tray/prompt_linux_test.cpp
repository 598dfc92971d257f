/*
 * Checks the Linux dialogs, which run zenity as a child process. One test answers through a fake
 * zenity and checks how output and exit status become a value, a cancel or an error; one leaves
 * zenity out; the last shows the real dialog for a picture. PATH belongs to the whole process, so
 * the tests that change it save it and put it back.
 */
#include <gtest/gtest.h>

#include "fakes/fake_tools.hpp"
#include "platform/system.hpp"
#include "tray/prompt.hpp"
#include "tray/screenshot.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/child_process.hpp"
#include "platform/files.hpp"

namespace vantiro {
namespace {

using fakes::FakeTools;

TEST(ZenityDialogs, AnswersMapToTheDialogContract) {
  FakeTools Fakes;
  Fakes.add("zenity");
  trayText T = trayStrings("en");
  Fakes.setScenario("zenity", {.Stdout = "9000\n"});
  EXPECT_EQ(promptListenPort(8787, T).Value, 9000);
  Fakes.setScenario("zenity", {.Exit = 1});  // Cancel
  // Cancelling is not a failure: the result carries neither a value nor an error, so the caller
  // has nothing to report.
  PromptResult<std::int64_t> R = promptListenPort(8787, T);
  EXPECT_FALSE(R.accepted());
  EXPECT_FALSE(R.Err);
  EXPECT_FALSE(confirmYesNo("t", "b"));
  Fakes.setScenario("zenity", {});
  EXPECT_TRUE(confirmYesNo("t", "b"));
  auto Calls = Fakes.calls("zenity");
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[0].args(), (std::vector<std::string>{"--entry", "--title=Qano Port Settings",
                                                       "--text=" + T.PortPromptBody, "--entry-text=8787"}));
}

TEST(ZenityDialogs, MissingZenityIsAClearError) {
  FakeTools Fakes;  // no zenity among the fakes
  std::optional<std::string> Path = platform::getEnv("PATH");
  // PATH is narrowed to the fakes' folder so that a zenity installed on the machine is not found.
  // It is put back before the checks on R, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(platform::setEnv("PATH", Fakes.binDir()));
  PromptResult<std::string> R = promptPairCode("123456", "", trayStrings("en"));
  ASSERT_TRUE(platform::setEnv("PATH", Path.value_or("")));
  ASSERT_TRUE(R.Err);
  EXPECT_EQ(R.Err->Message, "dialogs need zenity");
}

// The pair-code dialog as zenity shows it, for the test artifacts. A wrapper
// first on PATH gives the real zenity a time-out, so the dialog closes itself.
TEST(ZenityDialogs, Screenshot) {
  std::optional<std::string> Dir = ::vantiro::testutil::screenshotDir();
  std::optional<std::string> Path = platform::getEnv("PATH");
  std::string Real;
  // Keeps the first candidate that exists. This has to happen before the wrapper's folder joins
  // PATH, or the wrapper could be found here and start itself.
  for (const std::string& C : posixPathCandidates("zenity", Path.value_or("")))
    if (Real.empty() && platform::pathExists(C)) Real = C;
  if (!Dir || Real.empty() || !platform::getEnv("DISPLAY")) GTEST_SKIP() << "only for the screenshot run";
  FakeTools Fakes;
  const std::string Wrapper = Fakes.scratchDir() + "/zenity";
  std::ofstream(Wrapper) << "#!/bin/sh\nexec '" << Real << "' \"$@\" --timeout=10\n";
  std::filesystem::permissions(Wrapper, std::filesystem::perms::owner_all);
  ASSERT_TRUE(platform::setEnv("PATH", Fakes.scratchDir() + ":" + Path.value_or("")));
  std::thread Dialog([] {
    (void)promptPairCode(
        "482913", "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB:29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2",
        trayStrings("de"));
  });
  // The dialog closes 10 s after it opens, so about 7 s are left for the picture after this wait.
  // The join below then ends without anyone answering.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_TRUE(::vantiro::testutil::takeScreenshot(*Dir, "tray-dialog-pair-code"));
  Dialog.join();
  ASSERT_TRUE(platform::setEnv("PATH", Path.value_or("")));
}

}  // namespace
}  // namespace vantiro

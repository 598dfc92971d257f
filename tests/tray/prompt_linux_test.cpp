#include <gtest/gtest.h>

#include "fakes/fake_tools.hpp"
#include "platform/system.hpp"
#include "tray/prompt.hpp"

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
  ASSERT_TRUE(platform::setEnv("PATH", Fakes.binDir()));
  PromptResult<std::string> R = promptPairCode("123456", trayStrings("en"));
  ASSERT_TRUE(platform::setEnv("PATH", Path.value_or("")));
  ASSERT_TRUE(R.Err);
  EXPECT_EQ(R.Err->Message, "dialogs need zenity");
}

}  // namespace
}  // namespace vantiro

/*
 * Drives the Windows dialogs and the clipboard through their public functions. A fake powershell
 * plays the user: its output and exit status are the answer, and its recorded calls show which
 * title, default and body the script was given. The clipboard test works on the system's real
 * clipboard, so it replaces what was there.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/fake_tools.hpp"
#include "temp_dir.hpp"
#include "tray/clipboard.hpp"
#include "tray/prompt.hpp"

namespace vantiro {
namespace {

using fakes::FakeTools;

class ScriptDialogs : public ::testing::Test {
 protected:
  FakeTools Fakes;
  testutil::TempFolderOverride Tmp{Fakes.scratchDir() + "\\tmp"};
  trayText T = trayStrings("en");

  // Replaces the fake's scenario, so later dialogs get this answer until the next call. The body
  // text is not recorded here, which is why a test that checks it sets a scenario of its own.
  void answer(const std::string& Out, std::uint32_t Exit = 0) {
    Fakes.setScenario("powershell", {.Stdout = Out, .Exit = Exit, .RecordEnv = {"QANO_IB_TITLE", "QANO_IB_DEFAULT"}});
  }
};

TEST_F(ScriptDialogs, PairCodeAsAUserAnswers) {
  const std::string Fp =
      "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB:29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2";
  Fakes.setScenario("powershell", {.Stdout = " 123456 \r\n", .RecordEnv = {"QANO_IB_TITLE", "QANO_IB_DEFAULT",
                                                                             "QANO_IB_BODY"}});
  PromptResult<std::string> R = promptPairCode("654321", Fp, T);
  EXPECT_EQ(R.Value, "123456");
  // Empty output is a cancel, with neither value nor error; the five digits that follow are a
  // wrong entry and must give an error.
  answer("");
  R = promptPairCode("654321", Fp, T);
  EXPECT_FALSE(R.accepted());
  EXPECT_FALSE(R.Err);
  answer("12345");
  R = promptPairCode("654321", Fp, T);
  ASSERT_TRUE(R.Err);
  EXPECT_EQ(R.Err->Message, "need exactly 6 digits");

  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 3u);
  // Calls are kept in order, and only the first ran with the scenario that records the body, so
  // the checks use index 0.
  EXPECT_EQ(Calls[0].Env["QANO_IB_TITLE"], "Vantiro");
  EXPECT_EQ(Calls[0].Env["QANO_IB_DEFAULT"], "654321");
  // The dialog names the certificate's fingerprint under the instructions.
  EXPECT_EQ(Calls[0].Env["QANO_IB_BODY"], formatPairPromptBody(T, Fp));
  // The console is hidden, not absent, so the script's own window shows.
  EXPECT_TRUE(Calls[0].StartupFlags & STARTF_USESHOWWINDOW);
  EXPECT_EQ(Calls[0].ShowWindow, static_cast<std::uint32_t>(SW_HIDE));
  EXPECT_TRUE(Tmp.files().empty());
}

TEST_F(ScriptDialogs, PortAsAUserAnswers) {
  answer("+9000");
  PromptResult<std::int64_t> R = promptListenPort(8787, T);
  EXPECT_EQ(R.Value, 9000);
  answer("0x2000");
  R = promptListenPort(8787, T);
  ASSERT_TRUE(R.Err);
  EXPECT_EQ(R.Err->Message, "invalid port");
  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Env["QANO_IB_DEFAULT"], "8787");
  EXPECT_EQ(Calls[0].Env["QANO_IB_TITLE"], "Qano Port Settings");
}

TEST_F(ScriptDialogs, YesOnlyWhenTheUserSaysYes) {
  answer("YES\r\n");
  EXPECT_TRUE(confirmYesNo("t", "b"));
  answer("NO");
  EXPECT_FALSE(confirmYesNo("t", "b"));
  // The exit status counts as well as the text: YES from a script that failed is not a yes.
  answer("YES", 1);
  EXPECT_FALSE(confirmYesNo("t", "b"));
  answer("", 1);
  showInfoBox("t", "b");  // a failed box counts as closed
  EXPECT_TRUE(Tmp.files().empty());
}

// Reads the text back through the Windows API. The handle belongs to the clipboard, so it is
// unlocked but not freed, and the text is copied out before the clipboard is closed. Nothing is
// returned when the clipboard cannot be opened or holds no text.
std::optional<std::wstring> clipboardText() {
  if (!::OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> Out;
  if (HANDLE H = ::GetClipboardData(CF_UNICODETEXT)) {
    if (auto* P = static_cast<const wchar_t*>(::GlobalLock(H))) {
      Out = std::wstring(P);
      ::GlobalUnlock(H);
    }
  }
  ::CloseClipboard();
  return Out;
}

TEST(Clipboard, CopiesExactlyTheText) {
  ASSERT_TRUE(copyTextToClipboard("482913"));
  EXPECT_EQ(clipboardText(), L"482913");
  Status Empty = copyTextToClipboard("");
  ASSERT_FALSE(Empty);
  EXPECT_EQ(Empty.error().Message, "empty clipboard text");
  // The refused empty copy must leave the clipboard alone, so the earlier code is still there.
  EXPECT_EQ(clipboardText(), L"482913");
}

}  // namespace
}  // namespace vantiro

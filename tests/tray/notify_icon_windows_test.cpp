#include "tray/notify_icon.hpp"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "eventually.hpp"
#include "tray/screenshot.hpp"
#include "tray/tray.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;

using testutil::eventually;

// A tray on the real notification area with the agent and the outside world faked.
struct WindowTray {
  std::shared_ptr<NotifyIconLayer> Layer = std::make_shared<NotifyIconLayer>();
  std::atomic<int> Stops{0}, Copies{0};
  std::string Lang;
  std::mutex UrlMu;
  std::vector<std::string> Urls;  // what the fake browser was asked to open
  std::thread Runner;

  std::optional<std::string> ListenerError;

  explicit WindowTray(std::string L = "en", std::optional<std::string> Down = std::nullopt)
      : Lang(std::move(L)), ListenerError(std::move(Down)) {
    trayHooks H{
        .getToken = [] { return std::string("123456"); },
        .setToken = [](const std::string&) { return ok(); },
        .getPort = [] { return std::int64_t(8787); },
        .setPort = [](std::int64_t) { return ok(); },
        .getLang = [this] { return Lang; },
        .setLang = [](const std::string&) { return ok(); },
        .onStart = [] {},
        .onStop = [this] { ++Stops; },
        .getListenerError = [this] { return ListenerError; },
    };
    TrayServices S;
    S.EnsureAutostartDefault = [] {};
    S.IsAutostartEnabled = [] { return true; };
    S.CopyText = [this](const std::string&) -> Status {
      ++Copies;
      return ok();
    };
    S.OpenUrl = [this](const std::string& U) -> Status {
      std::lock_guard<std::mutex> G(UrlMu);
      Urls.push_back(U);
      return ok();
    };
    S.CPUTemp = [] { return CPUTempReading{.Source = "package", .Temp = 47.6}; };
    S.TransferSuffix = [] { return std::string(); };
    S.Timings.Refresh = 100ms;
    S.CertFingerprint =
        "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB:29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2";
    Runner = std::thread([this, H, S] { runTray(Layer, H, S); });
  }
  ~WindowTray() {
    Layer->quit();
    if (Runner.joinable()) Runner.join();
  }
  HWND window() const { return reinterpret_cast<HWND>(Layer->window()); }
  TrayItemId idOf(const std::string& Title) {
    for (const TrayItem& I : Layer->items())
      if (I.Title == Title) return I.Id;
    return 0;
  }
};

// Under Wine, which sets WINELOADER, a window also needs DISPLAY; on Windows itself WINELOADER is
// normally unset, so the second half gives true.
bool haveDisplay() { return platform::getEnv("DISPLAY").has_value() || !platform::getEnv("WINELOADER"); }

TEST(NotifyIcon, IconIsAddedAndAPostedCommandReachesTheDispatcher) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display";
  WindowTray T;
  ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
  EXPECT_TRUE(T.Layer->iconAdded());
  ASSERT_NE(T.window(), nullptr);
  TrayItemId Copy = T.idOf("Copy pair code");
  ASSERT_NE(Copy, 0);
  ASSERT_TRUE(::PostMessageW(T.window(), WM_COMMAND, Copy, 0));
  EXPECT_TRUE(eventually([&] { return T.Copies == 1; }));
  // The menu opens on a click of the icon and closes again.
  ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
  // The mouse message travels in lParam, as the shell reports a click on the icon. Posting returns
  // at once, so this thread can go on to closeMenu even while the open menu keeps the window's
  // thread busy.
  ASSERT_TRUE(::PostMessageW(T.window(), NotifyIconLayer::CallbackMessage, 1, WM_RBUTTONUP));
  std::this_thread::sleep_for(200ms);
  T.Layer->closeMenu();
  ASSERT_TRUE(::PostMessageW(T.window(), WM_COMMAND, T.idOf("Exit (stop all running Qano processes)"), 0));
  // The join returns only when runTray has, so the counter and the icon state below are final.
  T.Runner.join();
  EXPECT_EQ(T.Stops, 1);
  EXPECT_FALSE(T.Layer->iconAdded());
}

// The start's notice is a balloon the shell took; a later start's request,
// the registered message, shows it again; Open dashboard reaches the browser.
TEST(NotifyIcon, NoticeAtStartAgainOnRequestAndOpenDashboard) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display";
  WindowTray T;
  ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
  ASSERT_TRUE(eventually([&] { return T.Layer->balloonsShown() == 1; }));
  ASSERT_EQ(T.Layer->notices().size(), 1u);
  EXPECT_EQ(T.Layer->notices()[0].Body, "Vantiro is running: the pair code is in this menu");
  UINT Show = ::RegisterWindowMessageW(NotifyIconLayer::ShowMessageName);
  ASSERT_NE(Show, 0u);
  ASSERT_TRUE(::PostMessageW(T.window(), Show, 0, 0));
  EXPECT_TRUE(eventually([&] { return T.Layer->balloonsShown() == 2 && T.Layer->notices().size() == 2; }));
  // A click on the balloon opens the menu it points to.
  ASSERT_TRUE(::PostMessageW(T.window(), NotifyIconLayer::CallbackMessage, 1, NIN_BALLOONUSERCLICK));
  std::this_thread::sleep_for(200ms);
  T.Layer->closeMenu();
  TrayItemId Dashboard = T.idOf("Open dashboard");
  ASSERT_NE(Dashboard, 0);
  ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
  ASSERT_TRUE(::PostMessageW(T.window(), WM_COMMAND, Dashboard, 0));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> G(T.UrlMu);
    return T.Urls == std::vector<std::string>{"https://127.0.0.1:8787/"};
  }));
}

TEST(NotifyIcon, LogoffEndsTheTrayOnce) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display";
  WindowTray T;
  ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
  ::SendMessageW(T.window(), WM_ENDSESSION, TRUE, 0);
  // SendMessageW returns after the window has handled the message, so the stop must have run by
  // now and not merely be queued: Windows may end the process once WM_ENDSESSION is answered. The
  // check after the join shows that the rest of the shutdown does not stop the agent a second
  // time.
  EXPECT_EQ(T.Stops, 1);
  T.Runner.join();
  EXPECT_EQ(T.Stops, 1);
}

// The installer's request, sent from another program before it replaces the
// files: the tray ends as through Exit, its icon removed.
TEST(NotifyIcon, TheRegisteredExitMessageEndsTheTrayAsExitDoes) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display";
  WindowTray T;
  ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
  ASSERT_TRUE(T.Layer->iconAdded());
  // The same name gives the same message number to every program of the session, which is how an
  // outside sender can reach this window; 0 means that registering failed.
  UINT Exit = ::RegisterWindowMessageW(NotifyIconLayer::ExitMessageName);
  ASSERT_NE(Exit, 0u);
  ::SendMessageW(T.window(), Exit, 0, 0);
  T.Runner.join();
  EXPECT_EQ(T.Stops, 1);
  EXPECT_FALSE(T.Layer->iconAdded());
}

// The menu open in every language, for the test artifacts.
TEST(NotifyIcon, ScreenshotsOfTheMenu) {
  std::optional<std::string> Dir = ::vantiro::testutil::screenshotDir();
  if (!Dir || !haveDisplay()) GTEST_SKIP() << "only for the screenshot run";
  for (const UILanguage& L : UILanguages) {
    const std::string_view Lang = L.Code;
    SCOPED_TRACE(std::string(Lang));
    WindowTray T{std::string(Lang)};
    ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
    if (Lang == "en") {
      // The start's notification, as the shell shows it beside the icon.
      ASSERT_TRUE(eventually([&] { return T.Layer->balloonsShown() == 1; }));
      std::this_thread::sleep_for(2500ms);  // Wine's tray opens a balloon 2 s after it is asked for
      EXPECT_TRUE(::vantiro::testutil::takeScreenshot(*Dir, "tray-notice-en"));
    }
    std::this_thread::sleep_for(300ms);  // the first status refresh
    ::SetCursorPos(900, 600);
    ASSERT_TRUE(::PostMessageW(T.window(), NotifyIconLayer::CallbackMessage, 1, WM_RBUTTONUP));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(::vantiro::testutil::takeScreenshot(*Dir, "tray-menu-" + std::string(Lang)));
    T.Layer->closeMenu();
  }
  {
    // Another program holds the port: the first line says so.
    WindowTray T{"en", "listen tcp 0.0.0.0:8787: address already in use"};
    ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
    std::this_thread::sleep_for(300ms);  // the first status refresh
    ::SetCursorPos(900, 600);
    ASSERT_TRUE(::PostMessageW(T.window(), NotifyIconLayer::CallbackMessage, 1, WM_RBUTTONUP));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(::vantiro::testutil::takeScreenshot(*Dir, "tray-menu-port-down-en"));
    T.Layer->closeMenu();
  }
  // The pair-code submenu with the certificate's fingerprint, opened from the
  // keyboard: down to its item (past the two status lines), then right.
  WindowTray T;
  ASSERT_TRUE(eventually([&] { return T.Layer->dispatcherWaiting(); }));
  ::SetCursorPos(900, 600);
  ASSERT_TRUE(::PostMessageW(T.window(), NotifyIconLayer::CallbackMessage, 1, WM_RBUTTONUP));
  std::this_thread::sleep_for(500ms);
  for (WORD Key : {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT}) {
    ::keybd_event(static_cast<BYTE>(Key), 0, 0, 0);
    ::keybd_event(static_cast<BYTE>(Key), 0, KEYEVENTF_KEYUP, 0);
    std::this_thread::sleep_for(150ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(::vantiro::testutil::takeScreenshot(*Dir, "tray-menu-pair-code-en"));
  T.Layer->closeMenu();
}

}  // namespace
}  // namespace vantiro

#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/config.hpp"
#include "core/log.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;

using testutil::eventually;

// The agent side and the outside world, recorded.
class TrayRun : public ::testing::Test {
 protected:
  std::mutex Mu;
  std::vector<std::string> Events;
  std::string Token = "123456", Lang = "en";
  const std::string Fingerprint =
      "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB:29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2";
  std::int64_t Port = 8787;
  bool AutostartOn = true;
  std::optional<std::string> ListenerError;
  Status OpenUrlResult = ok();
  // config.json cannot be written: every hook that stores a setting fails.
  bool SavesFail = false;
  const std::string ReadOnly = "config.json: read-only file system";
  std::atomic<int> Starts{0}, Stops{0};
  CPUTempReading Temp;
  std::shared_ptr<HeadlessTrayLayer> Layer = std::make_shared<HeadlessTrayLayer>();
  std::function<PromptResult<std::string>()> PairAnswer = [] { return PromptResult<std::string>{}; };
  std::function<PromptResult<std::int64_t>()> PortAnswer = [] { return PromptResult<std::int64_t>{}; };
  std::thread Runner;

  void event(std::string E) {
    std::lock_guard<std::mutex> G(Mu);
    Events.push_back(std::move(E));
  }
  // Returns a copy, so the caller can search it without holding Mu while the tray goes on logging.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> G(Mu);
    return Events;
  }
  bool saw(const std::string& E) {
    auto Es = events();
    return std::find(Es.begin(), Es.end(), E) != Es.end();
  }

  trayHooks hooks() {
    return {
        .getToken = [this] { std::lock_guard<std::mutex> G(Mu); return Token; },
        .setToken = [this](const std::string& C) -> Status {
          event("setToken " + C);
          // As the agent's save refuses it.
          if (!isValidPairCode(C)) return fail("pair code must be exactly 6 digits");
          if (SavesFail) return fail(ReadOnly);
          std::lock_guard<std::mutex> G(Mu);
          Token = C;
          return ok();
        },
        .getPort = [this] { std::lock_guard<std::mutex> G(Mu); return Port; },
        .setPort = [this](std::int64_t P) -> Status {
          event("setPort " + std::to_string(P));
          if (SavesFail) return fail(ReadOnly);
          std::lock_guard<std::mutex> G(Mu);
          Port = P;
          return ok();
        },
        .getLang = [this] { std::lock_guard<std::mutex> G(Mu); return Lang; },
        .setLang = [this](const std::string& L) -> Status {
          event("setLang " + L);
          if (SavesFail) return fail(ReadOnly);
          std::lock_guard<std::mutex> G(Mu);
          Lang = L;
          return ok();
        },
        .onStart = [this] { event("onStart"); ++Starts; },
        .onStop = [this] { event("onStop"); ++Stops; },
        .getListenerError = [this] { std::lock_guard<std::mutex> G(Mu); return ListenerError; },
    };
  }

  TrayServices services() {
    TrayServices S;
    S.PromptPairCode = [this](const std::string& Cur, const std::string& Fingerprint, const trayText&) {
      event("prompt pair " + Cur + " " + Fingerprint);
      return PairAnswer();
    };
    S.PromptListenPort = [this](std::int64_t Cur, const trayText&) {
      event("prompt port " + std::to_string(Cur));
      return PortAnswer();
    };
    S.ShowInfoBox = [this](const std::string& T, const std::string& B) { event("info " + T + " | " + B); };
    S.CopyText = [this](const std::string& T) -> Status { event("copy " + T); return ok(); };
    S.EnsureAutostartDefault = [this] { event("ensureAutostartDefault"); };
    S.IsAutostartEnabled = [this] { std::lock_guard<std::mutex> G(Mu); return AutostartOn; };
    S.EnableAutostart = [this]() -> Status { event("enable"); std::lock_guard<std::mutex> G(Mu); AutostartOn = true; return ok(); };
    S.DisableAutostart = [this]() -> Status { event("disable"); std::lock_guard<std::mutex> G(Mu); AutostartOn = false; return ok(); };
    S.MarkAutostartSeeded = [this]() -> Status {
      event("seeded");
      if (SavesFail) return fail(ReadOnly);
      return ok();
    };
    S.ApplyFirewallPort = [this](std::int64_t P) { event("firewall " + std::to_string(P)); };
    S.RestartSensorsElevated = [this] { event("restart sensors"); };
    S.OpenFolder = [this](const std::string& F) { event("open " + F); };
    S.OpenUrl = [this](const std::string& U) -> Status { event("url " + U); std::lock_guard<std::mutex> G(Mu); return OpenUrlResult; };
    S.ConfigFolder = [] { return std::string("/cfg"); };
    S.CPUTemp = [this] { std::lock_guard<std::mutex> G(Mu); return Temp; };
    S.TransferSuffix = [] { return std::string(" · ↑ 40%"); };
    S.BootstrapSensors = [this] { event("bootstrap"); };
    S.SensorWindowWatchdog = [] {};
    S.StabilizeFlow = [this](trayText T) { event("stabilize " + T.StabilizeTitle); };
    S.RevertFlow = [this](trayText T) { event("revert " + T.RevertOK); };
    S.Timings = {.Refresh = 100ms, .Watchdog = 1h, .TitleReset = 200ms};
    S.CertFingerprint = Fingerprint;
    return S;
  }

  // Returns when the dispatcher waits for its first click; the menu is then built and onStart has
  // run, which the tests rely on. A failed ASSERT in here ends only this helper, not the test that
  // called it.
  void start(TrayServices S) {
    Runner = std::thread([this, S = std::move(S)] { runTray(Layer, hooks(), S); });
    ASSERT_TRUE(eventually([&] { return Layer->dispatcherWaiting(); }));
  }
  void start() { start(services()); }
  // Runs after a failed ASSERT too, so the thread is ended and joined before the members it uses
  // go away; destroying a joinable std::thread would end the whole process. Tests that joined
  // Runner themselves skip the join.
  void TearDown() override {
    Layer->quit();
    if (Runner.joinable()) Runner.join();
  }

  // The menu's entries in order, separators included.
  TrayItem at(std::size_t I) { return Layer->items().at(I); }
  std::string title(std::size_t I) { return at(I).Title; }
  // Clicks once the dispatcher is back at its wait.
  void click(std::size_t I) {
    ASSERT_TRUE(eventually([&] { return Layer->dispatcherWaiting(); }));
    ASSERT_TRUE(Layer->click(at(I).Id));
  }
  // Used between a click and the checks on what it changed. Work that runs on other threads, such
  // as the status refresh, may still be under way, so those checks need eventually.
  void idle() { ASSERT_TRUE(eventually([&] { return Layer->dispatcherWaiting(); })); }
};

enum Entry : std::size_t {
  Status = 0, Cpu = 1, Dashboard = 3, PairCode = 4, SetPair = 5, CopyPair = 6, CertLabel = 7, CertLine1 = 8,
  CertLine2 = 9, SetPort = 10, Settings = 11, Language = 12, English = 13, German = 18, Portuguese = 19,
  Autostart = 20, OpenConfig = 21, Restart = 22, PcIp = 23, Stabilize = 24, Revert = 25, Exit = 27,
};

TEST_F(TrayRun, BuildsTheMenuInOrderThenStarts) {
  start();
  std::vector<TrayItem> Items = Layer->items();
  ASSERT_EQ(Items.size(), 28u);
  const trayText T = trayStrings("en");
  struct Row {
    std::size_t At;
    std::string Title, Tooltip;
    std::size_t Parent;  // 99: top level
  } Rows[] = {
      {Status, "Vantiro · port 8787", "Status", 99},  {Cpu, "CPU Package: …", "CPU Package", 99},
      {Dashboard, "Open dashboard", T.OpenDashboardTip, 99},
      {PairCode, "Pair code settings (current: 123456)", "", 99},
      {SetPair, T.SetPairCode, T.SetPairCodeTip, PairCode}, {CopyPair, T.CopyPairCode, "", PairCode},
      {CertLabel, "Certificate fingerprint (SHA-256):", T.CertFingerprintTip, PairCode},
      {CertLine1, "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB", T.CertFingerprintTip, PairCode},
      {CertLine2, "29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2", T.CertFingerprintTip, PairCode},
      {SetPort, T.SetPort, T.SetPortTip, 99},         {Settings, T.SettingsMenu, "", 99},
      {Language, T.Language, "", Settings},           {English, "English", "", Language},
      {Portuguese, "Português (Brasil)", "", Language}, {Autostart, T.Autostart, T.AutostartTip, Settings},
      {OpenConfig, T.OpenConfig, T.OpenConfigTip, Settings}, {Restart, T.RestartSensors, T.RestartSensorsTip, 99},
      {PcIp, T.PcIpSettings, "", 99},                 {Stabilize, T.StabilizeIP, T.StabilizeIPTip, PcIp},
      {Revert, T.RevertDHCP, T.RevertDHCPTip, PcIp},   {Exit, T.Exit, T.ExitTip, 99},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Title);
    EXPECT_EQ(Items[R.At].Title, R.Title);
    EXPECT_EQ(Items[R.At].Tooltip, R.Tooltip);
    EXPECT_EQ(Items[R.At].Parent, R.Parent == 99 ? 0 : Items[R.Parent].Id);
  }
  EXPECT_TRUE(Items[2].Separator && Items[26].Separator);
  EXPECT_TRUE(Items[Status].Disabled && Items[Cpu].Disabled);
  // The fingerprint is information: never clickable, and no line wider than
  // the rest of the submenu's items need.
  for (std::size_t I : {CertLabel, CertLine1, CertLine2}) EXPECT_TRUE(Items[I].Disabled) << I;
  EXPECT_EQ(Items[CertLine1].Title + ":" + Items[CertLine2].Title, Fingerprint);
  for (std::size_t I = English; I <= Portuguese; ++I) EXPECT_EQ(Items[I].Checked, I == English);
  EXPECT_TRUE(Items[Autostart].Checkable && Items[Autostart].Checked);
  EXPECT_EQ(Layer->tooltip(), "Vantiro · Package unavailable · :8787");
  EXPECT_GT(Layer->iconBytes(), 0u);
  auto Es = events();
  ASSERT_GE(Es.size(), 2u);
  EXPECT_EQ(Es[0], "ensureAutostartDefault");
  EXPECT_EQ(Es[1], "onStart");
  EXPECT_TRUE(eventually([&] { return saw("bootstrap"); }));
  // The start says where the pair code is: the icon alone is easy to miss.
  std::vector<TrayNotice> N = Layer->notices();
  ASSERT_EQ(N.size(), 1u);
  EXPECT_EQ(N[0].Title, "Vantiro");
  EXPECT_EQ(N[0].Body, "Vantiro is running: the pair code is in this menu");
}

// The icon's images: the notification area's size at 100, 125, 150, 200 and
// 300 % scale, and Explorer's larger ones.
TEST(TrayIcon, CarriesAnImageForEveryScale) {
  std::span<const std::uint8_t> Ico = trayIconBytes();
  ASSERT_GE(Ico.size(), 6u);
  const unsigned Count = Ico[4] | (Ico[5] << 8);
  std::vector<int> Sizes;
  for (unsigned E = 0; E < Count && 6 + 16 * (E + 1) <= Ico.size(); ++E) {
    const int W = Ico[6 + 16 * E], H = Ico[7 + 16 * E];
    EXPECT_EQ(W, H);
    Sizes.push_back(W == 0 ? 256 : W);
  }
  EXPECT_EQ(Sizes, (std::vector<int>{16, 20, 24, 32, 48, 64, 256}));
}

TEST_F(TrayRun, PortugueseMenuKeepsTheLiteralTooltips) {
  Lang = "pt-BR";
  start();
  const trayText T = trayStrings("pt-BR");
  EXPECT_EQ(title(Status), "Vantiro · porta 8787");
  // These two tooltips are the same in each language, unlike that of the port item.
  EXPECT_EQ(at(Status).Tooltip, "Status");
  EXPECT_EQ(at(Cpu).Tooltip, "CPU Package");
  EXPECT_EQ(title(Settings), "Configurações");
  EXPECT_EQ(at(SetPort).Tooltip, T.SetPortTip);
  for (std::size_t I = English; I <= Portuguese; ++I) EXPECT_EQ(at(I).Checked, I == Portuguese);
}

TEST_F(TrayRun, StatusRefreshFollowsTheTemperature) {
  start();
  EXPECT_TRUE(eventually([&] { return title(Cpu) == "CPU Package: unavailable"; }));
  EXPECT_EQ(Layer->tooltip(), "Vantiro · Package unavailable · :8787 · ↑ 40%");
  {
    std::lock_guard<std::mutex> G(Mu);
    // The next refresh, at most about 100 ms away, reads this through CPUTemp. A source that needs
    // elevation gets a title of its own instead of the plain unavailable.
    Temp = {.Source = "none", .NeedsElevation = true};
  }
  EXPECT_TRUE(eventually([&] { return title(Cpu) == trayStrings("en").CPUNeedAdmin; }));
  {
    std::lock_guard<std::mutex> G(Mu);
    Temp = {.Source = "package", .Temp = 51.2};
  }
  EXPECT_TRUE(eventually([&] { return title(Cpu) == "CPU Package: 51°C"; }));
  EXPECT_EQ(Layer->tooltip(), "Vantiro · Package 51°C · :8787 · ↑ 40%");
}

TEST_F(TrayRun, OpenDashboardOpensThisPCsDashboardOnTheCurrentPort) {
  Port = 9000;
  start();
  click(Dashboard);
  idle();
  EXPECT_TRUE(saw("url https://127.0.0.1:9000/"));
  // A browser that cannot be started is logged; the menu goes on.
  {
    std::lock_guard<std::mutex> G(Mu);
    OpenUrlResult = fail("open https://127.0.0.1:9000/: no association");
  }
  testutil::LogCapture Log;
  click(Dashboard);
  idle();
  EXPECT_TRUE(Log.has("open dashboard: open https://127.0.0.1:9000/: no association"));
  EXPECT_EQ(title(Dashboard), "Open dashboard");
}

// An exception from an action (a seam that throws rather than failing) is
// logged as one line; the dispatcher is still there for the next click.
TEST_F(TrayRun, AnActionThatThrowsIsLoggedAndTheMenuGoesOn) {
  TrayServices S = services();
  S.OpenUrl = [](const std::string&) -> vantiro::Status { throw std::runtime_error("no shell"); };
  start(S);
  testutil::LogCapture Log;
  click(Dashboard);
  idle();
  std::vector<std::string> Logged = Log.messages();
  EXPECT_EQ(std::count(Logged.begin(), Logged.end(), "tray: no shell"), 1);
  click(CopyPair);
  EXPECT_TRUE(eventually([&] { return saw("copy 123456"); }));
  click(Exit);
  Runner.join();
  EXPECT_EQ(Stops, 1);
}

// A start-up that throws ends the tray as Exit does, instead of the process.
TEST_F(TrayRun, AStartUpThatThrowsEndsTheTrayAsExitDoes) {
  trayHooks H = hooks();
  H.onStart = [this] {
    event("onStart");
    throw std::runtime_error("listener gone");
  };
  std::atomic<bool> Ended{false};
  testutil::LogCapture Log;
  Runner = std::thread([&] {
    runTray(Layer, H, services());
    Ended = true;
  });
  ASSERT_TRUE(eventually([&] { return Ended.load(); }));
  EXPECT_TRUE(Log.has("tray: listener gone"));
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(events().back(), "onStop");
}

// A second start in the session asks the running tray to show itself: the
// notice again, in the language of that moment.
TEST_F(TrayRun, AnotherStartShowsTheNoticeAgain) {
  start();
  click(German);
  idle();
  Layer->requestShow();
  std::vector<TrayNotice> N = Layer->notices();
  ASSERT_EQ(N.size(), 2u);
  EXPECT_EQ(N[1].Title, "Vantiro");
  EXPECT_EQ(N[1].Body, trayStrings("de").RunningNotice);
}

// While nothing listens (the port is taken), the first line and the tooltip
// say so, and so does the notice; once the listener serves they return.
TEST_F(TrayRun, AListenerThatIsDownShowsInTheStatusLineAndTooltip) {
  ListenerError = "listen tcp 0.0.0.0:8787: address already in use";
  Temp = {.Source = "package", .Temp = 51.2};
  start();
  const std::string Down = "Vantiro · port 8787 unavailable — the phone cannot connect";
  ASSERT_EQ(Layer->notices().size(), 1u);
  EXPECT_EQ(Layer->notices()[0].Body, Down);
  EXPECT_EQ(title(Status), Down);
  // The refresh keeps the temperature in the menu, the tooltip says why the phone cannot connect.
  EXPECT_TRUE(eventually([&] { return title(Cpu) == "CPU Package: 51°C"; }));
  EXPECT_EQ(Layer->tooltip(), Down);
  EXPECT_EQ(title(Status), Down);
  click(German);
  idle();
  EXPECT_EQ(title(Status), "Vantiro · Port 8787 nicht verfügbar — das Handy kann sich nicht verbinden");
  {
    std::lock_guard<std::mutex> G(Mu);
    ListenerError.reset();
  }
  EXPECT_TRUE(eventually([&] {
    return title(Status) == "Vantiro · Port 8787" && Layer->tooltip() == "Vantiro · Package 51°C · :8787 · ↑ 40%";
  }));
  Layer->requestShow();
  EXPECT_EQ(Layer->notices().back().Body, trayStrings("de").RunningNotice);
}

TEST_F(TrayRun, LanguageClickRelabelsAndChecksOneItem) {
  start();
  const std::string OldTip = at(SetPort).Tooltip;
  click(German);
  idle();
  const trayText De = trayStrings("de");
  EXPECT_TRUE(saw("setLang de"));
  EXPECT_EQ(title(Status), "Vantiro · Port 8787");
  EXPECT_EQ(title(PairCode), "Pair-Code-Einstellungen (aktuell: 123456)");
  EXPECT_EQ(title(CertLabel), "Zertifikat-Fingerabdruck (SHA-256):");
  EXPECT_EQ(title(CertLine1), "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB");
  EXPECT_EQ(title(Settings), "Einstellungen");
  EXPECT_EQ(title(Exit), De.Exit);
  // Every language keeps its own name, whatever the menu's language.
  for (std::size_t I = English; I <= Portuguese; ++I) EXPECT_EQ(title(I), UILanguages[I - English].Name);
  EXPECT_EQ(title(German), "Deutsch");
  for (std::size_t I = English; I <= Portuguese; ++I) EXPECT_EQ(at(I).Checked, I == German);
  EXPECT_EQ(at(SetPort).Tooltip, OldTip);
  EXPECT_TRUE(eventually([&] { return title(Cpu) == De.CPUUnavailable; }));
}

TEST_F(TrayRun, BadPairCodeShowsTheErrorThenRestoresTheTitle) {
  PairAnswer = [] { return PromptResult<std::string>{.Err = Error{"need exactly 6 digits"}}; };
  start();
  click(SetPair);
  idle();
  EXPECT_TRUE(saw("prompt pair 123456 " + Fingerprint));
  EXPECT_TRUE(saw("info Set pair code — failed | need exactly 6 digits"));
  EXPECT_EQ(title(SetPair), "Set pair code — failed");
  EXPECT_TRUE(eventually([&] { return title(SetPair) == "Set pair code (6 digits)"; }));
  EXPECT_FALSE(saw("setToken 12345"));

  PairAnswer = [] { return PromptResult<std::string>{.Value = "00000"}; };
  click(SetPair);
  idle();
  EXPECT_TRUE(saw("info Set pair code — invalid | Choose the 6-digit code used by the phone app"));

  PairAnswer = [] { return PromptResult<std::string>{.Value = "654321"}; };
  click(SetPair);
  idle();
  EXPECT_EQ(title(PairCode), "Pair code settings (current: 654321)");
  EXPECT_EQ(title(SetPair), "Set pair code — saved");
}

TEST_F(TrayRun, AClickWhileADialogIsOpenIsLost) {
  // Holds the dialog open until the test fulfils the promise, so the dispatcher is stuck in the
  // prompt meanwhile. The future is shared because std::function needs a callable that can be
  // copied.
  std::promise<void> Close;
  std::shared_future<void> Closed = Close.get_future().share();
  PairAnswer = [Closed] {
    Closed.wait();
    return PromptResult<std::string>{};
  };
  start();
  click(SetPair);
  ASSERT_TRUE(eventually([&] { return saw("prompt pair 123456 " + Fingerprint); }));
  EXPECT_FALSE(Layer->click(at(CopyPair).Id));
  EXPECT_FALSE(Layer->click(at(Exit).Id));
  Close.set_value();
  idle();
  // Gives a click that was queued instead of dropped the time to show its effect before the checks
  // that nothing happened.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(saw("copy 123456"));
  EXPECT_EQ(Stops, 0);
}

TEST_F(TrayRun, PortChanges) {
  PortAnswer = [] { return PromptResult<std::int64_t>{.Err = Error{"invalid port"}}; };
  start();
  click(SetPort);
  idle();
  EXPECT_EQ(title(SetPort), "Qano Port Settings — failed");
  EXPECT_FALSE(saw("firewall 80"));
  EXPECT_TRUE(eventually([&] { return title(SetPort) == "Qano Port Settings"; }));

  PortAnswer = [] { return PromptResult<std::int64_t>{.Value = 9000}; };
  click(SetPort);
  idle();
  EXPECT_TRUE(saw("setPort 9000"));
  EXPECT_TRUE(saw("firewall 9000"));
  EXPECT_EQ(title(Status), "Vantiro · port 9000");
  EXPECT_TRUE(eventually([&] { return saw("info Qano Port Settings | Port updated. Use the same port in the phone app."); }));
  EXPECT_TRUE(eventually([&] { return title(SetPort) == "Qano Port Settings"; }));
}

TEST_F(TrayRun, OtherItems) {
  start();
  click(CopyPair);
  idle();
  EXPECT_TRUE(saw("copy 123456"));
  EXPECT_EQ(title(CopyPair), "Copy pair code — copied!");
  click(Autostart);
  idle();
  EXPECT_FALSE(at(Autostart).Checked);
  click(Autostart);
  idle();
  EXPECT_TRUE(at(Autostart).Checked);
  click(OpenConfig);
  click(Restart);
  click(Stabilize);
  click(Revert);
  idle();
  EXPECT_TRUE(eventually([&] { return saw("stabilize Stabilize LAN IP") && saw("revert LAN IP back to DHCP"); }));
  auto Es = events();
  // Six clicks since the copy leave eight lines: each of the two autostart clicks logs the change
  // and the seeded mark, the other four log one line each.
  std::vector<std::string> Tail(Es.end() - 8, Es.end());
  std::sort(Tail.end() - 2, Tail.end());  // the two flows run on threads of their own
  EXPECT_EQ(Tail, (std::vector<std::string>{"disable", "seeded", "enable", "seeded", "open /cfg", "restart sensors",
                                            "revert LAN IP back to DHCP", "stabilize Stabilize LAN IP"}));
}

// Switching off that fails: the item shows what is in force afterwards.
TEST_F(TrayRun, AFailedSwitchOffLeavesTheItemAsItIs) {
  struct Case {
    // What IsAutostartEnabled reports after the failed call. If true, the item stays checked, the
    // failure is logged and nothing is marked as seeded. If false, the entry is gone all the same,
    // so this counts as switched off: unchecked, marked, and no log line.
    bool StillOn;
    bool Checked;
    std::vector<std::string> Log;
  };
  for (const Case& C : {Case{true, true, {"autostart disable: access denied"}},
                        Case{false, false, {}}}) {  // the value was already gone
    SCOPED_TRACE(C.StillOn);
    std::optional<testutil::LogCapture> Log(std::in_place);
    TrayServices S = services();
    S.DisableAutostart = [this, StillOn = C.StillOn]() -> vantiro::Status {
      std::lock_guard<std::mutex> G(Mu);
      AutostartOn = StillOn;
      return fail("access denied");
    };
    AutostartOn = true;
    // Each round gets a new layer, as the previous one has been told to quit.
    Layer = std::make_shared<HeadlessTrayLayer>();
    start(S);
    click(Autostart);
    idle();
    EXPECT_EQ(at(Autostart).Checked, C.Checked);
    EXPECT_EQ(saw("seeded"), !C.Checked);
    Layer->quit();
    // Joined before the messages are read, so no line from the tray's thread can still be on its
    // way.
    Runner.join();
    const std::vector<std::string> Messages = Log->messages();
    Log.reset();
    std::vector<std::string> Failures;
    for (const std::string& L : Messages)
      if (L.rfind("autostart", 0) == 0) Failures.push_back(L);
    EXPECT_EQ(Failures, C.Log);
    std::lock_guard<std::mutex> G(Mu);
    // A seeded line left over from one round would count as a result of the next.
    Events.clear();
  }
}

// Each change that cannot be stored says so, and the menu keeps showing the
// setting in force.
TEST_F(TrayRun, AChangeThatCannotBeStoredSaysSoAndShowsWhatIsInForce) {
  SavesFail = true;
  std::optional<testutil::LogCapture> Log(std::in_place);
  PairAnswer = [] { return PromptResult<std::string>{.Value = "654321"}; };
  PortAnswer = [] { return PromptResult<std::int64_t>{.Value = 9000}; };
  start();
  click(SetPair);
  idle();
  EXPECT_EQ(title(SetPair), "Set pair code — failed");
  EXPECT_TRUE(saw("info Set pair code — failed | " + ReadOnly));
  EXPECT_EQ(title(PairCode), "Pair code settings (current: 123456)");

  click(SetPort);
  idle();
  EXPECT_EQ(title(SetPort), "Qano Port Settings — failed");
  EXPECT_EQ(title(Status), "Vantiro · port 8787");
  EXPECT_FALSE(saw("firewall 9000"));

  click(German);
  idle();
  EXPECT_TRUE(at(English).Checked);
  EXPECT_FALSE(at(German).Checked);
  EXPECT_EQ(title(Exit), "Exit (stop all running Qano processes)");

  // Switched off but unmarked, the next start would switch it on again: undone.
  ASSERT_TRUE(at(Autostart).Checked);
  click(Autostart);
  idle();
  EXPECT_TRUE(at(Autostart).Checked);
  EXPECT_TRUE(AutostartOn);
  // Switched on, the entry holds by itself.
  {
    std::lock_guard<std::mutex> G(Mu);
    AutostartOn = false;
  }
  Layer->uncheck(at(Autostart).Id);
  click(Autostart);
  idle();
  EXPECT_TRUE(at(Autostart).Checked);
  EXPECT_TRUE(AutostartOn);

  Layer->quit();
  Runner.join();
  std::vector<std::string> Failures;
  for (const std::string& L : Log->messages())
    if (L.find(ReadOnly) != std::string::npos) Failures.push_back(L);
  Log.reset();
  EXPECT_EQ(Failures, (std::vector<std::string>{"pair code save: " + ReadOnly, "port save: " + ReadOnly,
                                                "language save: " + ReadOnly, "autostart save: " + ReadOnly,
                                                "autostart save: " + ReadOnly}));
}

// Switching on can fail: the item then stays unchecked and nothing is marked.
TEST_F(TrayRun, AFailedEnableLeavesStartWithWindowsUnchecked) {
  AutostartOn = false;
  TrayServices S = services();
  S.EnableAutostart = [this]() -> vantiro::Status { event("enable"); return fail("run key: access denied"); };
  start(std::move(S));
  ASSERT_FALSE(at(Autostart).Checked);
  click(Autostart);
  ASSERT_TRUE(eventually([&] { return saw("enable"); }));
  idle();
  EXPECT_FALSE(at(Autostart).Checked);
  EXPECT_FALSE(saw("seeded"));
}

TEST_F(TrayRun, ExitStopsOnceAndReturns) {
  start();
  click(Exit);
  // The test does not call quit here, so this join returns only if Exit itself makes runTray end.
  Runner.join();
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(events().back(), "onStop");
}

// A sensor start-up still running when Exit is chosen may start a helper;
// onStop, which ends the helpers, waits for it (within the bound).
TEST_F(TrayRun, ExitWaitsForTheSensorStartUp) {
  struct Case {
    // The longest time that Exit waits for the sensor start-up. 60 s is far more than the test
    // holds the start-up back, so onStop must come after it; 100 ms runs out first, so onStop
    // comes while the start-up is still blocked.
    std::chrono::milliseconds Quiet;
    bool StopBeforeStartUpEnds;
  } Cases[] = {{60s, false}, {100ms, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Quiet.count());
    Layer = std::make_shared<HeadlessTrayLayer>();
    {
      std::lock_guard<std::mutex> G(Mu);
      Events.clear();
    }
    std::promise<void> Release;
    std::shared_future<void> Released = Release.get_future().share();
    TrayServices S = services();
    S.Timings.SensorsQuiet = C.Quiet;
    // Released is captured by copy, so the waiting start-up keeps the shared state alive by
    // itself, even when the tray has stopped waiting for it.
    S.BootstrapSensors = [this, Released] {
      event("bootstrap begins");
      Released.wait();
      event("bootstrap ends");
    };
    start(S);
    ASSERT_TRUE(eventually([&] { return saw("bootstrap begins"); }));
    click(Exit);
    if (C.StopBeforeStartUpEnds) {
      EXPECT_TRUE(eventually([&] { return saw("onStop"); }));
      Release.set_value();
      Runner.join();
      // The start-up still writes to the fixture after runTray has returned. It has to be finished
      // before the test ends and takes Events and Mu with it.
      EXPECT_TRUE(eventually([&] { return saw("bootstrap ends"); }));
    } else {
      // Long enough for a stop that did not wait to show up in Events before the check that it has
      // not.
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(saw("onStop"));
      Release.set_value();
      Runner.join();
      auto Es = events();
      ASSERT_GE(Es.size(), 2u);
      EXPECT_EQ(Es[Es.size() - 2], "bootstrap ends");
      EXPECT_EQ(Es.back(), "onStop");
    }
  }
}

}  // namespace
}  // namespace vantiro

/*
 * Runs the whole tray loop on a headless layer and checks what the user would see in the menu and
 * what the loop asks of the agent and the system. The fixture's hooks and services log requests as
 * lines of text in Events and give answers that a test can set. runTray works on a thread of its
 * own: a test starts it, clicks an item by its position once the dispatcher waits, waits again,
 * and then reads titles, check marks and events.
 */
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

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
  // Guards Events, Token, Lang, Port, AutostartOn and Temp while the tray runs. It is not
  // recursive and event locks it too, so a hook has to call event before it takes the lock itself.
  std::mutex Mu;
  std::vector<std::string> Events;
  std::string Token = "123456", Lang = "en";
  const std::string Fingerprint =
      "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB:29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2";
  std::int64_t Port = 8787;
  bool AutostartOn = true;
  std::atomic<int> Starts{0}, Stops{0};
  CPUTempReading Temp;
  std::shared_ptr<HeadlessTrayLayer> Layer = std::make_shared<HeadlessTrayLayer>();
  // What the user answers in the pair-code dialog, called from the fake prompt. The default has
  // neither value nor error, which is a cancel. No lock covers it, so a test changes it only while
  // no dialog can be asking for it.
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
          // Stands for a code that the agent refuses: the request is already logged, but Token
          // keeps its old value.
          if (C == "000000") return fail("refused");
          std::lock_guard<std::mutex> G(Mu);
          Token = C;
          return ok();
        },
        .getPort = [this] { std::lock_guard<std::mutex> G(Mu); return Port; },
        .setPort = [this](std::int64_t P) -> Status {
          event("setPort " + std::to_string(P));
          std::lock_guard<std::mutex> G(Mu);
          Port = P;
          return ok();
        },
        .getLang = [this] { std::lock_guard<std::mutex> G(Mu); return Lang; },
        .setLang = [this](const std::string& L) -> Status {
          event("setLang " + L);
          std::lock_guard<std::mutex> G(Mu);
          Lang = L;
          return ok();
        },
        .onStart = [this] { event("onStart"); ++Starts; },
        .onStop = [this] { event("onStop"); ++Stops; },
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
    S.MarkAutostartSeeded = [this] { event("seeded"); };
    S.ApplyFirewallPort = [this](std::int64_t P) { event("firewall " + std::to_string(P)); };
    S.RestartSensorsElevated = [this] { event("restart sensors"); };
    S.OpenFolder = [this](const std::string& F) { event("open " + F); };
    S.ConfigFolder = [] { return std::string("/cfg"); };
    S.CPUTemp = [this] { std::lock_guard<std::mutex> G(Mu); return Temp; };
    S.TransferSuffix = [] { return std::string(" · ↑ 40%"); };
    S.BootstrapSensors = [this] { event("bootstrap"); };
    S.SensorWindowWatchdog = [] {};
    S.StabilizeFlow = [this](trayText T) { event("stabilize " + T.StabilizeTitle); };
    S.RevertFlow = [this](trayText T) { event("revert " + T.RevertOK); };
    // The short refresh and title reset let a test see them happen; the hour keeps the watchdog
    // from firing during a run.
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

// Positions in the menu as items() lists them. Children follow their parent, and separators count,
// hence the gaps at 2 and 25; the unnamed 13 to 16 are languages. A new menu item shifts all
// positions after it. Below this point plain Status means the first entry, so tests write
// vantiro::Status for the type.
enum Entry : std::size_t {
  Status = 0, Cpu = 1, PairCode = 3, SetPair = 4, CopyPair = 5, CertLabel = 6, CertLine1 = 7, CertLine2 = 8,
  SetPort = 9, Settings = 10, Language = 11, English = 12, German = 17, Portuguese = 18, Autostart = 19,
  OpenConfig = 20, Restart = 21, PcIp = 22, Stabilize = 23, Revert = 24, Exit = 26,
};

TEST_F(TrayRun, BuildsTheMenuInOrderThenStarts) {
  start();
  std::vector<TrayItem> Items = Layer->items();
  ASSERT_EQ(Items.size(), 27u);
  const trayText T = trayStrings("en");
  struct Row {
    std::size_t At;
    std::string Title, Tooltip;
    std::size_t Parent;  // 99: top level
  } Rows[] = {
      {Status, "Vantiro · port 8787", "Status", 99},  {Cpu, "CPU Package: …", "CPU Package", 99},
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
    // The layer marks the top level with parent id 0. The table needs another mark, 99, because
    // there 0 is the position of the status line.
    EXPECT_EQ(Items[R.At].Parent, R.Parent == 99 ? 0 : Items[R.Parent].Id);
  }
  EXPECT_TRUE(Items[2].Separator && Items[25].Separator);
  EXPECT_TRUE(Items[Status].Disabled && Items[Cpu].Disabled);
  // The fingerprint is information: never clickable, and no line wider than
  // the rest of the submenu's items need.
  for (std::size_t I : {CertLabel, CertLine1, CertLine2}) EXPECT_TRUE(Items[I].Disabled) << I;
  // The fingerprint is split in the middle at a colon that neither line shows: 16 byte pairs each,
  // and joining them with a colon gives back all 32.
  EXPECT_EQ(Items[CertLine1].Title + ":" + Items[CertLine2].Title, Fingerprint);
  for (std::size_t I = English; I <= Portuguese; ++I) EXPECT_EQ(Items[I].Checked, I == English);
  EXPECT_TRUE(Items[Autostart].Checkable && Items[Autostart].Checked);
  // The text before the first refresh, so the transfer suffix that a refresh appends is not there
  // yet.
  EXPECT_EQ(Layer->tooltip(), "Vantiro · Package unavailable · :8787");
  EXPECT_GT(Layer->iconBytes(), 0u);
  auto Es = events();
  // The autostart default is settled before the agent starts. The sensor start-up runs beside the
  // dispatcher, so its line can come later and is waited for.
  ASSERT_GE(Es.size(), 2u);
  EXPECT_EQ(Es[0], "ensureAutostartDefault");
  EXPECT_EQ(Es[1], "onStart");
  EXPECT_TRUE(eventually([&] { return saw("bootstrap"); }));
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

TEST_F(TrayRun, LanguageClickRelabelsAndChecksOneItem) {
  start();
  // Kept from before the click: a language change gives the items new titles, but the tooltip
  // stays as it was built.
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
  EXPECT_EQ(title(German), "Deutsch");
  for (std::size_t I = English; I <= Portuguese; ++I) EXPECT_EQ(at(I).Checked, I == German);
  EXPECT_EQ(at(SetPort).Tooltip, OldTip);
  EXPECT_TRUE(eventually([&] { return title(Cpu) == De.CPUUnavailable; }));
}

// Three answers go through the same item. An error from the dialog is shown as it is; 000000
// passes the dialog but is refused by setToken, which gives a different message; 654321 is stored
// and appears in the submenu's title.
TEST_F(TrayRun, BadPairCodeShowsTheErrorThenRestoresTheTitle) {
  PairAnswer = [] { return PromptResult<std::string>{.Err = Error{"need exactly 6 digits"}}; };
  start();
  click(SetPair);
  idle();
  EXPECT_TRUE(saw("prompt pair 123456 " + Fingerprint));
  EXPECT_TRUE(saw("info Set pair code — failed | need exactly 6 digits"));
  EXPECT_EQ(title(SetPair), "Set pair code — failed");
  // The outcome stays in the title for TitleReset, 200 ms here, then the plain title returns.
  EXPECT_TRUE(eventually([&] { return title(SetPair) == "Set pair code (6 digits)"; }));
  EXPECT_FALSE(saw("setToken 12345"));

  PairAnswer = [] { return PromptResult<std::string>{.Value = "000000"}; };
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

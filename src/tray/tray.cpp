#include "tray/tray.hpp"

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/config.hpp"
#include "core/identity.hpp"
#include "core/log.hpp"
#include "core/shield.hpp"

namespace vantiro {
namespace {

// Ends the tray's timers; shared with every thread the tray starts.
struct StopSignal {
  // Guards Stopped and Busy; Cv is notified when either changes in a way a waiter looks for.
  std::mutex Mu;
  std::condition_variable Cv;
  bool Stopped = false;
  int Busy = 0;  // sensor work under way

  // Sleeps for D; false when the tray ended first.
  bool sleepFor(std::chrono::milliseconds D) {
    std::unique_lock<std::mutex> G(Mu);
    // wait_for returns the predicate's value, true when stopped, hence the negation. Since the
    // flag is checked before waiting, a call made after the stop returns at once.
    return !Cv.wait_for(G, D, [&] { return Stopped; });
  }
  bool stopped() {
    std::lock_guard<std::mutex> G(Mu);
    return Stopped;
  }
  void stop() {
    std::lock_guard<std::mutex> G(Mu);
    Stopped = true;
    Cv.notify_all();
  }

  // Runs Work unless the tray is ending; false when it did not run.
  template <class F>
  bool unlessStopped(F&& Work) {
    {
      // The test and the count happen under one lock. Work is therefore either counted before
      // stopAndDrain looks at Busy, or refused.
      std::lock_guard<std::mutex> G(Mu);
      if (Stopped) return false;
      ++Busy;
    }
    // The destructor lowers the count even if Work throws; otherwise stopAndDrain would wait its
    // whole bound for nothing.
    struct Leave {
      StopSignal& S;
      ~Leave() {
        std::lock_guard<std::mutex> G(S.Mu);
        --S.Busy;
        S.Cv.notify_all();
      }
    } L{*this};
    // Runs without the lock, so that long work does not block stop() or the other sleepers.
    Work();
    return true;
  }

  // Stops, then waits up to Bound for work begun before; false when some is
  // still running.
  bool stopAndDrain(std::chrono::milliseconds Bound) {
    std::unique_lock<std::mutex> G(Mu);
    Stopped = true;
    Cv.notify_all();
    // Returns as soon as Busy reaches zero. At the bound the count is looked at once more, and
    // that decides the result.
    return Cv.wait_for(G, Bound, [&] { return Busy == 0; });
  }
};

struct MenuItems {
  TrayItemId Status = 0, Cpu = 0, Dashboard = 0, PairCode = 0, SetPairCode = 0, CopyPairCode = 0, CertLabel = 0, SetPort = 0,
             Settings = 0, Language = 0, Autostart = 0, OpenConfig = 0, RestartSensors = 0, PcIp = 0, Stabilize = 0,
             Revert = 0, Exit = 0;
  std::array<TrayItemId, UILanguages.size()> Langs{};
};

enum class MenuKind {
  Item,
  Info,              // shown, never clickable
  Check,             // a checkable item of a submenu
  Separator,
  FingerprintLines,  // the certificate's fingerprint, two information lines
  Languages,         // one check item per UILanguages row, under its own name
};

// One row of the menu, for its build and its relabel on a language change.
struct MenuRow {
  MenuKind Kind;
  TrayItemId MenuItems::*Id = nullptr;      // where its id is kept
  TrayItemId MenuItems::*Parent = nullptr;  // the submenu it is in; none at the top level
  std::string trayText::*Title = nullptr;   // none: a line of the moment (titleOf)
  std::string trayText::*Tip = nullptr;
  const char* FixedTip = "";                // the tooltip, the same in every language
  std::function<bool()> TrayServices::*Checked = nullptr;  // a Check row's state
  bool Refreshed = false;                                  // the status refresh keeps its title
};

// The menu, in its order.
const MenuRow MenuRows[] = {
    {.Kind = MenuKind::Info, .Id = &MenuItems::Status, .FixedTip = "Status"},
    {.Kind = MenuKind::Info, .Id = &MenuItems::Cpu, .Title = &trayText::CPUWaiting, .FixedTip = "CPU Package",
     .Refreshed = true},
    {.Kind = MenuKind::Separator},
    {.Kind = MenuKind::Item, .Id = &MenuItems::Dashboard, .Title = &trayText::OpenDashboard,
     .Tip = &trayText::OpenDashboardTip},
    {.Kind = MenuKind::Item, .Id = &MenuItems::PairCode},
    {.Kind = MenuKind::Item, .Id = &MenuItems::SetPairCode, .Parent = &MenuItems::PairCode,
     .Title = &trayText::SetPairCode, .Tip = &trayText::SetPairCodeTip},
    {.Kind = MenuKind::Item, .Id = &MenuItems::CopyPairCode, .Parent = &MenuItems::PairCode,
     .Title = &trayText::CopyPairCode},
    // Information only: the label, then the fingerprint in two short lines.
    {.Kind = MenuKind::Info, .Id = &MenuItems::CertLabel, .Parent = &MenuItems::PairCode,
     .Title = &trayText::CertFingerprint, .Tip = &trayText::CertFingerprintTip},
    {.Kind = MenuKind::FingerprintLines, .Parent = &MenuItems::PairCode,
     .Tip = &trayText::CertFingerprintTip},
    {.Kind = MenuKind::Item, .Id = &MenuItems::SetPort, .Title = &trayText::SetPort,
     .Tip = &trayText::SetPortTip},
    {.Kind = MenuKind::Item, .Id = &MenuItems::Settings, .Title = &trayText::SettingsMenu},
    {.Kind = MenuKind::Item, .Id = &MenuItems::Language, .Parent = &MenuItems::Settings,
     .Title = &trayText::Language},
    {.Kind = MenuKind::Languages, .Parent = &MenuItems::Language},
    {.Kind = MenuKind::Check, .Id = &MenuItems::Autostart, .Parent = &MenuItems::Settings,
     .Title = &trayText::Autostart, .Tip = &trayText::AutostartTip,
     .Checked = &TrayServices::IsAutostartEnabled},
    {.Kind = MenuKind::Item, .Id = &MenuItems::OpenConfig, .Parent = &MenuItems::Settings,
     .Title = &trayText::OpenConfig, .Tip = &trayText::OpenConfigTip},
    {.Kind = MenuKind::Item, .Id = &MenuItems::RestartSensors, .Title = &trayText::RestartSensors,
     .Tip = &trayText::RestartSensorsTip},
    {.Kind = MenuKind::Item, .Id = &MenuItems::PcIp, .Title = &trayText::PcIpSettings},
    {.Kind = MenuKind::Item, .Id = &MenuItems::Stabilize, .Parent = &MenuItems::PcIp,
     .Title = &trayText::StabilizeIP, .Tip = &trayText::StabilizeIPTip},
    {.Kind = MenuKind::Item, .Id = &MenuItems::Revert, .Parent = &MenuItems::PcIp,
     .Title = &trayText::RevertDHCP, .Tip = &trayText::RevertDHCPTip},
    {.Kind = MenuKind::Separator},
    {.Kind = MenuKind::Item, .Id = &MenuItems::Exit, .Title = &trayText::Exit, .Tip = &trayText::ExitTip},
};

class Tray : public std::enable_shared_from_this<Tray> {
 public:
  Tray(std::shared_ptr<TrayLayer> Layer, trayHooks Hooks, TrayServices Services)
      : Layer_(std::move(Layer)), Hooks_(std::move(Hooks)), Svc_(std::move(Services)) {}

  void run() {
    auto Self = shared_from_this();
    std::once_flag Stopped;
    // Another start in the session, which ends at once, leaves the telling to this one.
    // Weak: the layer must not keep the tray that holds it alive.
    Layer_->onShowRequest([Weak = std::weak_ptr<Tray>(Self)] {
      if (auto T = Weak.lock(); T && !T->Stop_->stopped()) T->showNotice();
    });
    Layer_->run([Self] { Self->onReady(); },
                [Self, &Stopped] { std::call_once(Stopped, [&] { Self->stop(); }); });
    Stop_->stop();
    if (Watchdog_.joinable()) Watchdog_.join();
    if (Refresh_.joinable()) Refresh_.join();
    // The dispatcher ends at its next wait; one still inside an action (a
    // dialog at logoff) is left to the end of the process.
    if (Dispatcher_.joinable()) {
      if (DispatcherDone_.valid() && DispatcherDone_.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        Dispatcher_.join();
      else
        Dispatcher_.detach();
    }
  }

 private:
  void onReady() {
    Lang_ = Hooks_.getLang();
    T_ = trayStrings(Lang_);
    const std::int64_t Port = Hooks_.getPort();
    Layer_->setIcon(trayIconBytes());
    const std::optional<std::string> Down = Hooks_.getListenerError();
    Layer_->setTooltip(Down ? statusLine(T_, Port, Down) : formatTooltipUnavailable(T_, Port));
    build(Port);
    Svc_.EnsureAutostartDefault();
    setChecked(M_.Autostart, Svc_.IsAutostartEnabled());
    Hooks_.onStart();
    // The icon alone is easy to miss (Windows 11 hides new ones behind ^).
    showNotice();

    auto Self = shared_from_this();
    std::thread([Bootstrap = Svc_.BootstrapSensors, Stop = Stop_] {
      shieldedCall("tray", [&] {
        if (Bootstrap) Stop->unlessStopped(Bootstrap);
      });
    }).detach();
    Watchdog_ = std::thread([Self] { shieldedCall("tray", [&] { Self->watchdog(); }); });
    Refresh_ = std::thread([Self] { shieldedCall("tray", [&] { Self->refreshLoop(); }); });
    std::promise<void> Done;
    DispatcherDone_ = Done.get_future();
    Dispatcher_ = std::thread([Self, Done = std::move(Done)]() mutable {
      shieldedCall("tray", [&] { Self->dispatch(); });
      Done.set_value();
    });
  }

  // Sensor work started before the exit may start a helper process; onStop
  // ends the helpers, so it comes after that work (bounded: a start-up can
  // take seconds, and a logoff does not wait long).
  void stop() {
    // The timers are stopped here as well. When the bound passes, onStop runs anyway.
    if (!Stop_->stopAndDrain(Svc_.Timings.SensorsQuiet))
      logLine("tray: sensor start-up still running at exit");
    Hooks_.onStop();
  }

  void showNotice() {
    const trayText T = trayStrings(Hooks_.getLang());
    Layer_->notify(startNotice(T, Hooks_.getPort(), Hooks_.getListenerError()));
  }

  void build(std::int64_t Port) {
    TrayLayer& L = *Layer_;
    const std::optional<std::string> Down = Hooks_.getListenerError();
    ShownDown_ = Down.has_value();
    for (const MenuRow& R : MenuRows) {
      const TrayItemId Parent = R.Parent ? M_.*R.Parent : 0;
      const std::string Tip = R.Tip ? T_.*R.Tip : std::string(R.FixedTip);
      switch (R.Kind) {
        case MenuKind::Separator: L.addSeparator(); break;
        case MenuKind::FingerprintLines:
          for (const std::string& Line : fingerprintLines(Svc_.CertFingerprint))
            L.disable(L.addSubItem(Parent, Line, Tip));
          break;
        case MenuKind::Languages:
          for (std::size_t I = 0; I < UILanguages.size(); ++I)
            M_.Langs[I] =
                L.addCheckSubItem(Parent, std::string(UILanguages[I].Name), "", Lang_ == UILanguages[I].Code);
          break;
        case MenuKind::Check:
          M_.*R.Id = L.addCheckSubItem(Parent, titleOf(R, Port, Down), Tip, (Svc_.*R.Checked)());
          break;
        case MenuKind::Item:
        case MenuKind::Info: {
          const std::string Title = titleOf(R, Port, Down);
          M_.*R.Id = R.Parent ? L.addSubItem(Parent, Title, Tip) : L.addItem(Title, Tip);
          if (R.Kind == MenuKind::Info) L.disable(M_.*R.Id);
          break;
        }
      }
    }
  }

  // A row's title in the language in force; the status line and the pair
  // code's submenu say what holds now.
  std::string titleOf(const MenuRow& R, std::int64_t Port, const std::optional<std::string>& Down) {
    if (R.Title) return T_.*R.Title;
    if (R.Id == &MenuItems::Status) return statusLine(T_, Port, Down);
    return pairCodeLabel(T_, Hooks_.getToken());
  }

  void setChecked(TrayItemId Item, bool On) {
    if (On) Layer_->check(Item);
    else Layer_->uncheck(Item);
  }

  void watchdog() {
    // Sleeps first, so the first check comes one full interval after the start.
    while (Stop_->sleepFor(Svc_.Timings.Watchdog))
      if (Svc_.SensorWindowWatchdog) Stop_->unlessStopped(Svc_.SensorWindowWatchdog);
  }

  void refreshLoop() {
    while (Stop_->sleepFor(Svc_.Timings.Refresh)) refresh();
  }

  void refresh() {
    const trayText T = trayStrings(Hooks_.getLang());
    const std::int64_t Port = Hooks_.getPort();
    CPUTempReading R;
    if (Svc_.CPUTemp && !Stop_->unlessStopped([&] { R = Svc_.CPUTemp(); })) return;
    const std::string Suffix = Svc_.TransferSuffix ? Svc_.TransferSuffix() : "";
    const std::optional<std::string> Down = Hooks_.getListenerError();
    const bool Package = R.Source == "package";
    // Why the phone cannot connect matters more than the temperature.
    if (Down) Layer_->setTooltip(statusLine(T, Port, Down));
    else if (Package) Layer_->setTooltip(formatTooltipPackage(T, R.Temp, Port) + Suffix);
    else Layer_->setTooltip(formatTooltipUnavailable(T, Port) + Suffix);
    // Only when the listener comes or goes: the relabel and a port change
    // set the line themselves, and a refresh that read the language just
    // before a relabel must not put the old one back.
    if (ShownDown_ != Down.has_value()) {
      ShownDown_ = Down.has_value();
      Layer_->setTitle(M_.Status, statusLine(T, Port, Down));
    }
    // Last, so that whoever sees the new CPU line sees the rest of the refresh.
    Layer_->setTitle(M_.Cpu, Package ? formatCPUPackage(T, R.Temp) : R.NeedsElevation ? T.CPUNeedAdmin : T.CPUUnavailable);
  }

  void dispatch() {
    // An action that throws is logged; the menu goes on with the next click.
    while (std::optional<TrayItemId> Id = Layer_->waitForClick()) shieldedCall("tray", [&] { handle(*Id); });
  }

  // Sets Title now and Restore after the reset delay, on a thread of its own.
  void transient(TrayItemId Item, const std::string& Title, const std::string& Restore) {
    Layer_->setTitle(Item, Title);
    resetLater(Item, Restore);
  }

  void resetLater(TrayItemId Item, std::string Restore) {
    std::thread([Layer = Layer_, Stop = Stop_, Item, Restore = std::move(Restore), D = Svc_.Timings.TitleReset] {
      shieldedCall("tray", [&] {
        if (Stop->sleepFor(D)) Layer->setTitle(Item, Restore);
      });
    }).detach();
  }

  void handle(TrayItemId Id) {
    if (Id == M_.Dashboard) return openDashboard();
    if (Id == M_.SetPairCode) return setPairCode();
    if (Id == M_.CopyPairCode) return copyPairCode();
    if (Id == M_.SetPort) return setPort();
    for (std::size_t I = 0; I < M_.Langs.size(); ++I)
      if (Id == M_.Langs[I]) {
        // The relabel shows the language in force: the earlier one when the save failed.
        if (Status S = Hooks_.setLang(std::string(UILanguages[I].Code)); !S)
          logLine("language save: " + S.error().Message);
        return relabel();
      }
    if (Id == M_.Autostart) return toggleAutostart();
    if (Id == M_.OpenConfig) return Svc_.OpenFolder(Svc_.ConfigFolder());
    if (Id == M_.RestartSensors) return Svc_.RestartSensorsElevated();
    if (Id == M_.Stabilize) return startFlow(Svc_.StabilizeFlow);
    if (Id == M_.Revert) return startFlow(Svc_.RevertFlow);
    if (Id == M_.Exit) return Layer_->quit();
  }

  void openDashboard() {
    if (Status S = Svc_.OpenUrl(dashboardUrl(Hooks_.getPort())); !S) logLine("open dashboard: " + S.error().Message);
  }

  void setPairCode() {
    const trayText T = trayStrings(Hooks_.getLang());
    PromptResult<std::string> R = Svc_.PromptPairCode(Hooks_.getToken(), Svc_.CertFingerprint, T);
    if (R.Err) {
      logLine("pair code prompt: " + R.Err->Message);
      Layer_->setTitle(M_.SetPairCode, T.SetPairCodeFailed);
      Svc_.ShowInfoBox(T.SetPairCodeFailed, R.Err->Message);
      return resetLater(M_.SetPairCode, T.SetPairCode);
    }
    if (!R.Value) return;
    if (Status S = Hooks_.setToken(*R.Value); !S) {
      logLine("pair code save: " + S.error().Message);
      // A valid code that was not stored (config.json not writable, say)
      // is a failure to say as such, not a code to choose again.
      if (isValidPairCode(*R.Value)) {
        Layer_->setTitle(M_.SetPairCode, T.SetPairCodeFailed);
        Svc_.ShowInfoBox(T.SetPairCodeFailed, S.error().Message);
        return resetLater(M_.SetPairCode, T.SetPairCode);
      }
      Layer_->setTitle(M_.SetPairCode, T.SetPairCodeInvalid);
      Svc_.ShowInfoBox(T.SetPairCodeInvalid, T.SetPairCodeTip);
      return resetLater(M_.SetPairCode, T.SetPairCode);
    }
    Layer_->setTitle(M_.PairCode, pairCodeLabel(T, Hooks_.getToken()));
    transient(M_.SetPairCode, T.SetPairCodeSaved, T.SetPairCode);
  }

  void copyPairCode() {
    const trayText T = trayStrings(Hooks_.getLang());
    if (Status S = Svc_.CopyText(Hooks_.getToken()); !S) {
      logLine("copy pair code: " + S.error().Message);
      return transient(M_.CopyPairCode, T.CopyPairCodeFailed, T.CopyPairCode);
    }
    transient(M_.CopyPairCode, T.CopyPairCodeCopied, T.CopyPairCode);
  }

  void setPort() {
    const trayText T = trayStrings(Hooks_.getLang());
    PromptResult<std::int64_t> R = Svc_.PromptListenPort(Hooks_.getPort(), T);
    if (R.Err) {
      logLine("port prompt: " + R.Err->Message);
      return transient(M_.SetPort, T.SetPortFailed, T.SetPort);
    }
    if (!R.Value) return;
    if (Status S = Hooks_.setPort(*R.Value); !S) {
      logLine("port save: " + S.error().Message);
      return transient(M_.SetPort, T.SetPortFailed, T.SetPort);
    }
    Svc_.ApplyFirewallPort(*R.Value);
    Layer_->setTitle(M_.Status, formatStatus(T, *R.Value));
    Layer_->setTitle(M_.SetPort, T.SetPortSaved);
    std::thread([Self = shared_from_this(), T] {
      shieldedCall("tray", [&] {
        Self->Svc_.ShowInfoBox(T.PortPromptTitle, T.SetPortRestartHint);
        if (!Self->Stop_->stopped())
          Self->resetLater(Self->M_.SetPort, trayStrings(Self->Hooks_.getLang()).SetPort);
      });
    }).detach();
  }

  void relabel() {
    Lang_ = normalizeUILang(Hooks_.getLang());
    T_ = trayStrings(Lang_);
    TrayLayer& L = *Layer_;
    const std::int64_t Port = Hooks_.getPort();
    const std::optional<std::string> Down = Hooks_.getListenerError();
    for (const MenuRow& R : MenuRows) {
      if (R.Kind == MenuKind::Languages)
        for (std::size_t I = 0; I < M_.Langs.size(); ++I)
          L.setTitle(M_.Langs[I], std::string(UILanguages[I].Name));
      if (R.Id && !R.Refreshed) L.setTitle(M_.*R.Id, titleOf(R, Port, Down));
    }
    for (TrayItemId Item : M_.Langs) L.uncheck(Item);
    for (std::size_t I = 0; I < M_.Langs.size(); ++I)
      if (Lang_ == UILanguages[I].Code) L.check(M_.Langs[I]);
    for (const MenuRow& R : MenuRows)
      if (R.Checked) setChecked(M_.*R.Id, (Svc_.*R.Checked)());
  }

  void toggleAutostart() {
    if (Layer_->checked(M_.Autostart)) {
      // A value that is already gone fails too; only one still in force keeps
      // the item checked.
      if (Status S = Svc_.DisableAutostart(); !S && Svc_.IsAutostartEnabled()) {
        logLine("autostart disable: " + S.error().Message);
        return;
      }
      // Unmarked, the next start would switch it on again by default: the
      // switch-off does not hold, so it is undone and the item stays checked.
      if (Status S = Svc_.MarkAutostartSeeded(); !S) {
        logLine("autostart save: " + S.error().Message);
        if (Status E = Svc_.EnableAutostart(); !E) logLine("autostart enable: " + E.error().Message);
        setChecked(M_.Autostart, Svc_.IsAutostartEnabled());
        return;
      }
      Layer_->uncheck(M_.Autostart);
      return;
    }
    if (!Svc_.EnableAutostart()) return;
    // Switched on, the entry itself holds: an unstored mark is only logged.
    if (Status S = Svc_.MarkAutostartSeeded(); !S) logLine("autostart save: " + S.error().Message);
    Layer_->check(M_.Autostart);
  }

  void startFlow(const std::function<void(trayText)>& Flow) {
    if (!Flow) return;
    std::thread([Flow, T = T_] { shieldedCall("tray", [&] { Flow(T); }); }).detach();
  }

  std::shared_ptr<TrayLayer> Layer_;
  trayHooks Hooks_;
  TrayServices Svc_;
  std::shared_ptr<StopSignal> Stop_ = std::make_shared<StopSignal>();
  MenuItems M_;
  // Touched by the ready thread, then only by the dispatcher.
  std::string Lang_;
  trayText T_;
  bool ShownDown_ = false;  // what the status line shows; the menu build, then the refresh
  std::thread Watchdog_, Refresh_, Dispatcher_;
  std::future<void> DispatcherDone_;
};

}  // namespace

std::string pairCodeLabel(const trayText& T, const std::string& Code) {
  // A code that is empty or malformed shows as a dash.
  return formatPairCodeSettings(T, isValidPairCode(Code) ? Code : "—");
}

std::string statusLine(const trayText& T, std::int64_t Port, const std::optional<std::string>& ListenerError) {
  return ListenerError ? formatStatusDown(T, Port) : formatStatus(T, Port);
}

std::string dashboardUrl(std::int64_t Port) { return "https://127.0.0.1:" + std::to_string(Port) + "/"; }

TrayNotice startNotice(const trayText& T, std::int64_t Port, const std::optional<std::string>& ListenerError) {
  return {std::string(ProductName), ListenerError ? formatStatusDown(T, Port) : T.RunningNotice};
}

void runTray(std::shared_ptr<TrayLayer> Layer, trayHooks Hooks, TrayServices Services) {
  // make_shared is required: shared_from_this in run() throws for an object without a shared
  // owner.
  auto T = std::make_shared<Tray>(std::move(Layer), std::move(Hooks), std::move(Services));
  T->run();
}

}  // namespace vantiro

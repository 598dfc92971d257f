// The tray: the icon's menu, its status refresh and the actions behind its
// items, as logic over a TrayLayer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "metrics/cputemp.hpp"
#include "tray/prompt.hpp"
#include "tray/tray_layer.hpp"
#include "tray/tray_text.hpp"

namespace vantiro {

// How the tray reads and changes the running agent. Every hook may be called
// from any of the tray's threads.
struct trayHooks {
  std::function<std::string()> getToken;
  std::function<Status(const std::string&)> setToken;  // an error: nothing changed
  std::function<std::int64_t()> getPort;
  std::function<Status(std::int64_t)> setPort;  // success: stored, listener restart begun
  std::function<std::string()> getLang;
  std::function<Status(const std::string&)> setLang;
  std::function<void()> onStart;  // once, when the menu exists
  std::function<void()> onStop;   // once, when the tray ends
  // Why nothing listens on the port (the latest failed attempt's error), or
  // nullopt while the listener serves. Cheap; read at every status refresh.
  std::function<std::optional<std::string>()> getListenerError = [] { return std::optional<std::string>(); };
};

struct TrayTimings {
  std::chrono::milliseconds Refresh{3000};     // CPU item and tooltip
  std::chrono::milliseconds Watchdog{20000};   // keeps the hardware monitor's window closed
  std::chrono::milliseconds TitleReset{2000};  // how long a transient title stays
  // At exit, the longest wait for sensor work begun before (the start-up).
  std::chrono::milliseconds SensorsQuiet{3000};
};

// Everything outside the agent that the menu's actions reach. The agent's
// runs fill it with the real ones (app's agentWorld); tests with fakes.
struct TrayServices {
  std::function<PromptResult<std::string>(const std::string& Current, const std::string& Fingerprint,
                                          const trayText&)>
      PromptPairCode;
  std::function<PromptResult<std::int64_t>(std::int64_t Current, const trayText&)> PromptListenPort;
  std::function<void(const std::string& Title, const std::string& Body)> ShowInfoBox;
  std::function<Status(const std::string&)> CopyText;
  std::function<void()> EnsureAutostartDefault;
  std::function<bool()> IsAutostartEnabled;
  std::function<Status()> EnableAutostart;
  std::function<Status()> DisableAutostart;
  std::function<Status()> MarkAutostartSeeded;  // an error: the mark is not stored
  std::function<void(std::int64_t Port)> ApplyFirewallPort;
  std::function<void()> RestartSensorsElevated;
  std::function<void(const std::string& Folder)> OpenFolder;  // not waited for
  std::function<Status(const std::string& Url)> OpenUrl;      // the default browser; not waited for
  std::function<std::string()> ConfigFolder;
  std::function<CPUTempReading()> CPUTemp;
  std::function<std::string()> TransferSuffix;  // "" or the running transfer; filled by the agent
  std::function<void()> BootstrapSensors;       // once, at start
  std::function<void()> SensorWindowWatchdog;   // every Watchdog period
  std::function<void(trayText)> StabilizeFlow;  // each on a thread of its own
  std::function<void(trayText)> RevertFlow;
  TrayTimings Timings;
  // The served certificate's fingerprint (certificateFingerprint), shown in
  // the pair-code submenu and dialog so it can be compared before pairing.
  std::string CertFingerprint;
};

// Builds the menu, calls onStart, serves clicks until Exit (or the layer
// ends otherwise), calls onStop once and returns. No sensor work (start-up,
// watchdog, refresh) begins once the exit has begun, and onStop follows the
// work already under way (up to Timings.SensorsQuiet).
void runTray(std::shared_ptr<TrayLayer> Layer, trayHooks Hooks, TrayServices Services);

// The title of the pair-code submenu for a code: "—" unless it is valid.
std::string pairCodeLabel(const trayText& T, const std::string& Code);

// The menu's first line, also the icon's tooltip while nothing listens:
// StatusFmt with the port while the listener serves, else StatusDownFmt.
std::string statusLine(const trayText& T, std::int64_t Port, const std::optional<std::string>& ListenerError);

// The dashboard on this PC, which the menu's Open dashboard opens.
std::string dashboardUrl(std::int64_t Port);

// The notification at start and at each later start in the session:
// RunningNotice, or the status line while nothing listens.
TrayNotice startNotice(const trayText& T, std::int64_t Port, const std::optional<std::string>& ListenerError);

}  // namespace vantiro

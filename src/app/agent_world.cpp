#include "app/agent_world.hpp"

#include "api/files_api.hpp"
#include "api/lan_api.hpp"
#include "api/process_api.hpp"
#include "app/version.hpp"
#include "core/child_process.hpp"
#include "core/config.hpp"
#include "host/desk_files.hpp"
#include "host/desktop.hpp"
#include "host/power_commands.hpp"
#include "metrics/cputemp.hpp"
#include "metrics/metrics.hpp"
#include "platform/files.hpp"
#include "tray/autostart.hpp"
#include "tray/browser.hpp"
#include "tray/clipboard.hpp"
#include "tray/firewall.hpp"
#include "tray/lan_flows.hpp"
#include "tray/open_folder.hpp"
#include "tray/prompt.hpp"
#include "tray/sensor_restart.hpp"

namespace vantiro {

namespace {

ServerDeps agentServerDeps() {
  ServerDeps D;
  D.PowerCmds =
      runnerPowerCommands(systemPowerCommandLines(), {[](ChildCmd C) { return startDetached(std::move(C)); },
                                                      [](ChildCmd C) { return runWait(std::move(C)); }});
  D.Processes = sharedOsProcessSource();
  D.LanInfo = defaultLanInfoSource();
  D.Metrics = defaultMetricsSources();
  D.Version = std::string(productVersion());
  D.Files.DesktopDir = [] { return host::desktopDir(); };
  D.Files.NameStorable = [](std::string_view N) { return host::fileNameStorable(N); };
  D.Files.JournalPath = platform::absJoin(configFolder(), PartialJournalName);
  return D;
}

TrayServices agentTrayServices() {
  TrayServices S;
  S.PromptPairCode = promptPairCode;
  S.PromptListenPort = promptListenPort;
  S.ShowInfoBox = showInfoBox;
  S.CopyText = copyTextToClipboard;
  S.EnsureAutostartDefault = ensureAutostartDefault;
  S.IsAutostartEnabled = isAutostartEnabled;
  S.EnableAutostart = enableAutostart;
  S.DisableAutostart = disableAutostart;
  S.MarkAutostartSeeded = markAutostartSeeded;
  S.ApplyFirewallPort = applyFirewallPort;
  S.RestartSensorsElevated = [] {
    SensorControls C;
    C.KillProcessImage = killProcessImage;
    C.SuppressLHMGui = [] { cpuTempSources().suppressLHMGui(); };
    C.SensorsExePath = []() -> std::optional<std::string> {
      std::string P = cpuTempSources().sensorsExePath();
      if (P.empty()) return std::nullopt;
      return P;
    };
    C.StartDetached = [](ChildCmd Cmd) { return startDetached(std::move(Cmd)); };
    restartSensorsElevated(C);
  };
  S.StabilizeFlow = [](trayText T) { stabilizeLANIPFlow(T, *scriptDialogHost()); };
  S.RevertFlow = [](trayText T) { revertLANDHCPFlow(T, *scriptDialogHost()); };
  S.OpenFolder = openFolder;
  S.OpenUrl = openInBrowser;
  S.ConfigFolder = configFolder;
  S.CPUTemp = [] { return cpuTempSources().cpuTempSnapshotFull(); };
  S.BootstrapSensors = [] { cpuTempSources().bootstrapCPUSensors(); };
  // The monitor's own window is kept from running out of the payload folder.
  S.SensorWindowWatchdog = [] {
    cpuTempSources().suppressLHMGui();
    killProcessImage(CPUSensorConfig().GuiImage);
  };
  return S;
}

}  // namespace

AgentWorld agentWorld() {
  return {agentServerDeps(), agentTrayServices(), [] { cpuTempSources().stopAllHelpers(); }};
}

}  // namespace vantiro

// The tray's real outside world.
#include "core/config.hpp"
#include "metrics/cputemp.hpp"
#include "tray/autostart.hpp"
#include "tray/clipboard.hpp"
#include "tray/firewall.hpp"
#include "tray/lan_flows.hpp"
#include "tray/open_folder.hpp"
#include "tray/prompt.hpp"
#include "tray/sensor_restart.hpp"
#include "tray/tray.hpp"

namespace vantiro {

// TransferSuffix and CertFingerprint stay empty here and Timings keeps its defaults. The caller
// must set TransferSuffix before it is called, as an empty std::function throws.
TrayServices defaultTrayServices() {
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
    C.SuppressLHMGui = [] { suppressLHMGui(); };
    // sensorsExePath reports "no path" as an empty string, while SensorControls expects nullopt,
    // so the one is turned into the other.
    C.SensorsExePath = []() -> std::optional<std::string> {
      std::string P = sensorsExePath();
      if (P.empty()) return std::nullopt;
      return P;
    };
    restartSensorsElevated(C);
  };
  // The dialog host is fetched when the flow runs, not when this table is built, and is
  // dereferenced unchecked, so it must not be null. T is a copy, so the flow's thread does not
  // depend on the menu's texts.
  S.StabilizeFlow = [](trayText T) { stabilizeLANIPFlow(T, *scriptDialogHost()); };
  S.RevertFlow = [](trayText T) { revertLANDHCPFlow(T, *scriptDialogHost()); };
  S.OpenFolder = openFolder;
  S.ConfigFolder = configFolder;
  S.CPUTemp = cpuTempSnapshotFull;
  S.BootstrapSensors = [] { bootstrapCPUSensors(); };
  // The monitor's own window is kept from running out of the payload folder.
  S.SensorWindowWatchdog = [] {
    suppressLHMGui();
    killProcessImage(CPUSensorConfig().GuiImage);
  };
  return S;
}

}  // namespace vantiro

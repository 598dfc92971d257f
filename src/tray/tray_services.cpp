// The tray's real outside world.
#include "core/config.hpp"
#include "tray/autostart.hpp"
#include "tray/clipboard.hpp"
#include "tray/firewall.hpp"
#include "tray/open_folder.hpp"
#include "tray/sensor_restart.hpp"
#include "tray/tray.hpp"

namespace vantiro {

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
  S.RestartSensorsElevated = [] { restartSensorsElevated(SensorControls{}); };
  S.OpenFolder = openFolder;
  S.ConfigFolder = configFolder;
  S.CpuTemp = cpuTempSnapshotFull;
  S.TransferSuffix = [] { return std::string(); };
  S.BootstrapSensors = [] {};
  S.SensorWindowWatchdog = [] {};
  return S;
}

}  // namespace vantiro

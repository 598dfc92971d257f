/*
 * Restarts the sensor helper through a single elevated PowerShell command, so one consent covers
 * the stop, the logon task and the new start. restartSensorsElevated ends the running processes
 * through the caller's callbacks, looks up the executable and starts the text built by
 * sensorRestartScript.
 */
#include "tray/sensor_restart.hpp"

#include "core/log.hpp"
#include "platform/files.hpp"
#include "tray/tray_text.hpp"

namespace vantiro {
namespace {

// The helper's folder; the path is a Windows one whichever side builds the script.
std::string helperFolder(const std::string& Path) {
  // Cuts at either slash, so "C:\lhm\a.exe" gives "C:\lhm" on Linux too.
  std::size_t Cut = Path.find_last_of("\\/");
  return Cut == std::string::npos ? platform::dirName(Path) : Path.substr(0, Cut);
}

}  // namespace

std::string sensorRestartScript(const std::string& HelperPath) {
  // The path stands inside single-quoted PowerShell strings, where an apostrophe would end the
  // string.
  const std::string Path = escapePS(HelperPath);
  // The five values fill the %s marks from left to right, so their order must follow the text.
  return fillPlaceholders(
      "$ErrorActionPreference='SilentlyContinue'; Stop-Process -Name LibreHardwareMonitor -Force; "
      "schtasks /Delete /TN '%s' /F; schtasks /Create /TN '%s' /TR '\"%s\"' /SC ONLOGON /RL HIGHEST /F; "
      "Start-Process -FilePath '%s' -WorkingDirectory '%s' -WindowStyle Hidden",
      {SensorsTaskName, SensorsTaskName, Path, Path, escapePS(helperFolder(HelperPath))});
}

void restartSensorsElevated(const SensorControls& Controls) {
  // Windows names on every platform: the restart is the Windows elevation flow.
  for (const std::string& Image : helperImages(".exe"))
    if (Controls.KillProcessImage) Controls.KillProcessImage(Image);
  if (Controls.SuppressLHMGui) Controls.SuppressLHMGui();
  std::optional<std::string> Exe = Controls.SensorsExePath ? Controls.SensorsExePath() : std::nullopt;
  if (!Exe) {
    logLine("cpu sensors: exe not found under lhm/");
    return;
  }
  ChildCmd Cmd = elevatedPowerShellCmd(sensorRestartScript(*Exe));
  // Success means only that the process was started, so the log line below says "requested".
  if (Status S =
          Controls.StartDetached ? Controls.StartDetached(std::move(Cmd)) : startDetached(std::move(Cmd));
      !S) {
    logLine("cpu sensors: elevated start: " + S.error().Message);
    return;
  }
  logLine("cpu sensors: requested single elevated start + silent logon task");
}

}  // namespace vantiro

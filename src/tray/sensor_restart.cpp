#include "tray/sensor_restart.hpp"

#include "base/strings.hpp"
#include "core/log.hpp"
#include "core/program_folder.hpp"
#include "platform/files.hpp"
#include "tray/tray_text.hpp"

namespace vantiro {
namespace {

// The paths are Windows ones whichever side builds the script.
std::string helperFolder(const std::string& Path) {
  return pathFolder(Path).empty() ? platform::dirName(Path) : std::string(pathFolder(Path));
}

// Folder\Name with the separator Folder already uses.
std::string joinLike(const std::string& Folder, const std::string& Name) {
  const char Sep = Folder.find('\\') != std::string::npos ? '\\' : '/';
  return Folder.empty() || Folder.back() == Sep ? Folder + Name : Folder + Sep + Name;
}

std::string withoutExe(const std::string& Name) {
  return endsWith(Name, ".exe") ? Name.substr(0, Name.size() - 4) : Name;
}

}  // namespace

std::string sensorRestartScript(const std::string& HelperPath, const std::string& ProtectedFolder) {
  const std::string Name(pathLeaf(HelperPath));
  const std::string Target = joinLike(ProtectedFolder, "lhm");
  // The running helper holds its file open: it is ended before the copy. The
  // task's settings let it start on battery, where laptops need it most, and
  // run for as long as the session lasts.
  return fillPlaceholders(
      "$ErrorActionPreference='SilentlyContinue'; Stop-Process -Name LibreHardwareMonitor -Force; "
      "Stop-Process -Name '%s' -Force; $d='%s'; $h='%s'; "
      "New-Item -ItemType Directory -Force -Path $d | Out-Null; "
      "Get-ChildItem -LiteralPath '%s' | Copy-Item -Destination $d -Recurse -Force; "
      "Unregister-ScheduledTask -TaskName '%s' -Confirm:$false; "
      "if (Test-Path -LiteralPath $h) { "
      "Register-ScheduledTask -TaskName '%s' -Action (New-ScheduledTaskAction -Execute ('\"' + $h + '\"') "
      "-WorkingDirectory $d) -Trigger (New-ScheduledTaskTrigger -AtLogOn) -RunLevel Highest "
      "-Settings (New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
      "-ExecutionTimeLimit ([TimeSpan]::Zero)) -Force | Out-Null; "
      "Start-Process -FilePath $h -WorkingDirectory $d -WindowStyle Hidden }",
      {escapePS(withoutExe(Name)), escapePS(Target), escapePS(joinLike(Target, Name)),
       escapePS(helperFolder(HelperPath)), SensorsTaskName, SensorsTaskName});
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
  Result<std::string> Folder = Controls.ProtectedFolder ? Controls.ProtectedFolder() : protectedProgramFolder();
  if (!Folder) {
    logLine("cpu sensors: elevated start: " + Folder.error().Message);
    return;
  }
  ChildCmd Cmd = elevatedPowerShellCmd(sensorRestartScript(*Exe, *Folder));
  if (Status S =
          Controls.StartDetached ? Controls.StartDetached(std::move(Cmd)) : startDetached(std::move(Cmd));
      !S) {
    logLine("cpu sensors: elevated start: " + S.error().Message);
    return;
  }
  logLine("cpu sensors: requested single elevated start + silent logon task");
}

}  // namespace vantiro

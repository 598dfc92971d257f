// Restarting the CPU sensor helper with administrator rights, together with
// a logon task that starts it elevated from then on without asking.
//
// The elevated side runs the helper only from the protected program folder
// (core/program_folder.hpp): the script copies the payload there first, so
// nothing the user can write is ever started with the task's rights.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/child_process.hpp"
#include "metrics/cputemp.hpp"

namespace vantiro {

// What the restart needs of the sensor side.
struct SensorControls {
  std::function<void(const std::string& Image)> KillProcessImage;  // waits for the kill
  std::function<void()> SuppressLHMGui;
  std::function<std::optional<std::string>()> SensorsExePath;  // the helper under lhm/, if any
  std::function<Status(ChildCmd)> StartDetached;               // default: startDetached
  std::function<Result<std::string>()> ProtectedFolder;        // default: protectedProgramFolder
};

// The elevated script: copies the payload folder of the helper at HelperPath
// into ProtectedFolder's "lhm", then registers the logon task for that copy
// and starts it. Every path goes in as one PowerShell literal (quotes doubled).
std::string sensorRestartScript(const std::string& HelperPath, const std::string& ProtectedFolder);

// Ends the helpers and the monitor's window, then starts the elevated script
// without waiting for the consent prompt; logs what it asked for.
void restartSensorsElevated(const SensorControls& Controls);

}  // namespace vantiro

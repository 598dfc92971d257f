// Restarting the CPU sensor helper with administrator rights, together with
// a logon task that starts it elevated from then on without asking.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/child_process.hpp"
#include "metrics/cputemp.hpp"

namespace vantiro {

// What the restart needs of the sensor side.
struct SensorControls {
  std::function<void(const std::string& Image)> KillProcessImage;  // waits for the kill
  std::function<void()> SuppressLHMGui;
  std::function<std::optional<std::string>()> SensorsExePath;  // the helper under lhm/, if any
  std::function<Status(ChildCmd)> StartDetached;               // default: startDetached
};

// The elevated script for the helper at HelperPath (quotes in it doubled).
std::string sensorRestartScript(const std::string& HelperPath);

// Ends the helpers and the monitor's window, then starts the elevated script
// without waiting for the consent prompt; logs what it asked for.
void restartSensorsElevated(const SensorControls& Controls);

}  // namespace vantiro

/*
 * Supplies the Windows defaults for the sensor configuration, with ".exe" names and the schtasks
 * tool, and ends processes by image name through a hidden taskkill run.
 */
#include "metrics/cputemp.hpp"
#include "core/child_process.hpp"

namespace vantiro {

std::vector<std::string> CPUSensorConfig::defaultHelperExeNames() { return helperExeNames(".exe"); }

std::vector<std::string> CPUSensorConfig::defaultHelperImages() { return helperImages(".exe"); }

std::string CPUSensorConfig::defaultTaskTool() { return "schtasks"; }

std::string CPUSensorConfig::defaultStartFailCauses() { return "Secure Boot / AV / elevation?"; }

std::string CPUSensorConfig::defaultUnavailableCauses() { return "Secure Boot / unsigned .sys / missing admin"; }

// A failed run is dropped, so callers cannot tell whether anything was ended.
void killProcessImage(const std::string& Image) {
  dropResult(runWait(hiddenCmd("taskkill", {"/IM", Image, "/F"})), "often nothing of that image runs");
}

}  // namespace vantiro

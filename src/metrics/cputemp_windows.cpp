#include "core/child_process.hpp"
#include "metrics/cputemp.hpp"

namespace vantiro {

std::vector<std::string> CpuSensorConfig::defaultHelperExeNames() {
  return {"qano-sensorsw.exe", "quendle-sensorsw.exe"};
}

std::vector<std::string> CpuSensorConfig::defaultHelperImages() {
  return {"qano-sensorsw.exe", "quendle-sensorsw.exe", "quendle-sensors.exe", "LibreHardwareMonitor.exe"};
}

std::string CpuSensorConfig::defaultTaskTool() { return "schtasks"; }

void killProcessImage(const std::string& Image) { (void)runWait(hiddenCmd("taskkill", {"/IM", Image, "/F"})); }

}  // namespace vantiro

/*
 * Gives the caller an HwmonComputer that reads the sysfs tree at Opt.SysfsRoot.
 */
#include "sensors/hardware_monitor.hpp"
#include "sensors/hwmon.hpp"

namespace vantiro::sensors {

std::unique_ptr<Computer> makeComputer(const MonitorGroups& Groups, const BackendOptions& Opt) {
  return std::make_unique<HwmonComputer>(Groups, Opt.SysfsRoot);
}

}  // namespace vantiro::sensors

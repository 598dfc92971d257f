// User-mode code cannot read the processor's thermal registers (that needs a
// kernel driver this build does not carry), but the firmware's ACPI thermal
// zones need none: on most laptops one of them follows the processor.
#include "sensors/hardware_monitor.hpp"
#include "sensors/thermal_zones.hpp"

namespace vantiro::sensors {

std::unique_ptr<Computer> makeComputer(const MonitorGroups& Groups, const BackendOptions&) {
  return std::make_unique<ThermalZoneComputer>(Groups, makeSystemThermalZoneSource());
}

}  // namespace vantiro::sensors

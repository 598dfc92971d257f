// qano-sensorsw: serves the CPU package temperature on 127.0.0.1:8788.
#include "sensors/hardware_monitor.hpp"
#include "sensors/helper_program.hpp"

int main() {
  using namespace vantiro::sensors;
  auto C = makeComputer(MonitorGroups{.Cpu = true, .Motherboard = false, .Gpu = false});
  return runSensorHelper(*C, HelperOptions{});
}

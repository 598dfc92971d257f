// qano-sensorsw: serves the CPU package temperature on 127.0.0.1:8788.
// Usage: qano-sensorsw [--port N] [--sysfs DIR]; the two options exist for
// tests only (the agent passes no arguments).
#include <string>
#include <vector>

#include "sensors/hardware_monitor.hpp"
#include "sensors/helper_program.hpp"

int main(int argc, char** argv) {
  using namespace vantiro::sensors;
  HelperCommandLine Line =
      parseHelperCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  BackendOptions Backend;
  if (Line.SysfsRoot) Backend.SysfsRoot = *Line.SysfsRoot;
  HelperOptions Opt;
  if (Line.Port) Opt.Port = *Line.Port;
  auto C = makeComputer(MonitorGroups{.Cpu = true}, Backend);
  return runSensorHelper(*C, Opt);
}

// CPU temperatures from the Linux hwmon class in sysfs
// (<root>/class/hwmon/hwmon*/{name,temp*_label,temp*_input}).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/hardware_monitor.hpp"

namespace vantiro::sensors {

// Drivers whose temperatures are the processor's own (coretemp, k10temp,
// zenpower …); Name is the content of a device's "name" file.
bool isCPUHwmonDriver(std::string_view Name);

// A temp*_input value (millidegrees Celsius, white space allowed around it)
// in degrees; nullopt when it is not a whole number.
std::optional<float> parseMillidegrees(std::string_view Text);

// A temp*_label: its first line without surrounding white space; nullopt when
// that is empty.
std::optional<std::string> parseHwmonLabel(std::string_view Text);

// The parsers above are portable; the devices below read sysfs and exist on
// Linux only (hwmon_linux.cpp).

// One hwmon device of a CPU driver: its temperature channels, in channel order
// (temp1 before temp2 before temp10).
class HwmonCPU : public Hardware {
 public:
  HwmonCPU(std::string Dir, std::string Driver, std::vector<int> Channels);
  HardwareType hardwareType() const override { return HardwareType::Cpu; }
  void update() override;
  std::vector<Hardware*> subHardware() override { return {}; }
  const std::vector<Sensor>& sensors() const override { return Sensors_; }
  const std::string& driver() const { return Driver_; }

 private:
  std::string Dir_, Driver_;
  std::vector<int> Channels_;
  std::vector<Sensor> Sensors_;
};

// The CPU devices under Root, in device-number order, each already updated
// once. A missing hwmon folder gives none.
std::vector<std::unique_ptr<HwmonCPU>> scanHwmonCPUs(const std::string& SysfsRoot);

// The hwmon monitor: CPU devices when the CPU group is on; it has a hardware
// backend when <root>/class/hwmon exists at open.
class HwmonComputer : public Computer {
 public:
  HwmonComputer(MonitorGroups Groups, std::string SysfsRoot);
  Status open() override;
  void close() override { CPUs_.clear(); }
  std::vector<Hardware*> hardware() override;
  bool hasHardwareBackend() const override { return HasClass_; }

 private:
  MonitorGroups Groups_;
  std::string Root_;
  bool HasClass_ = true;
  std::vector<std::unique_ptr<HwmonCPU>> CPUs_;
};

}  // namespace vantiro::sensors

// A small hardware-monitor interface: a computer holds hardware items, each
// with sensors and sub-hardware.
//
// Backends (hwmon on Linux, the ACPI thermal zones on Windows) implement Computer and
// Hardware; the sensor choice is written against this interface only. Not
// thread-safe: the helper serialises every use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vantiro::sensors {

// The numbering of the monitor library this interface follows.
enum class HardwareType {
  Motherboard = 0,
  SuperIO = 1,
  Cpu = 2,
  Memory = 3,
  GpuNvidia = 4,
  GpuAmd = 5,
  Storage = 9
};
enum class SensorType { Voltage = 0, Current = 1, Power = 2, Clock = 3, Temperature = 4, Load = 5 };

struct Sensor {
  SensorType Type = SensorType::Temperature;
  std::optional<std::string> Name;
  std::optional<float> Value;  // degrees Celsius for temperatures; absent when unread
  // A firmware (ACPI) thermal zone rather than a sensor of the chip itself:
  // coarser and slower, so it ranks after every chip sensor.
  bool ThermalZone = false;
};

class Hardware {
 public:
  virtual ~Hardware() = default;
  virtual HardwareType hardwareType() const = 0;
  // Re-reads the sensors' values.
  virtual void update() = 0;
  virtual std::vector<Hardware*> subHardware() = 0;
  virtual const std::vector<Sensor>& sensors() const = 0;
};

// Which groups of hardware a computer enumerates (all off by default).
struct MonitorGroups {
  bool Cpu = false;
  bool Motherboard = false;  // the firmware's thermal zones
};

class Computer {
 public:
  virtual ~Computer() = default;
  // Enumerates the hardware of the enabled groups; hardware() is empty before.
  virtual Status open() = 0;
  virtual void close() = 0;
  virtual std::vector<Hardware*> hardware() = 0;
  // False when this platform has no way at all to read hardware sensors, so
  // no rights or settings could ever give a reading (the thermal zones: none
  // qualifies and an elevated read could add none).
  virtual bool hasHardwareBackend() const { return true; }
};

struct BackendOptions {
  // Linux: where sysfs is mounted; tests point it at a fake tree.
  std::string SysfsRoot = "/sys";
};

// This platform's monitor (hwmon in sysfs on Linux; the ACPI thermal zones on
// Windows).
std::unique_ptr<Computer> makeComputer(const MonitorGroups& Groups, const BackendOptions& Opt = {});

}  // namespace vantiro::sensors

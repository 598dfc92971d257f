// Which temperature sensor stands for the CPU package, and the helper's memory
// of the last reading.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sensors/hardware_monitor.hpp"

namespace vantiro::sensors {

// A temperature a CPU sensor can report: above 0 and below 150.
bool plausibleTemperature(double V);

// One row of the hardware monitor's sensor list as its WMI provider gives it.
struct MonitorRow {
  std::string Name;
  std::string SensorType;
  float Value = 0;
};

// The CPU package temperature among the rows of every hardware item, for the
// agent's fallback when the helper has none: plausible temperatures whose
// names hold none of "socket", "distance", "motherboard" and, as these rows
// also come from the board's chips, "chipset", rank as exact "CPU Package",
// then package-like, then Tctl/Tdie, the highest CCD and Core Max (Core
// Average is no candidate here); the best present one, else 0.
double choosePackageRow(const std::vector<MonitorRow>& Rows);

struct Candidate {
  float Value = 0;
  std::string Name;
  bool ThermalZone = false;
};

// The slots of one read, in the order they are preferred: the chip's own
// sensors, then the firmware's thermal zones.
struct CandidateSlots {
  std::optional<Candidate> Package, TctlTdie, Ccd, CoreMax, CoreAverage, ThermalZone;
};

// What a firmware gives for a thermal zone it does not really measure:
// 301.0 K, 27.85 degrees Celsius (shown as 27.8 or 27.9).
inline constexpr float AcpiDefaultZoneCelsius = 27.85f;

// A thermal zone's temperature that may be believed: in (0, 150) and not the
// firmware's default.
bool plausibleZone(float V);

// Files one sensor into its slot: temperatures with a value in (0, 150) only,
// names holding "socket", "distance" or "motherboard" (any case) skipped
// before the name rules (package, Tctl/Tdie, highest CCD, Core Max, Core
// Average) are tried in turn. A thermal zone skips the name rules: a
// plausible one competes for the last slot, the highest winning.
void considerSensor(const Sensor& S, CandidateSlots& Slots);

// Ignores anything but CPU hardware; updates the item, then files its sensors.
void ReadCpuHardware(Hardware& H, CandidateSlots& Slots);

// The first slot in preference order holding a value in (0, 150).
std::optional<Candidate> chooseCandidate(const CandidateSlots& Slots);

// Refreshes every hardware item at every depth.
void updateAllHardware(Computer& C);

struct HelperReading {
  bool Ok = false;
  float Temp = 0;      // last accepted temperature; 0 when none was ever read
  std::string Sensor;  // its sensor's name, or "unavailable"
  bool ThermalZone = false;  // Temp came from a firmware thermal zone
};

// The helper's reading state over one computer. Thread-safe.
class PackageReader {
 public:
  explicit PackageReader(Computer& C) : C_(C) {}
  // Refreshes the hardware and picks the package temperature; without one
  // the last good temperature is kept with Ok false. Returns the temperature.
  float ReadPackage();
  HelperReading last() const;

 private:
  Computer& C_;
  mutable std::mutex Gate_;
  HelperReading Last_;
};

}  // namespace vantiro::sensors

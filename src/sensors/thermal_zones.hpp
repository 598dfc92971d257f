// The firmware's ACPI thermal zones as a hardware monitor. Windows publishes
// them without any driver: the "Thermal Zone Information" performance counters
// (any user) and WMI's MSAcpi_ThermalZoneTemperature (administrators only).
// Everything here is pure logic over a ThermalZoneSource; the system's source
// is Windows-only (thermal_zones_windows.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/hardware_monitor.hpp"

namespace vantiro::sensors {

enum class ZoneUnit { TenthsKelvin, Kelvin };

// One zone as a source lists it.
struct RawZone {
  std::string Name;           // "\_TZ.CPUZ" (counters), "ACPI\ThermalZone\TZ00_0" (WMI)
  std::optional<double> Raw;  // absent when its counter could not be read
  ZoneUnit Unit = ZoneUnit::TenthsKelvin;
};

enum class ZoneListing {
  Listed,  // the source answered; Zones may be empty
  Denied,  // the source exists but refused this process (WMI without administrator rights)
  Failed   // no such source, or it failed
};

struct ZoneSourceRead {
  ZoneListing How = ZoneListing::Failed;
  std::vector<RawZone> Zones;
};

class ThermalZoneSource {
 public:
  virtual ~ThermalZoneSource() = default;
  // "Thermal Zone Information": High Precision Temperature (tenths of a
  // kelvin), else Temperature (kelvin).
  virtual ZoneSourceRead readCounters() = 0;
  // root\WMI MSAcpi_ThermalZoneTemperature, CurrentTemperature (tenths of a kelvin).
  virtual ZoneSourceRead readFirmware() = 0;
};

// Degrees Celsius; nullopt without a value.
std::optional<float> zoneCelsius(const RawZone& Z);

// The sensor's name: a counter instance as it is ("\_TZ.CPUZ"), a WMI instance
// without its "ACPI\ThermalZone\" prefix and "_0" suffix ("TZ00").
std::string zoneSensorName(std::string_view SourceName);

// The zone's own ACPI name in capitals, the same from either source: "CPUZ"
// for "\_TZ.CPUZ" and "ACPI\ThermalZone\CPUZ_0".
std::string zoneKey(std::string_view SourceName);

// The zone's name or firmware path ties it to the processor: a path segment
// holding "CPU", or the processor scope "_PR".
bool zoneTiedToProcessor(std::string_view SourceName);

// The counters in front, then each firmware zone the counters lack; a counter
// zone without a value takes the firmware's value of the same zone.
std::vector<RawZone> mergeZones(const ZoneSourceRead& Counters, const ZoneSourceRead& Firmware);

// Whether an elevated read could give a processor zone this one lacks: WMI
// refused this process while the counters gave no processor zone with a value
// (they failed, or listed such a zone without one). Counters that list no
// processor zone at all show there is none to add.
bool elevationCouldAddZone(const ZoneSourceRead& Counters, const ZoneSourceRead& Firmware);

// The zones as hardware: a CPU item with the processor's zones (CPU group), a
// motherboard item with the rest (motherboard group); items without zones are
// left out. The list of zones is fixed at open; every update re-reads the
// counters, and WMI when it answered at open.
class ThermalZoneComputer : public Computer {
 public:
  ThermalZoneComputer(MonitorGroups Groups, std::unique_ptr<ThermalZoneSource> Source);
  ~ThermalZoneComputer() override;
  Status open() override;
  void close() override;
  std::vector<Hardware*> hardware() override;
  // A processor zone has given a plausible value, or an elevated read could
  // add one.
  bool hasHardwareBackend() const override;

  class ZoneGroup;

 private:
  void refresh();
  void apply(const std::vector<RawZone>& Zones);

  MonitorGroups Groups_;
  std::unique_ptr<ThermalZoneSource> Source_;
  bool AskFirmware_ = false;
  bool ElevationCouldAdd_ = false;
  bool SeenPlausible_ = false;
  std::vector<std::unique_ptr<ZoneGroup>> Items_;
};

// Windows only: the counters through PDH and the zones through WMI.
std::unique_ptr<ThermalZoneSource> makeSystemThermalZoneSource();

}  // namespace vantiro::sensors

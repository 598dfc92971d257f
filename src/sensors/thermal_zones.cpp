/*
 * Presents ACPI thermal zones as the hardware of a Computer. Two sources, the counters and the
 * firmware, are read and merged by zoneKey into one list, which open() divides by name into a CPU
 * group and a board group. Updating a group calls the computer's refresh(), which reads the
 * sources again and hands the merged list to every group. The set of sensors is fixed at open();
 * later refreshes change values only.
 */
#include "sensors/thermal_zones.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "sensors/sensor_choice.hpp"

namespace vantiro::sensors {
namespace {

constexpr std::string_view WmiPrefix = "acpi\\thermalzone\\";

bool isWmiName(std::string_view Name) {
  return startsWith(toLowerAscii(Name.substr(0, WmiPrefix.size())), WmiPrefix);
}

// "CPUZ_0" without its "_0": WMI numbers the instances of one zone.
std::string_view withoutInstanceNumber(std::string_view Name) {
  auto Us = Name.rfind('_');
  // Names such as "_0" or "TZ_" stay whole, so a non-empty name never becomes empty.
  if (Us == std::string_view::npos || Us == 0 || Us + 1 == Name.size()) return Name;
  for (char C : Name.substr(Us + 1))
    if (C < '0' || C > '9') return Name;
  return Name.substr(0, Us);
}

std::string upperAscii(std::string_view S) {
  std::string Out(S);
  for (char& C : Out)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Out;
}

// Splits at backslashes and dots and drops empty segments: \_TZ.CPUZ gives _TZ and CPUZ. The
// results are views into Name, which must outlive them.
std::vector<std::string_view> pathSegments(std::string_view Name) {
  std::vector<std::string_view> Out;
  std::size_t From = 0;
  // Runs one step past the last character so that the final segment is stored too.
  for (std::size_t I = 0; I <= Name.size(); ++I) {
    if (I == Name.size() || Name[I] == '\\' || Name[I] == '.') {
      if (I > From) Out.push_back(Name.substr(From, I - From));
      From = I + 1;
    }
  }
  return Out;
}

bool hasValue(const RawZone& Z) { return zoneCelsius(Z).has_value(); }

}  // namespace

std::optional<float> zoneCelsius(const RawZone& Z) {
  if (!Z.Raw) return std::nullopt;
  // 3010 in tenths and 301 in whole kelvins both give 27.85 degrees.
  double Kelvin = Z.Unit == ZoneUnit::TenthsKelvin ? *Z.Raw / 10.0 : *Z.Raw;
  return static_cast<float>(Kelvin - 273.15);
}

std::string zoneSensorName(std::string_view SourceName) {
  if (!isWmiName(SourceName)) return std::string(SourceName);
  return std::string(withoutInstanceNumber(SourceName.substr(WmiPrefix.size())));
}

// The last path segment in upper case: \_TZ.CPUZ and ACPI\ThermalZone\CPUZ_0 both give CPUZ, which
// lets mergeZones pair them. Only WMI names lose an instance number; elsewhere a numeric ending is
// part of the name.
std::string zoneKey(std::string_view SourceName) {
  auto Segments = pathSegments(SourceName);
  if (Segments.empty()) return "";
  std::string_view Last = Segments.back();
  return upperAscii(isWmiName(SourceName) ? withoutInstanceNumber(Last) : Last);
}

// Looks at the whole path, so \_PR.TZ0 counts through its parent. CPU may stand anywhere in a
// segment, but _PR must be the entire segment.
bool zoneTiedToProcessor(std::string_view SourceName) {
  for (std::string_view Seg : pathSegments(SourceName)) {
    std::string U = upperAscii(Seg);
    if (U.find("CPU") != std::string::npos || U == "_PR") return true;
  }
  return false;
}

// Counter zones come first and keep their names. The firmware adds zones with a new key or fills
// in a missing value; it never replaces a value the counters gave.
std::vector<RawZone> mergeZones(const ZoneSourceRead& Counters, const ZoneSourceRead& Firmware) {
  std::vector<RawZone> Out;
  if (Counters.How == ZoneListing::Listed) Out = Counters.Zones;
  if (Firmware.How != ZoneListing::Listed) return Out;
  for (const RawZone& F : Firmware.Zones) {
    std::string Key = zoneKey(F.Name);
    auto Same =
        std::find_if(Out.begin(), Out.end(), [&](const RawZone& Z) { return zoneKey(Z.Name) == Key; });
    if (Same == Out.end()) {
      Out.push_back(F);
    } else if (!hasValue(*Same) && hasValue(F)) {
      // Raw and Unit move together, since a number read in the other unit would be off by a factor
      // of ten.
      Same->Raw = F.Raw;
      Same->Unit = F.Unit;
    }
  }
  return Out;
}

// Elevation matters only when the firmware source was denied. With listed counters, one processor
// zone that has a value settles it as false; processor zones that all lack a value give true, as
// the firmware might fill one; no processor zone gives false.
bool elevationCouldAddZone(const ZoneSourceRead& Counters, const ZoneSourceRead& Firmware) {
  if (Firmware.How != ZoneListing::Denied) return false;
  if (Counters.How != ZoneListing::Listed) return true;
  bool AnyCpu = false;
  for (const RawZone& Z : Counters.Zones) {
    if (!zoneTiedToProcessor(Z.Name)) continue;
    if (hasValue(Z)) return false;
    AnyCpu = true;
  }
  return AnyCpu;
}

// One group's zones; update() re-reads every zone through the computer.
class ThermalZoneComputer::ZoneGroup : public Hardware {
 public:
  ZoneGroup(ThermalZoneComputer& Owner, HardwareType Type) : Owner_(Owner), Type_(Type) {}
  HardwareType hardwareType() const override { return Type_; }
  // Refreshes the other group as well, because one read of the sources serves them all.
  void update() override { Owner_.refresh(); }
  std::vector<Hardware*> subHardware() override { return {}; }
  const std::vector<Sensor>& sensors() const override { return Sensors_; }

  void add(const RawZone& Z) {
    Keys_.push_back(zoneKey(Z.Name));
    Sensor S;
    S.Type = SensorType::Temperature;
    S.Name = zoneSensorName(Z.Name);
    S.Value = zoneCelsius(Z);
    S.ThermalZone = true;
    Sensors_.push_back(std::move(S));
  }
  // Values of this group's zones; a zone missing from Zones loses its value.
  void set(const std::vector<RawZone>& Zones) {
    for (std::size_t I = 0; I < Keys_.size(); ++I) {
      auto It = std::find_if(Zones.begin(), Zones.end(),
                             [&](const RawZone& Z) { return zoneKey(Z.Name) == Keys_[I]; });
      Sensors_[I].Value = It == Zones.end() ? std::nullopt : zoneCelsius(*It);
    }
  }
  bool empty() const { return Sensors_.empty(); }

 private:
  // Stays valid because the computer owns its groups.
  ThermalZoneComputer& Owner_;
  HardwareType Type_;
  std::vector<std::string> Keys_;
  std::vector<Sensor> Sensors_;
};

ThermalZoneComputer::ThermalZoneComputer(MonitorGroups Groups, std::unique_ptr<ThermalZoneSource> Source)
    : Groups_(Groups), Source_(std::move(Source)) {}

// Defined here because destroying the groups in Items_ needs the complete ZoneGroup type.
ThermalZoneComputer::~ThermalZoneComputer() = default;

Status ThermalZoneComputer::open() {
  Items_.clear();
  ZoneSourceRead Counters = Source_->readCounters();
  ZoneSourceRead Firmware = Source_->readFirmware();
  // Rights do not change while the process runs: a source that refused or
  // failed once is not asked again.
  AskFirmware_ = Firmware.How == ZoneListing::Listed;
  ElevationCouldAdd_ = Groups_.Cpu && elevationCouldAddZone(Counters, Firmware);
  std::vector<RawZone> Zones = mergeZones(Counters, Firmware);
  auto Cpu = std::make_unique<ZoneGroup>(*this, HardwareType::Cpu);
  auto Board = std::make_unique<ZoneGroup>(*this, HardwareType::Motherboard);
  for (const RawZone& Z : Zones) (zoneTiedToProcessor(Z.Name) ? *Cpu : *Board).add(Z);
  if (Groups_.Cpu && !Cpu->empty()) Items_.push_back(std::move(Cpu));
  if (Groups_.Motherboard && !Board->empty()) Items_.push_back(std::move(Board));
  // add() has already stored the values; this pass is needed for SeenPlausible_, which apply()
  // sets.
  apply(Zones);
  return ok();
}

// Destroys the groups, so pointers obtained from hardware() end here; open() does the same when
// called again.
void ThermalZoneComputer::close() { Items_.clear(); }

std::vector<Hardware*> ThermalZoneComputer::hardware() {
  std::vector<Hardware*> Out;
  for (auto& I : Items_) Out.push_back(I.get());
  return Out;
}

// One plausible CPU zone value is enough, and it keeps counting after the zone loses its value.
bool ThermalZoneComputer::hasHardwareBackend() const { return SeenPlausible_ || ElevationCouldAdd_; }

void ThermalZoneComputer::refresh() {
  ZoneSourceRead Counters = Source_->readCounters();
  ZoneSourceRead Firmware = AskFirmware_ ? Source_->readFirmware() : ZoneSourceRead{};
  apply(mergeZones(Counters, Firmware));
}

void ThermalZoneComputer::apply(const std::vector<RawZone>& Zones) {
  for (auto& I : Items_) {
    I->set(Zones);
    if (I->hardwareType() != HardwareType::Cpu) continue;
    for (const Sensor& S : I->sensors())
      if (S.Value && plausibleZone(*S.Value)) SeenPlausible_ = true;
  }
}

}  // namespace vantiro::sensors

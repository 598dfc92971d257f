/*
 * Picks the one temperature that stands for the CPU package. PackageReader refreshes the whole
 * hardware tree, files the CPU items' sensors into one CandidateSlots and lets chooseCandidate
 * take the first filled slot; the outcome goes into Last_, which is written and copied out under
 * the same mutex. choosePackageRow makes a similar ranking over plain monitor rows, without slots
 * or memory.
 */
#include "sensors/sensor_choice.hpp"

#include <algorithm>
#include <cmath>

#include "base/strings.hpp"

namespace vantiro::sensors {
namespace {

bool has(const std::string& Lower, std::string_view Part) { return Lower.find(Part) != std::string::npos; }

// Names of sensors that are near the CPU but measure something else.
bool notTheCpu(const std::string& Lower) {
  return has(Lower, "socket") || has(Lower, "distance") || has(Lower, "motherboard");
}

}  // namespace

bool plausibleTemperature(double V) { return V > 0 && V < 150; }

double choosePackageRow(const std::vector<MonitorRow>& Rows) {
  // Zero marks a class with no row, which works because plausible values are above 0.
  double Exact = 0, PackageLike = 0, TctlTdie = 0, Ccd = 0, CoreMax = 0;
  for (const MonitorRow& R : Rows) {
    if (R.SensorType != "Temperature") continue;
    std::string N = toLowerAscii(R.Name);
    if (notTheCpu(N) || has(N, "chipset")) continue;
    double V = static_cast<double>(R.Value);
    if (!plausibleTemperature(V)) continue;
    if (N == "cpu package") {
      Exact = std::max(Exact, V);
    } else if (has(N, "cpu package") || endsWith(N, " package") || N == "package") {
      PackageLike = std::max(PackageLike, V);
    } else if (has(N, "tctl") || has(N, "tdie")) {
      // Tctl/Tdie and Core Max keep the last matching row, while the other classes keep the
      // highest.
      TctlTdie = V;
    } else if (has(N, "ccd")) {
      Ccd = std::max(Ccd, V);
    } else if (has(N, "core max")) {
      CoreMax = V;
    }
  }
  for (double V : {Exact, PackageLike, TctlTdie, Ccd, CoreMax})
    if (V > 0) return V;
  return 0;
}

bool plausibleZone(float V) {
  // Zones report in tenths of a kelvin at best, so the default is the only
  // value this close to it.
  return plausibleTemperature(V) && std::fabs(V - AcpiDefaultZoneCelsius) >= 0.05f;
}

void considerSensor(const Sensor& S, CandidateSlots& Slots) {
  if (S.Type != SensorType::Temperature || !S.Value) return;
  std::string Name = S.Name.value_or("");
  float V = *S.Value;
  if (!plausibleTemperature(V)) return;
  std::string N = toLowerAscii(Name);
  if (notTheCpu(N)) return;
  Candidate C{V, Name, S.ThermalZone};
  // Tested before the names, so a zone called "Package" cannot take the slot of a chip sensor.
  if (S.ThermalZone) {
    if (plausibleZone(V) && (!Slots.ThermalZone || V > Slots.ThermalZone->Value)) Slots.ThermalZone = C;
  } else if (has(N, "package")) {
    // A later package sensor replaces an earlier one; only the CCD and zone slots compare values.
    Slots.Package = C;
  } else if (has(N, "tctl") || has(N, "tdie")) {
    Slots.TctlTdie = C;
  } else if (has(N, "ccd")) {
    if (!Slots.Ccd || V > Slots.Ccd->Value) Slots.Ccd = C;
  } else if (has(N, "core max")) {
    Slots.CoreMax = C;
  } else if (has(N, "core average")) {
    Slots.CoreAverage = C;
  }
}

void ReadCpuHardware(Hardware& H, CandidateSlots& Slots) {
  if (H.hardwareType() != HardwareType::Cpu) return;
  H.update();
  for (const Sensor& S : H.sensors()) considerSensor(S, Slots);
}

std::optional<Candidate> chooseCandidate(const CandidateSlots& Slots) {
  for (const auto* Slot :
       {&Slots.Package, &Slots.TctlTdie, &Slots.Ccd, &Slots.CoreMax, &Slots.CoreAverage, &Slots.ThermalZone})
    if (*Slot && plausibleTemperature((*Slot)->Value)) return **Slot;
  return std::nullopt;
}

namespace {

void updateHardware(Hardware& H) {
  H.update();
  for (Hardware* Sub : H.subHardware()) updateHardware(*Sub);
}

}  // namespace

void updateAllHardware(Computer& C) {
  for (Hardware* H : C.hardware()) updateHardware(*H);
}

float PackageReader::ReadPackage() {
  std::lock_guard Lock(Gate_);
  updateAllHardware(C_);
  CandidateSlots Slots;
  // All items share one set of slots, so preference goes by kind of sensor and not by item.
  // Candidates come from the items and their direct sub-hardware, although the refresh above
  // reaches every depth.
  for (Hardware* H : C_.hardware()) {
    ReadCpuHardware(*H, Slots);
    for (Hardware* Sub : H->subHardware()) ReadCpuHardware(*Sub, Slots);
  }
  if (auto Best = chooseCandidate(Slots)) {
    Last_ = {true, Best->Value, Best->Name, Best->ThermalZone};
  } else {
    // Temp and ThermalZone stay as they were: after a good 61.5, a failed read still returns 61.5,
    // with Ok false.
    Last_.Ok = false;
    Last_.Sensor = "unavailable";
    if (!(Last_.Temp > 0)) Last_.Temp = 0;
  }
  return Last_.Temp;
}

HelperReading PackageReader::last() const {
  std::lock_guard Lock(Gate_);
  return Last_;
}

}  // namespace vantiro::sensors

// One metrics sample and its JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantiro {

struct CPUMetric {
  double Usage = 0;  // percent, one decimal
  double Temp = 0;   // degrees Celsius; 0 when there is no reading
  std::string TempSource;       // "package" or "none"; left out of JSON when empty
  bool NeedsElevation = false;  // left out of JSON when false
};

struct GPUMetric {
  std::int64_t ID = 0;
  double Usage = 0;
  double Temp = 0;
  // The driver's name for the card, as NVML gives it; empty when unknown.
  // Not part of the JSON: the phone app's form has no such key.
  std::string Name;
};

struct RAMMetric {
  std::uint64_t UsedMB = 0;
  std::uint64_t TotalMB = 0;
};

struct Snapshot {
  std::int64_t TS = 0;  // Unix seconds at the start of collection
  CPUMetric CPU;
  std::vector<GPUMetric> GPU;
  RAMMetric RAM;
  std::vector<std::string> Alerts;
};

// Compact JSON, keys in field order, floats in their shortest form (41, 12.5).
std::string snapshotJson(const Snapshot& S);

// One decimal, halves up: trunc(v*10 + 0.5) / 10.
double round1(double V);

}  // namespace vantiro

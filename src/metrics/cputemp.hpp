// The CPU package temperature as the collector sees it.
#pragma once

#include <string>

namespace vantiro {

struct CPUTempReading {
  std::string Source = "none";  // "package" or "none"
  bool NeedsElevation = false;
  double Temp = 0;
};

// From the temperature cache, reading the sensors first when it is stale.
// Until the sensor helper exists there is no source: ("none", false, 0).
CPUTempReading cpuTempSnapshotFull();

}  // namespace vantiro

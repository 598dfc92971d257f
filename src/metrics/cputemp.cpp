#include "metrics/cputemp.hpp"

namespace vantiro {

CPUTempReading cpuTempSnapshotFull() { return {}; }

}  // namespace vantiro

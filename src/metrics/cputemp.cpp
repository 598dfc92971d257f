#include "metrics/cputemp.hpp"

namespace vantiro {

CpuTempReading cpuTempSnapshotFull() { return {}; }

}  // namespace vantiro

// Processor load and memory status of the whole machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace vantiro {

struct MemoryStatus {
  std::uint64_t TotalBytes = 0;
  std::uint64_t AvailableBytes = 0;
};

// Busy and total processor time, in the counters' own units.
struct CpuTimes {
  std::uint64_t Busy = 0;
  std::uint64_t Total = 0;
};

// The statistics seam; the OS implementation is shared by the whole process.
class SystemStats {
 public:
  virtual ~SystemStats() = default;
  // Machine-wide busy share in percent (0..100) since the previous call by
  // any caller; never sleeps. The baseline is taken at process start.
  virtual Result<double> cpuBusyPercent() = 0;
  virtual Result<MemoryStatus> memoryStatus() = 0;
};

// The OS statistics (GetSystemTimes / /proc/stat, GlobalMemoryStatusEx /
// /proc/meminfo). Thread-safe; the load baseline is guarded by a lock.
SystemStats& osSystemStats();

// busy/total elapsed between two readings, x100, limited to 0..100; 0 when no
// busy time elapsed.
double busyPercent(const CpuTimes& Prev, const CpuTimes& Cur);

// The aggregate "cpu " line of /proc/stat: busy = all time but idle and iowait.
std::optional<CpuTimes> parseProcStatCpu(std::string_view ProcStat);
// MemTotal and MemAvailable of /proc/meminfo, in bytes.
std::optional<MemoryStatus> parseProcMeminfo(std::string_view Meminfo);

}  // namespace vantiro

// Processor load and memory status of the whole machine.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace vantiro {

struct MemoryStatus {
  std::uint64_t TotalBytes = 0;
  std::uint64_t AvailableBytes = 0;
};

// Cumulative busy and total processor time of all processors, in the
// counters' own units (100 ns on Windows, clock ticks on Linux).
struct CPUTimes {
  std::uint64_t Busy = 0;
  std::uint64_t Total = 0;
};

// The statistics seam; the OS implementation is shared by the whole process.
class SystemStats {
 public:
  virtual ~SystemStats() = default;
  // Machine-wide (not per-processor) busy share in percent, 0..100, over the
  // span since the previous call by any caller; never sleeps.
  virtual Result<double> cpuBusyPercent() = 0;
  // Physical memory in bytes.
  virtual Result<MemoryStatus> memoryStatus() = 0;
};

// The OS statistics (GetSystemTimes / /proc/stat, GlobalMemoryStatusEx /
// /proc/meminfo). Thread-safe. The first call takes the processor-load
// baseline, so call it once early at process start; the first
// cpuBusyPercent() then covers the time since.
SystemStats& osSystemStats();

// Busy share between successive readings of cumulative processor times. The
// reading taken at construction is the baseline; every query replaces it, and
// a failed reading leaves it as it was. Thread-safe: reading and replacing
// happen under one lock so concurrent queries never move the baseline back.
class CPULoadMeter {
 public:
  using Reader = std::function<Result<CPUTimes>()>;
  explicit CPULoadMeter(Reader Read);
  // The share since the previous successful reading; 0 when there was none.
  Result<double> query();

 private:
  Reader Read_;
  std::mutex Mu_;
  std::optional<CPUTimes> Prev_;
};

// Busy over total time elapsed between two readings, x100, limited to 0..100.
// 0 when no busy time or no total time elapsed (including counters that went
// backwards).
double busyPercent(const CPUTimes& Prev, const CPUTimes& Cur);

// The aggregate "cpu " line of /proc/stat. Total is user + nice + system +
// idle + iowait + irq + softirq + steal (guest time is already inside user and
// nice); busy is total minus idle and iowait. Nullopt when the line is missing
// or malformed.
std::optional<CPUTimes> parseProcStatCPU(std::string_view ProcStat);

// MemTotal and MemAvailable of /proc/meminfo, in bytes. Nullopt when either is
// missing or malformed.
std::optional<MemoryStatus> parseProcMeminfo(std::string_view Meminfo);

}  // namespace vantiro

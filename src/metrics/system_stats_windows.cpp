// Machine statistics on Windows: GetSystemTimes and GlobalMemoryStatusEx.
#include "metrics/system_stats.hpp"

#include <windows.h>

#include <string>

namespace vantiro {

namespace {

std::uint64_t fileTimeValue(const FILETIME& F) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(F.dwHighDateTime) << 32) | F.dwLowDateTime;
}

Result<CPUTimes> readCPUTimes() {
  FILETIME Idle, Kernel, User;
  if (!::GetSystemTimes(&Idle, &Kernel, &User))
    return fail("cpu times: GetSystemTimes error " + std::to_string(::GetLastError()));
  // Kernel time includes the idle time.
  const std::uint64_t Total = fileTimeValue(Kernel) + fileTimeValue(User);
  const std::uint64_t IdleT = fileTimeValue(Idle);
  // With kernel 80, user 20 and idle 60, total is 100 and busy 40. The comparison keeps the
  // unsigned subtraction from wrapping.
  return CPUTimes{Total > IdleT ? Total - IdleT : 0, Total};
}

class WindowsSystemStats final : public SystemStats {
 public:
  Result<double> cpuBusyPercent() override { return Load_.query(); }

  Result<MemoryStatus> memoryStatus() override {
    MEMORYSTATUSEX M{};
    // The call fails unless the structure's size is filled in beforehand.
    M.dwLength = sizeof M;
    if (!::GlobalMemoryStatusEx(&M))
      return fail("memory status: GlobalMemoryStatusEx error " + std::to_string(::GetLastError()));
    return MemoryStatus{M.ullTotalPhys, M.ullAvailPhys};
  }

 private:
  // Constructing the meter already takes a reading, which becomes the baseline for the first
  // query.
  CPULoadMeter Load_{readCPUTimes};
};

}  // namespace

SystemStats& osSystemStats() {
  static WindowsSystemStats Stats;
  return Stats;
}

}  // namespace vantiro

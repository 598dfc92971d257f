// Machine statistics on Linux: /proc/stat and /proc/meminfo.
#include "metrics/system_stats.hpp"

#include <string>

#include "platform/posix/proc_file.hpp"

namespace vantiro {

namespace {

using posix::readProcHead;

Result<CPUTimes> readCPUTimes() {
  // The aggregate line comes first and is at most about 220 bytes.
  char Buf[1024];
  Result<std::string_view> Text = readProcHead("/proc/stat", Buf);
  if (!Text) return fail(Text.error().wrap("cpu times"));
  // A line cut off by the buffer would give a wrong last field.
  std::string_view Head = Text->substr(0, Text->find('\n'));
  if (Head.size() == Text->size()) return fail("cpu times: no complete line in /proc/stat");
  std::optional<CPUTimes> T = parseProcStatCPU(Head);
  if (!T) return fail("cpu times: unexpected /proc/stat format");
  return *T;
}

class LinuxSystemStats final : public SystemStats {
 public:
  Result<double> cpuBusyPercent() override { return Load_.query(); }

  Result<MemoryStatus> memoryStatus() override {
    // MemTotal and MemAvailable are the first and third of some 50 lines.
    char Buf[4096];
    Result<std::string_view> Text = readProcHead("/proc/meminfo", Buf);
    if (!Text) return fail(Text.error().wrap("memory status"));
    std::optional<MemoryStatus> M = parseProcMeminfo(*Text);
    if (!M) return fail("memory status: unexpected /proc/meminfo format");
    return *M;
  }

 private:
  CPULoadMeter Load_{readCPUTimes};
};

}  // namespace

SystemStats& osSystemStats() {
  static LinuxSystemStats Stats;
  return Stats;
}

}  // namespace vantiro

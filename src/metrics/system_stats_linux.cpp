// Machine statistics on Linux: /proc/stat and /proc/meminfo.
#include "metrics/system_stats.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vantiro {

namespace {

// One open/read/close of the head of a /proc file into Buf. These files are
// produced whole by the kernel on open, and the fields wanted sit in the
// first lines, so a single read of a small buffer is enough and cheap.
Result<std::string_view> readProcHead(const char* Path, char* Buf, std::size_t Size) {
  int Fd;
  do {
    Fd = ::open(Path, O_RDONLY | O_CLOEXEC);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) return fail(std::string("open ") + Path + ": " + std::strerror(errno));
  ssize_t N;
  do {
    N = ::read(Fd, Buf, Size);
  } while (N < 0 && errno == EINTR);
  int ReadErr = errno;
  ::close(Fd);
  if (N < 0) return fail(std::string("read ") + Path + ": " + std::strerror(ReadErr));
  return std::string_view(Buf, static_cast<std::size_t>(N));
}

Result<CpuTimes> readCpuTimes() {
  // The aggregate line comes first and is at most about 220 bytes.
  char Buf[1024];
  Result<std::string_view> Text = readProcHead("/proc/stat", Buf, sizeof Buf);
  if (!Text) return fail(Text.error().wrap("cpu times"));
  // A line cut off by the buffer would give a wrong last field.
  std::string_view Head = Text->substr(0, Text->find('\n'));
  if (Head.size() == Text->size()) return fail("cpu times: no complete line in /proc/stat");
  std::optional<CpuTimes> T = parseProcStatCpu(Head);
  if (!T) return fail("cpu times: unexpected /proc/stat format");
  return *T;
}

class LinuxSystemStats final : public SystemStats {
 public:
  Result<double> cpuBusyPercent() override { return Load_.query(); }

  Result<MemoryStatus> memoryStatus() override {
    // MemTotal and MemAvailable are the first and third of some 50 lines.
    char Buf[4096];
    Result<std::string_view> Text = readProcHead("/proc/meminfo", Buf, sizeof Buf);
    if (!Text) return fail(Text.error().wrap("memory status"));
    std::optional<MemoryStatus> M = parseProcMeminfo(*Text);
    if (!M) return fail("memory status: unexpected /proc/meminfo format");
    return *M;
  }

 private:
  CpuLoadMeter Load_{readCpuTimes};
};

}  // namespace

SystemStats& osSystemStats() {
  static LinuxSystemStats Stats;
  return Stats;
}

}  // namespace vantiro

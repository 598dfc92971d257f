// The process source on Linux: /proc for the list, a pidfd for termination.
#include "host/process_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strings.hpp"

namespace vantiro {

std::vector<std::string> platformProtectedImages() { return {"vantiro", "ludrane", "quendle-agent"}; }

namespace {

std::string errnoText(int E) { return std::strerror(E); }

// Whole small /proc file; the kernel produces it on open.
std::optional<std::string> readSmall(const std::string& Path) {
  int Fd;
  do {
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) return std::nullopt;
  std::string Out;
  char Buf[1024];
  for (;;) {
    ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      ::close(Fd);
      if (N < 0) return std::nullopt;
      return Out;
    }
    Out.append(Buf, static_cast<std::size_t>(N));
  }
}

std::optional<ProcStat> readStat(std::int32_t Pid) {
  auto T = readSmall("/proc/" + std::to_string(Pid) + "/stat");
  if (!T) return std::nullopt;
  return parseProcPidStat(*T);
}

// The executable's file name; for processes whose link may not be read
// (another user's, without privileges) the kernel's short name instead.
// Kernel threads have none.
std::optional<std::string> imageNameOf(std::int32_t Pid) {
  std::optional<ProcStat> S = readStat(Pid);
  if (!S || isKernelThread(*S)) return std::nullopt;
  std::string Link = "/proc/" + std::to_string(Pid) + "/exe";
  char Buf[4096];
  ssize_t N = ::readlink(Link.c_str(), Buf, sizeof Buf);
  if (N > 0 && static_cast<std::size_t>(N) < sizeof Buf) {
    std::string Name = exeLinkName(std::string_view(Buf, static_cast<std::size_t>(N)));
    if (!Name.empty()) return Name;
  }
  if (S->Comm.empty()) return std::nullopt;
  return S->Comm;
}

class PidfdProcess final : public OpenedProcess {
 public:
  PidfdProcess(int Fd, std::int32_t Pid) : Fd_(Fd), Pid_(Pid) {}
  ~PidfdProcess() override { ::close(Fd_); }

  // Read through the ID: if the process has gone and the ID been reused, the
  // name may be the newcomer's, but terminate() still reaches only the
  // process the pidfd holds, and fails.
  std::optional<std::string> imageName() override { return imageNameOf(Pid_); }

  Status terminate() override {
    if (::syscall(SYS_pidfd_send_signal, Fd_, SIGKILL, nullptr, 0) != 0)
      return fail("terminate " + std::to_string(Pid_) + ": " + errnoText(errno));
    return ok();
  }

 private:
  int Fd_;
  std::int32_t Pid_;
};

class LinuxProcessSource final : public ProcessSource {
 public:
  Result<std::vector<ProcessEntry>> enumerate() override {
    DIR* D = ::opendir("/proc");
    if (!D) return fail("open /proc: " + errnoText(errno));
    std::vector<ProcessEntry> Out;
    while (dirent* E = ::readdir(D)) {
      auto Pid = parseInt(E->d_name);
      if (!Pid || *Pid <= 0 || *Pid > INT32_MAX) continue;
      auto P = static_cast<std::int32_t>(*Pid);
      Out.push_back({P, imageNameOf(P)});
    }
    ::closedir(D);
    return Out;
  }

  ProcessFigures figures(std::int32_t Pid) override {
    ProcessFigures F;
    std::optional<ProcStat> S = readStat(Pid);
    if (!S) return F;
    static const long Page = ::sysconf(_SC_PAGESIZE);
    static const long Tick = ::sysconf(_SC_CLK_TCK);
    if (Page > 0) F.WorkingSetBytes = S->RssPages * static_cast<std::uint64_t>(Page);
    if (Tick > 0) {
      F.CpuSeconds = static_cast<double>(S->UTime + S->STime) / static_cast<double>(Tick);
      if (auto Up = readSmall("/proc/uptime"))
        if (auto Sec = parseProcUptime(*Up))
          F.LifeSeconds = *Sec - static_cast<double>(S->StartTime) / static_cast<double>(Tick);
    }
    return F;
  }

  Result<std::unique_ptr<OpenedProcess>> open(std::int32_t Pid) override {
    if (Pid <= 0) return fail("open " + std::to_string(Pid) + ": no such process");
    long Fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(Pid), 0);
    if (Fd < 0) return fail("open " + std::to_string(Pid) + ": " + errnoText(errno));
    auto P = std::make_unique<PidfdProcess>(static_cast<int>(Fd), Pid);
    // Kernel threads are never ended, whatever their name.
    std::optional<ProcStat> S = readStat(Pid);
    if (!S || isKernelThread(*S)) return fail("open " + std::to_string(Pid) + ": not a user process");
    return std::unique_ptr<OpenedProcess>(std::move(P));
  }
};

}  // namespace

ProcessSource& osProcessSource() {
  static LinuxProcessSource Src;
  return Src;
}

}  // namespace vantiro

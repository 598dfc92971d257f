// The process source on Linux: /proc for the list, a pidfd for termination.
#include "host/process_list.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/strings.hpp"
#include "platform/posix/eintr.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/proc_file.hpp"
#include "platform/posix/unique_fd.hpp"

namespace vantiro {

std::vector<std::string> platformProtectedImages() { return {"vantiro", "ludrane", "quendle-agent"}; }

namespace {

using posix::errnoText;

// A stat line is some 300 bytes; the name inside is at most 64.
std::optional<ProcStat> readStat(std::int32_t Pid) {
  std::array<char, 1024> Buf;
  std::string Path = "/proc/" + std::to_string(Pid) + "/stat";
  auto T = posix::readProcHead(Path.c_str(), Buf);
  if (!T) return std::nullopt;
  return parseProcPidStat(*T);
}

std::optional<double> uptimeSeconds() {
  std::array<char, 128> Buf;
  auto T = posix::readProcHead("/proc/uptime", Buf);
  if (!T) return std::nullopt;
  return parseProcUptime(*T);
}

// The executable's file name; for processes whose link may not be read
// (another user's, without privileges) the kernel's short name instead.
// Kernel threads have none.
std::optional<std::string> imageNameOf(std::int32_t Pid) {
  std::optional<ProcStat> S = readStat(Pid);
  if (!S || isKernelThread(*S)) return std::nullopt;
  std::string Link = "/proc/" + std::to_string(Pid) + "/exe";
  char Buf[4096];
  ssize_t N = posix::retryOnEintr([&] { return ::readlink(Link.c_str(), Buf, sizeof Buf); });
  if (N > 0 && static_cast<std::size_t>(N) < sizeof Buf) {
    std::string Name = exeLinkName(std::string_view(Buf, static_cast<std::size_t>(N)));
    if (!Name.empty()) return Name;
  }
  if (S->Comm.empty()) return std::nullopt;
  return S->Comm;
}

class PidfdProcess final : public OpenedProcess {
 public:
  PidfdProcess(posix::UniqueFd Fd, std::int32_t Pid) : Fd_(std::move(Fd)), Pid_(Pid) {}

  // Read through the ID: if the process has gone and the ID been reused, the
  // name may be the newcomer's, but terminate() still reaches only the
  // process the pidfd holds, and fails.
  std::optional<std::string> imageName() override { return imageNameOf(Pid_); }

  Status terminate() override {
    if (::syscall(SYS_pidfd_send_signal, Fd_.get(), SIGKILL, nullptr, 0) != 0)
      return fail("terminate " + std::to_string(Pid_) + ": " + errnoText(errno));
    return ok();
  }

 private:
  posix::UniqueFd Fd_;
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
      if (auto Up = uptimeSeconds()) F.LifeSeconds = *Up - static_cast<double>(S->StartTime) / static_cast<double>(Tick);
    }
    return F;
  }

  Result<std::unique_ptr<OpenedProcess>> open(std::int32_t Pid) override {
    if (Pid <= 0) return fail("open " + std::to_string(Pid) + ": no such process");
    long Fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(Pid), 0);
    if (Fd < 0) return fail("open " + std::to_string(Pid) + ": " + errnoText(errno));
    auto P = std::make_unique<PidfdProcess>(posix::UniqueFd(static_cast<int>(Fd)), Pid);
    // Kernel threads are never ended, whatever their name; an exited
    // process awaiting its parent's wait is not running any more.
    std::optional<ProcStat> S = readStat(Pid);
    if (!S || isKernelThread(*S)) return fail("open " + std::to_string(Pid) + ": not a user process");
    if (S->State == 'Z' || S->State == 'X') return fail("open " + std::to_string(Pid) + ": process has exited");
    return std::unique_ptr<OpenedProcess>(std::move(P));
  }
};

}  // namespace

ProcessSource& osProcessSource() {
  static LinuxProcessSource Src;
  return Src;
}

}  // namespace vantiro

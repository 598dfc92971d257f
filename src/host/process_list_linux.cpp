// The process source on Linux: /proc for the list, a pidfd for termination.
#include "host/process_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/strings.hpp"
#include "platform/posix/eintr.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/proc_file.hpp"
#include "platform/posix/unique_fd.hpp"

namespace vantiro {

std::vector<std::string> platformProtectedImages() { return {"vantiro", "ludrane", "quendle-agent"}; }

namespace {

using posix::errnoText;

const long PageBytes = ::sysconf(_SC_PAGESIZE);
const long TicksPerSecond = ::sysconf(_SC_CLK_TCK);

// "<pid>/<file>", relative to /proc, without an allocation; File is one of
// our own short names ("stat", "statm", "exe").
struct PidPath {
  std::array<char, 32> Text{};
  PidPath(std::int32_t Pid, std::string_view File) {
    char* End = std::to_chars(Text.data(), Text.data() + 11, Pid).ptr;
    *End++ = '/';
    std::memcpy(End, File.data(), std::min<std::size_t>(File.size(), 19));
  }
  const char* c_str() const { return Text.data(); }
};

// A stat line is some 300 bytes; the name inside is at most 64.
std::optional<ProcStat> readStat(int ProcFd, std::int32_t Pid) {
  std::array<char, 1024> Buf;
  auto T = posix::readProcHeadAt(ProcFd, PidPath(Pid, "stat").c_str(), Buf);
  if (!T) return std::nullopt;
  return parseProcPidStat(*T);
}

// The executable's file name; for processes whose link may not be read
// (another user's, without privileges) the kernel's short name instead.
// Kernel threads have none.
std::optional<std::string> imageNameOf(int ProcFd, std::int32_t Pid, const ProcStat& S) {
  if (isKernelThread(S)) return std::nullopt;
  std::string Name = posix::exeNameAt(ProcFd, PidPath(Pid, "exe").c_str());
  if (!Name.empty()) return Name;
  if (S.Comm.empty()) return std::nullopt;
  return S.Comm;
}

std::optional<std::string> imageNameOf(int ProcFd, std::int32_t Pid) {
  std::optional<ProcStat> S = readStat(ProcFd, Pid);
  if (!S) return std::nullopt;
  return imageNameOf(ProcFd, Pid, *S);
}

// The clock of /proc/uptime and of the start times in stat.
std::optional<double> secondsSinceBoot() {
  timespec T{};
  if (::clock_gettime(CLOCK_BOOTTIME, &T) != 0) return std::nullopt;
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

class PidfdProcess final : public OpenedProcess {
 public:
  PidfdProcess(posix::UniqueFd Fd, std::int32_t Pid, int ProcFd)
      : Fd_(std::move(Fd)), Pid_(Pid), ProcFd_(ProcFd) {}

  // Read through the ID: if the process has gone and the ID been reused, the
  // name may be the newcomer's, but terminate() still reaches only the
  // process the pidfd holds, and fails.
  std::optional<std::string> imageName() override { return imageNameOf(ProcFd_, Pid_); }

  Status terminate() override {
    if (::syscall(SYS_pidfd_send_signal, Fd_.get(), SIGKILL, nullptr, 0) != 0)
      return fail("terminate " + std::to_string(Pid_) + ": " + errnoText(errno));
    return ok();
  }

 private:
  posix::UniqueFd Fd_;
  std::int32_t Pid_;
  int ProcFd_;
};

class LinuxProcessSource final : public ProcessSource {
 public:
  // Held for the program's life: every file read below /proc is then
  // found from here.
  LinuxProcessSource()
      : Proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), OpenErrno_(Proc_ ? 0 : errno) {}

  // One pass over /proc; statm gives the resident set far more cheaply
  // than stat, which only the processes that may be shown need.
  Result<std::vector<ProcessEntry>> enumerate() override {
    if (!Proc_) return fail("open /proc: " + errnoText(OpenErrno_));
    std::unique_ptr<DIR, int (*)(DIR*)> D(::opendir("/proc"), ::closedir);
    if (!D) return fail("open /proc: " + errnoText(errno));
    std::vector<ProcessEntry> Out;
    Out.reserve(512);
    std::array<char, 128> Buf;
    while (dirent* E = ::readdir(D.get())) {
      if (E->d_name[0] < '1' || E->d_name[0] > '9') continue;
      auto Pid = parseInt(E->d_name);
      if (!Pid || *Pid > INT32_MAX) continue;
      ProcessEntry Entry{static_cast<std::int32_t>(*Pid), std::nullopt, std::nullopt};
      if (auto T = posix::readProcHeadAt(Proc_.get(), PidPath(Entry.PID, "statm").c_str(), Buf);
          T && PageBytes > 0)
        if (auto Pages = parseProcStatmResident(*T))
          Entry.WorkingSetBytes = *Pages * static_cast<std::uint64_t>(PageBytes);
      Out.push_back(std::move(Entry));
    }
    return Out;
  }

  std::optional<ProcessDetails> details(const ProcessEntry& E) override {
    std::optional<ProcStat> S = readStat(Proc_.get(), E.PID);
    if (!S) return std::nullopt;
    std::optional<std::string> Name = imageNameOf(Proc_.get(), E.PID, *S);
    if (!Name) return std::nullopt;
    ProcessDetails D{std::move(*Name), {}};
    if (PageBytes > 0) D.Figures.WorkingSetBytes = S->RssPages * static_cast<std::uint64_t>(PageBytes);
    if (TicksPerSecond > 0) {
      const auto Tick = static_cast<double>(TicksPerSecond);
      D.Figures.CpuSeconds = static_cast<double>(S->UTime + S->STime) / Tick;
      if (auto Up = secondsSinceBoot())
        D.Figures.LifeSeconds = *Up - static_cast<double>(S->StartTime) / Tick;
    }
    return D;
  }

  Result<std::unique_ptr<OpenedProcess>> open(std::int32_t Pid) override {
    if (Pid <= 0) return fail("open " + std::to_string(Pid) + ": no such process");
    long Fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(Pid), 0);
    if (Fd < 0) return fail("open " + std::to_string(Pid) + ": " + errnoText(errno));
    auto P = std::make_unique<PidfdProcess>(posix::UniqueFd(static_cast<int>(Fd)), Pid, Proc_.get());
    // Kernel threads are never ended, whatever their name; an exited
    // process awaiting its parent's wait is not running any more.
    std::optional<ProcStat> S = readStat(Proc_.get(), Pid);
    if (!S || isKernelThread(*S)) return fail("open " + std::to_string(Pid) + ": not a user process");
    if (S->State == 'Z' || S->State == 'X') return fail("open " + std::to_string(Pid) + ": process has exited");
    return std::unique_ptr<OpenedProcess>(std::move(P));
  }

 private:
  posix::UniqueFd Proc_;
  int OpenErrno_;
};

}  // namespace

ProcessSource& osProcessSource() {
  static LinuxProcessSource Src;
  return Src;
}

}  // namespace vantiro

// The process list and termination: the OS process source behind a seam,
// and the rules for which processes are shown, how they are ordered and
// which may be ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/system.hpp"

namespace vantiro {

// One row of the list.
struct ProcInfo {
  std::int32_t PID = 0;
  std::string Name;       // executable file name, case kept
  std::uint64_t RSS = 0;  // working set in whole MiB (remainder dropped)
  double CPU = 0;         // lifetime average, percent of one processor, one decimal
};

// One process as the enumeration saw it, with what the enumeration has at
// no extra cost (Windows: the snapshot's image name; Linux: the resident
// set). The rest comes from details().
struct ProcessEntry {
  std::int32_t PID = 0;
  std::optional<std::string> Name;
  std::optional<std::uint64_t> WorkingSetBytes;
};

// What the list shows of one process; each figure is nullopt when unreadable.
struct ProcessFigures {
  std::optional<std::uint64_t> WorkingSetBytes;
  std::optional<double> CpuSeconds;   // user + kernel time
  std::optional<double> LifeSeconds;  // from the process's start to now
};

struct ProcessDetails {
  std::string Name;
  ProcessFigures Figures;
};

// One process held open: the ID cannot come to mean another process while
// this lives (Windows: the process handle; Linux: a pidfd).
class OpenedProcess {
 public:
  virtual ~OpenedProcess() = default;
  // File name of the executable image; nullopt when unreadable.
  virtual std::optional<std::string> imageName() = 0;
  // Forced, immediate end (Windows exit code 1; Linux SIGKILL).
  virtual Status terminate() = 0;
};

// The process seam. Implementations are thread-safe.
class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  virtual Result<std::vector<ProcessEntry>> enumerate() = 0;
  // Name and figures of an enumerated process; nullopt when its name cannot
  // be read or it is no user process (Linux kernel threads).
  virtual std::optional<ProcessDetails> details(const ProcessEntry& E) = 0;
  // Fails when no running process has this ID or it cannot be opened.
  virtual Result<std::unique_ptr<OpenedProcess>> open(std::int32_t Pid) = 0;
};

// Toolhelp32 and the process query functions on Windows, /proc and pidfds
// on Linux.
ProcessSource& osProcessSource();

// Lower-case image names that are never listed or ended: Windows' core
// processes, the shell and the agent's own names (on Linux also the names
// of the agent's programs there). Built on first use, never changed.
const std::set<std::string>& protectedImages();

// True for IDs up to 4, for SelfPid, and for names (compared in lower case)
// in protectedImages(). An empty name is protected only by its ID.
bool isProtected(std::string_view Name, std::int32_t Pid, std::int32_t SelfPid);
// The same against the calling process's own ID.
bool isProtected(std::string_view Name, std::int32_t Pid);

// 100 x CpuSeconds / LifeSeconds rounded to one decimal; 0 when either is
// missing or the life is not positive.
double lifetimeCpuPercent(const ProcessFigures& F);

inline constexpr std::size_t MaxListedProcesses = 80;
inline constexpr std::size_t MaxKillIds = 20;

// Largest RSS first, equal RSS by lower-cased name (byte order); then only
// the first Max rows are kept.
void sortAndCut(std::vector<ProcInfo>& Rows, std::size_t Max = MaxListedProcesses);

// Enumerates Src, skips unnamed and protected processes, reads the figures
// of the rest, then sorts and cuts. Entries whose working set the
// enumeration gave are read largest first and only until no further one
// could make the cut. Fails only when enumeration fails.
Result<std::vector<ProcInfo>> listProcesses(ProcessSource& Src, std::int32_t SelfPid,
                                            std::size_t Max = MaxListedProcesses);

struct KillOutcome {
  std::vector<std::int32_t> Denied, Killed;
};
// Each ID in order (repeats handled each time): not running, protected or
// not ended goes to Denied, ended to Killed.
KillOutcome killProcesses(ProcessSource& Src, const std::vector<std::int32_t>& Pids, std::int32_t SelfPid);

// Pure parts of the Linux source, exposed for tests.
struct ProcStat {
  std::string Comm;
  char State = '?';  // 'R', 'S', ..., 'Z' for an exited process not yet reaped
  std::uint64_t Flags = 0;
  std::uint64_t UTime = 0, STime = 0;  // clock ticks
  std::uint64_t StartTime = 0;         // clock ticks after boot
  std::uint64_t RssPages = 0;
};
// /proc/<pid>/stat; the name may itself hold blanks and parentheses.
std::optional<ProcStat> parseProcPidStat(std::string_view Text);
// Resident pages, the second field of /proc/<pid>/statm.
std::optional<std::uint64_t> parseProcStatmResident(std::string_view Text);
// True when the flags mark a kernel thread.
bool isKernelThread(const ProcStat& S);
using platform::exeLinkName;

}  // namespace vantiro

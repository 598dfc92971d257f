// The process source on Windows: Toolhelp32 for the list, one opened
// process handle for the checks and the termination.
#include "host/process_list.hpp"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro {

// Adds no names of its own, where the Linux source adds three.
std::vector<std::string> platformProtectedImages() { return {}; }

namespace {

// Joins the two halves into one 64-bit count of 100-nanosecond units. The high half is widened
// before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5 give
// 4294967301.
std::uint64_t fileTime(const FILETIME& T) {
  return (static_cast<std::uint64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime;
}

std::optional<std::string> imageNameOf(HANDLE H) {
  wchar_t Buf[MAX_PATH * 4];
  // Goes in as the buffer's capacity in characters and comes back as the path's length without the
  // terminator. A path that does not fit makes the call fail, so the name is then unreadable
  // rather than cut short.
  DWORD Len = static_cast<DWORD>(std::size(Buf));
  if (!::QueryFullProcessImageNameW(H, 0, Buf, &Len)) return std::nullopt;
  std::wstring_view Path(Buf, Len);
  std::size_t Sep = Path.find_last_of(L"\\/");
  if (Sep != std::wstring_view::npos) Path.remove_prefix(Sep + 1);
  return win::narrow(Path);
}

class HandleProcess final : public OpenedProcess {
 public:
  HandleProcess(win::ScopedHandle H, std::int32_t Pid) : H_(std::move(H)), Pid_(Pid) {}

  std::optional<std::string> imageName() override { return imageNameOf(H_.get()); }

  Status terminate() override {
    if (!::TerminateProcess(H_.get(), 1))
      return fail(win::lastErrorMessage("terminate " + std::to_string(Pid_)));
    return ok();
  }

 private:
  win::ScopedHandle H_;
  std::int32_t Pid_;
};

class WindowsProcessSource final : public ProcessSource {
 public:
  Result<std::vector<ProcessEntry>> enumerate() override {
    win::ScopedHandle Snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!Snap) return fail(win::lastErrorMessage("process snapshot"));
    PROCESSENTRY32W E{};
    // Must be set before the first call, which fails on a structure of unknown size.
    E.dwSize = sizeof E;
    std::vector<ProcessEntry> Out;
    if (!::Process32FirstW(Snap.get(), &E)) return fail(win::lastErrorMessage("process snapshot"));
    do {
      std::string Name = win::narrow(E.szExeFile);
      // An empty name becomes nullopt, which details() takes as a reason to leave the process out.
      // The working set stays nullopt because the snapshot does not carry it.
      Out.push_back({static_cast<std::int32_t>(E.th32ProcessID),
                     Name.empty() ? std::nullopt : std::optional<std::string>(std::move(Name)),
                     std::nullopt});
    } while (::Process32NextW(Snap.get(), &E));
    return Out;
  }

  Result<std::unique_ptr<OpenedProcess>> open(std::int32_t Pid) override {
    // Both rights are asked for at once, so the name check and the termination go through the same
    // handle and cannot hit two different processes that shared an ID.
    win::ScopedHandle H(
        ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(Pid)));
    if (!H) return fail(win::lastErrorMessage("open " + std::to_string(Pid)));
    DWORD Code = 0;
    // A handle can outlive its process; such an ID no longer names a running one.
    if (::GetExitCodeProcess(H.get(), &Code) && Code != STILL_ACTIVE)
      return fail("open " + std::to_string(Pid) + ": process has exited");
    return std::unique_ptr<OpenedProcess>(std::make_unique<HandleProcess>(std::move(H), Pid));
  }

  // The name is the snapshot's; a process that cannot be opened is still
  // listed, with its figures unread.
  std::optional<ProcessDetails> details(const ProcessEntry& E) override {
    if (!E.Name) return std::nullopt;
    return ProcessDetails{*E.Name, figures(static_cast<DWORD>(E.PID))};
  }

 private:
  static ProcessFigures figures(DWORD Id) {
    ProcessFigures F;
    win::ScopedHandle H(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, Id));
    // Some processes refuse the memory-read right but grant the limited query, so a second try
    // with less access can still yield figures.
    if (!H) H.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Id));
    if (!H) return F;
    PROCESS_MEMORY_COUNTERS M{};
    M.cb = sizeof M;
    if (::GetProcessMemoryInfo(H.get(), &M, sizeof M)) F.WorkingSetBytes = M.WorkingSetSize;
    FILETIME Created, Exited, Kernel, User, Now;
    if (::GetProcessTimes(H.get(), &Created, &Exited, &Kernel, &User)) {
      ::GetSystemTimeAsFileTime(&Now);
      // FILETIME counts 10,000,000 units a second: kernel 20,000,000 plus user 10,000,000 gives
      // 3.0 seconds.
      F.CpuSeconds = static_cast<double>(fileTime(Kernel) + fileTime(User)) / 1e7;
      // Each time becomes a double before the subtraction. If the system clock was set back to
      // before the process's start, the result is then negative instead of a huge wrapped number,
      // and lifetimeCpuPercent() gives 0 for it.
      F.LifeSeconds = (static_cast<double>(fileTime(Now)) - static_cast<double>(fileTime(Created))) / 1e7;
    }
    return F;
  }
};

}  // namespace

ProcessSource& osProcessSource() {
  static WindowsProcessSource Src;
  return Src;
}

}  // namespace vantiro

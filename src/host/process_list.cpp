/*
 * Lists the processes that use the most memory and ends chosen ones, applying isProtected in both
 * cases. The system is reached through a ProcessSource: listProcesses enumerates entries, reads
 * details only where needed and leaves the final order to sortAndCut, while killProcesses opens,
 * checks and terminates one process at a time. The functions at the end turn the text of Linux
 * proc files into numbers and need no ProcessSource.
 */
#include "host/process_list.hpp"

#include <algorithm>
#include <array>

#include "base/strings.hpp"
#include "metrics/snapshot.hpp"
#include "platform/system.hpp"

namespace vantiro {

// The agent's names on the platform beyond the shared set (process_list_<os>.cpp).
std::vector<std::string> platformProtectedImages();

// Built on the first call, which the language makes thread-safe for a local static. isProtected
// looks up lower-cased names, so entries from platformProtectedImages must be lower case to match.
const std::set<std::string>& protectedImages() {
  static const std::set<std::string> Names = [] {
    std::set<std::string> S = {"system",      "smss.exe",      "csrss.exe",        "wininit.exe",
                               "winlogon.exe", "services.exe", "lsass.exe",        "svchost.exe",
                               "fontdrvhost.exe", "dwm.exe",   "explorer.exe",     "vantiro.exe",
                               "ludrane.exe",  "quendle-agent.exe"};
    for (std::string& N : platformProtectedImages()) S.insert(std::move(N));
    return S;
  }();
  return Names;
}

bool isProtected(std::string_view Name, std::int32_t Pid, std::int32_t SelfPid) {
  // This also catches 0 and negative IDs, which POSIX kill takes as process groups.
  if (Pid <= 4 || Pid == SelfPid) return true;
  if (Name.empty()) return false;
  return protectedImages().count(toLowerAscii(Name)) > 0;
}

bool isProtected(std::string_view Name, std::int32_t Pid) {
  return isProtected(Name, Pid, static_cast<std::int32_t>(platform::currentProcessId()));
}

double lifetimeCpuPercent(const ProcessFigures& F) {
  // A missing figure or a life of zero gives 0, which avoids dividing by zero. Otherwise 30 CPU
  // seconds in a life of 1200 make 2.5; several busy cores can bring the figure above 100.
  if (!F.CpuSeconds || !F.LifeSeconds || *F.LifeSeconds <= 0 || *F.CpuSeconds < 0) return 0;
  return round1(100.0 * *F.CpuSeconds / *F.LifeSeconds);
}

void sortAndCut(std::vector<ProcInfo>& Rows, std::size_t Max) {
  struct Keyed {
    std::string Lower;
    ProcInfo Row;
  };
  std::vector<Keyed> K;
  K.reserve(Rows.size());
  // Braces evaluate left to right, so the name is read before R is moved away. Lower-casing once
  // per row saves doing it in every comparison.
  for (ProcInfo& R : Rows) K.push_back({toLowerAscii(R.Name), std::move(R)});
  auto Before = [](const Keyed& A, const Keyed& B) {
    if (A.Row.RSS != B.Row.RSS) return A.Row.RSS > B.Row.RSS;
    return A.Lower < B.Lower;
  };
  std::size_t Keep = std::min(Max, K.size());
  std::partial_sort(K.begin(), K.begin() + static_cast<std::ptrdiff_t>(Keep), K.end(), Before);
  Rows.clear();
  for (std::size_t I = 0; I < Keep; ++I) Rows.push_back(std::move(K[I].Row));
}

Result<std::vector<ProcInfo>> listProcesses(ProcessSource& Src, std::int32_t SelfPid, std::size_t Max) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  Result<std::vector<ProcessEntry>> All = Src.enumerate();
  if (!All) return fail(All.error());
  std::vector<ProcInfo> Rows;
  auto Take = [&](const ProcessEntry& E) {
    std::optional<ProcessDetails> D = Src.details(E);
    if (!D || D->Name.empty() || isProtected(D->Name, E.PID, SelfPid)) return;
    // The entry's own size comes first because the groups below are formed with it; a different
    // figure here would upset the count that ends the loop.
    std::uint64_t Ws = E.WorkingSetBytes ? *E.WorkingSetBytes : D->Figures.WorkingSetBytes.value_or(0);
    Rows.push_back({E.PID, std::move(D->Name), Ws / MiB, lifetimeCpuPercent(D->Figures)});
  };
  std::vector<const ProcessEntry*> Sized;
  Sized.reserve(All->size());
  for (const ProcessEntry& E : *All) {
    if (E.PID <= 4 || E.PID == SelfPid) continue;  // protected whatever the name
    if (E.Name && (E.Name->empty() || isProtected(*E.Name, E.PID, SelfPid))) continue;
    // Entries without a size cannot be ranked beforehand, so their details are read right away.
    if (E.WorkingSetBytes)
      Sized.push_back(&E);
    else
      Take(E);
  }
  // Reading a process costs far more than its working set did, so those
  // with one are read by whole groups of equal RSS, largest first, until the
  // rows ranked at or above the group fill the list: no later one could
  // make the cut, whatever its name.
  auto MibOf = [&](const ProcessEntry* E) { return *E->WorkingSetBytes / MiB; };
  std::sort(Sized.begin(), Sized.end(), [&](auto* A, auto* B) { return MibOf(A) > MibOf(B); });
  for (std::size_t I = 0; I < Sized.size();) {
    std::uint64_t Group = MibOf(Sized[I]);
    for (; I < Sized.size() && MibOf(Sized[I]) == Group; ++I) Take(*Sized[I]);
    // With Max 2 and listable processes of 500, 300, 300 and 100 MiB, the count is 1 after the
    // first group and 3 after the second, so the last is never read. Rows.size() would not do,
    // since rows taken earlier may be smaller than the group.
    auto AtOrAbove =
        std::count_if(Rows.begin(), Rows.end(), [&](const ProcInfo& R) { return R.RSS >= Group; });
    if (static_cast<std::size_t>(AtOrAbove) >= Max) break;
  }
  sortAndCut(Rows, Max);
  return Rows;
}

// Each entry of Pids lands in exactly one of the two lists; a process that cannot be opened or
// does not terminate counts as denied.
KillOutcome killProcesses(ProcessSource& Src, const std::vector<std::int32_t>& Pids, std::int32_t SelfPid) {
  KillOutcome Out;
  for (std::int32_t Pid : Pids) {
    // Refused IDs are never opened: nothing is done to the agent or the system's own processes.
    if (Pid <= 4 || Pid == SelfPid) {
      Out.Denied.push_back(Pid);
      continue;
    }
    Result<std::unique_ptr<OpenedProcess>> P = Src.open(Pid);
    if (!P || !*P) {
      Out.Denied.push_back(Pid);
      continue;
    }
    std::string Name = (*P)->imageName().value_or("");
    if (isProtected(Name, Pid, SelfPid) || !(*P)->terminate()) {
      Out.Denied.push_back(Pid);
      continue;
    }
    Out.Killed.push_back(Pid);
  }
  return Out;
}

std::optional<ProcStat> parseProcPidStat(std::string_view Text) {
  std::size_t Open = Text.find('(');
  // The name may itself hold blanks and brackets, so it ends at the last closing one: "42 (a) b) S
  // 1" gives the name "a) b".
  std::size_t Close = Text.rfind(')');
  if (Open == std::string_view::npos || Close == std::string_view::npos || Close < Open) return std::nullopt;
  // Fields 3 (the state) to 24 (rss), split at blanks; field N is F[N - 3].
  std::array<std::string_view, 22> F;
  std::size_t Count = 0;
  std::string_view Rest = Text.substr(Close + 1);
  for (std::size_t I = 0; I < Rest.size() && Count < F.size();) {
    while (I < Rest.size() && (Rest[I] == ' ' || Rest[I] == '\n')) ++I;
    std::size_t J = I;
    while (J < Rest.size() && Rest[J] != ' ' && Rest[J] != '\n') ++J;
    if (J > I) F[Count++] = Rest.substr(I, J - I);
    I = J;
  }
  if (Count < F.size() || F[0].size() != 1) return std::nullopt;
  // N must be 3 to 24, so field 14 is F[11]. A negative or non-numeric value in one of the five
  // fields read below fails the whole parse.
  auto Field = [&](std::size_t N) -> std::optional<std::uint64_t> {  // N counts from 1, as proc(5) does
    auto V = parseInt(F[N - 3]);
    if (!V || *V < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*V);
  };
  auto Flags = Field(9), UTime = Field(14), STime = Field(15), Start = Field(22), Rss = Field(24);
  if (!Flags || !UTime || !STime || !Start || !Rss) return std::nullopt;
  ProcStat S;
  S.Comm = std::string(Text.substr(Open + 1, Close - Open - 1));
  S.State = F[0][0];
  S.Flags = *Flags;
  S.UTime = *UTime;
  S.STime = *STime;
  S.StartTime = *Start;
  S.RssPages = *Rss;
  return S;
}

// Takes the second field, which counts pages and not bytes: "1234 567 89" gives 567.
std::optional<std::uint64_t> parseProcStatmResident(std::string_view Text) {
  std::size_t Sp = Text.find(' ');
  if (Sp == std::string_view::npos) return std::nullopt;
  std::string_view Rest = Text.substr(Sp + 1);
  auto V = parseInt(Rest.substr(0, Rest.find_first_of(" \n")));
  if (!V || *V < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*V);
}

// Only one bit decides: flags 0x00208040 give true, 0x00400040 give false.
bool isKernelThread(const ProcStat& S) {
  constexpr std::uint64_t PfKthread = 0x00200000;
  return (S.Flags & PfKthread) != 0;
}

}  // namespace vantiro

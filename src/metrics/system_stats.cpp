// The OS-independent part of the machine statistics: load arithmetic and /proc parsers.
#include "metrics/system_stats.hpp"

#include <charconv>
#include <utility>

namespace vantiro {

namespace {

bool isBlank(char C) { return C == ' ' || C == '\t'; }

// The next blank-separated field of Line, consumed; empty at the end.
std::string_view nextField(std::string_view& Line) {
  std::size_t B = 0;
  while (B < Line.size() && isBlank(Line[B])) ++B;
  std::size_t E = B;
  while (E < Line.size() && !isBlank(Line[E])) ++E;
  std::string_view F = Line.substr(B, E - B);
  Line.remove_prefix(E);
  return F;
}

std::optional<std::uint64_t> parseU64(std::string_view S) {
  std::uint64_t V = 0;
  auto [Ptr, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
  if (S.empty() || Ec != std::errc() || Ptr != S.data() + S.size()) return std::nullopt;
  return V;
}

// The line of Text that starts with Prefix (without its line feed).
std::optional<std::string_view> lineStartingWith(std::string_view Text, std::string_view Prefix) {
  std::size_t Pos = 0;
  while (Pos < Text.size()) {
    std::size_t End = Text.find('\n', Pos);
    if (End == std::string_view::npos) End = Text.size();
    std::string_view Line = Text.substr(Pos, End - Pos);
    if (Line.substr(0, Prefix.size()) == Prefix) return Line;
    Pos = End + 1;
  }
  return std::nullopt;
}

// "MemTotal:       16315236 kB" -> bytes.
std::optional<std::uint64_t> meminfoBytes(std::string_view Line) {
  Line.remove_prefix(Line.find(':') + 1);
  if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
  std::optional<std::uint64_t> V = parseU64(nextField(Line));
  std::string_view Unit = nextField(Line);
  if (!V || !nextField(Line).empty()) return std::nullopt;
  if (Unit.empty()) return V;
  if (Unit != "kB" || *V > UINT64_MAX / 1024) return std::nullopt;
  return *V * 1024;
}

}  // namespace

double busyPercent(const CPUTimes& Prev, const CPUTimes& Cur) {
  if (Cur.Busy <= Prev.Busy || Cur.Total <= Prev.Total) return 0;
  double Share = static_cast<double>(Cur.Busy - Prev.Busy) / static_cast<double>(Cur.Total - Prev.Total) * 100;
  // Linux's iowait may step backwards, which can push busy past total.
  return Share > 100 ? 100 : Share;
}

std::optional<CPUTimes> parseProcStatCPU(std::string_view ProcStat) {
  std::optional<std::string_view> Line = lineStartingWith(ProcStat, "cpu ");
  if (!Line) return std::nullopt;
  Line->remove_prefix(4);
  // user nice system idle iowait irq softirq steal; kernels before 2.6.11
  // stop after idle, later ones add guest and guest_nice, which are ignored.
  std::uint64_t F[8] = {};
  int N = 0;
  for (; N < 8; ++N) {
    std::string_view Text = nextField(*Line);
    if (Text.empty() || Text == "\r") break;
    std::optional<std::uint64_t> V = parseU64(Text);
    if (!V) return std::nullopt;
    F[N] = *V;
  }
  if (N < 4) return std::nullopt;
  std::uint64_t Total = 0;
  for (std::uint64_t V : F) {
    if (V > UINT64_MAX - Total) return std::nullopt;
    Total += V;
  }
  const std::uint64_t Idle = F[3] + F[4];
  return CPUTimes{Total - Idle, Total};
}

std::optional<MemoryStatus> parseProcMeminfo(std::string_view Meminfo) {
  std::optional<std::string_view> TotalLine = lineStartingWith(Meminfo, "MemTotal:");
  std::optional<std::string_view> AvailLine = lineStartingWith(Meminfo, "MemAvailable:");
  if (!TotalLine || !AvailLine) return std::nullopt;
  std::optional<std::uint64_t> Total = meminfoBytes(*TotalLine);
  std::optional<std::uint64_t> Avail = meminfoBytes(*AvailLine);
  if (!Total || !Avail) return std::nullopt;
  return MemoryStatus{*Total, *Avail};
}

CPULoadMeter::CPULoadMeter(Reader Read) : Read_(std::move(Read)) {
  if (Read_) {
    Result<CPUTimes> First = Read_();
    if (First) Prev_ = *First;
  }
}

Result<double> CPULoadMeter::query() {
  std::lock_guard<std::mutex> Lock(Mu_);
  if (!Read_) return fail("cpu times: no source");
  Result<CPUTimes> Cur = Read_();
  if (!Cur) return fail(Cur.error());
  double Share = Prev_ ? busyPercent(*Prev_, *Cur) : 0;
  Prev_ = *Cur;
  return Share;
}

}  // namespace vantiro

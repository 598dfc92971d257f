/*
 * Tests the arithmetic behind processor load and memory figures on fixed text and scripted
 * readings, without asking the operating system. parseProcStatCPU turns /proc/stat text into busy
 * and total counters, busyPercent compares two such readings, and CPULoadMeter keeps the previous
 * reading between queries. parseProcMeminfo stands apart and gives total and available memory.
 * Input that cannot be read yields an empty optional instead of zeros.
 */
#include "metrics/system_stats.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace vantiro {
namespace {

// Head of a real /proc/stat (4 processors, kernel 6.1).
constexpr std::string_view ProcStatSample =
    "cpu  10132153 290696 3084719 46828483 16683 0 25195 0 175628 0\n"
    "cpu0 1393280 32966 572056 13343292 6130 0 17875 0 23933 0\n"
    "cpu1 1335825 36287 535349 13369040 3390 0 3405 0 64150 0\n"
    "intr 199292 23 9 0 0 0 0 0 0 1 0 0 0 156 0 0 0\n"
    "ctxt 2343434\n"
    "btime 1699990000\n";

constexpr std::string_view MeminfoSample =
    "MemTotal:       16315236 kB\n"
    "MemFree:         1470904 kB\n"
    "MemAvailable:    9876544 kB\n"
    "Buffers:          443180 kB\n"
    "Cached:          8120424 kB\n"
    "SwapCached:            0 kB\n"
    "HugePages_Total:       0\n";

TEST(ParseProcStatCPU, SumsTheEightTimeFieldsOfTheAggregateLine) {
  std::optional<CPUTimes> T = parseProcStatCPU(ProcStatSample);
  ASSERT_TRUE(T);
  // Guest time (175628) is inside user already and must not count twice.
  EXPECT_EQ(T->Total, 60377929u);
  // Idle and iowait, the fourth and fifth fields, are the time not busy, which leaves 13532763.
  EXPECT_EQ(T->Busy, 60377929u - 46828483u - 16683u);
}

TEST(ParseProcStatCPU, HandlesShortAndMalformedText) {
  struct Case {
    const char* Name;
    std::string_view Text;
    // Both are empty where the parser must refuse the text. Fields missing after the fourth count
    // as 0, so 100 20 30 850 gives 150 busy of 1000; fields after the eighth are ignored.
    std::optional<std::uint64_t> Busy, Total;
  } Cases[] = {
      {"old kernel: four fields", "cpu  100 20 30 850\n", 150, 1000},
      {"no trailing line feed", "cpu  1 2 3 4 5 6 7 8", 1 + 2 + 3 + 6 + 7 + 8, 36},
      {"CRLF", "cpu  1 2 3 4 5 6 7 8 9 10\r\n", 27, 36},
      {"aggregate line not first", "intr 1 2\ncpu  1 1 1 1\n", 3, 4},
      {"only per-processor lines", "cpu0 1 2 3 4\ncpu1 1 2 3 4\n", std::nullopt, std::nullopt},
      {"too few fields", "cpu  1 2 3\n", std::nullopt, std::nullopt},
      {"non-numeric field", "cpu  1 2 x 4 5 6 7 8\n", std::nullopt, std::nullopt},
      {"negative field", "cpu  1 -2 3 4\n", std::nullopt, std::nullopt},
      {"overflowing field", "cpu  99999999999999999999 1 1 1\n", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::optional<CPUTimes> T = parseProcStatCPU(C.Text);
    ASSERT_EQ(T.has_value(), C.Total.has_value());
    if (!T) continue;
    EXPECT_EQ(T->Busy, *C.Busy);
    EXPECT_EQ(T->Total, *C.Total);
  }
}

TEST(ParseProcMeminfo, ReadsTotalAndAvailableInBytes) {
  std::optional<MemoryStatus> M = parseProcMeminfo(MeminfoSample);
  ASSERT_TRUE(M);
  // The kB of /proc/meminfo are units of 1024 bytes.
  EXPECT_EQ(M->TotalBytes, 16315236ull * 1024);
  EXPECT_EQ(M->AvailableBytes, 9876544ull * 1024);
}

TEST(ParseProcMeminfo, RefusesMissingOrMalformedFields) {
  // One bad field refuses the whole reading, even when the other is fine. In the overflow case the
  // number itself fits into 64 bits, but times 1024 it is about 1.02e20, above the limit of about
  // 1.8e19.
  const char* Cases[] = {
      "MemTotal:       16315236 kB\nMemFree:         1470904 kB\n",  // kernel without MemAvailable
      "MemTotal:       abc kB\nMemAvailable:    9876544 kB\n",
      "MemTotal:       16315236 MB\nMemAvailable:    9876544 kB\n",
      "MemTotal:       16315236 kB\nMemAvailable:\n",
      "MemTotal:       99999999999999999 kB\nMemAvailable:    1 kB\n",  // overflows as bytes
      "",
  };
  for (const char* Text : Cases) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(parseProcMeminfo(Text), std::nullopt);
  }
}

TEST(BusyPercent, IsTheElapsedShareLimitedToRange) {
  struct Case {
    const char* Name;
    CPUTimes Prev, Cur;
    // The share is busy growth over total growth: 50 of 200 is 25 percent. The counters are
    // unsigned, so one that went backwards must not be subtracted blindly, as the difference would
    // wrap to a huge number; such cases give 0, and 300 busy of 100 elapsed is held at 100.
    double Want;
  } Cases[] = {
      {"quarter busy", {100, 1000}, {150, 1200}, 25},
      {"fully busy", {0, 0}, {500, 500}, 100},
      {"no busy time elapsed", {100, 1000}, {100, 2000}, 0},
      {"nothing elapsed", {100, 1000}, {100, 1000}, 0},
      {"busy counter went backwards", {500, 1000}, {400, 2000}, 0},
      {"total counter went backwards", {100, 2000}, {200, 1000}, 0},
      {"busy ahead of total", {100, 1000}, {400, 1100}, 100},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_DOUBLE_EQ(busyPercent(C.Prev, C.Cur), C.Want);
  }
}

// A reader that plays back a scripted list of readings.
struct ScriptedTimes {
  std::deque<Result<CPUTimes>> Readings;
  Result<CPUTimes> operator()() {
    // A script needs one entry for every reading taken, as front() on an empty deque is undefined.
    Result<CPUTimes> R = Readings.front();
    Readings.pop_front();
    return R;
  }
};

TEST(CPULoadMeter, MeasuresFromTheBaselineAndReplacesItOnEveryQuery) {
  // Shared, so that copies of the lambda that captures it all draw from the same script.
  auto Script = std::make_shared<ScriptedTimes>();
  // The constructor takes the first entry as its baseline. The queries then see 50 of 100, a
  // failure, 10 of 100 measured against {50, 100}, and 0 of 100 measured against {60, 200}.
  Script->Readings = {CPUTimes{0, 0}, CPUTimes{50, 100}, fail("gone"), CPUTimes{60, 200}, CPUTimes{60, 300}};
  CPULoadMeter Meter([Script] { return (*Script)(); });
  EXPECT_EQ(Meter.query(), 50.0);
  EXPECT_FALSE(Meter.query().has_value());
  EXPECT_EQ(Meter.query(), 10.0);  // a failed reading left the baseline alone
  EXPECT_EQ(Meter.query(), 0.0);
}

TEST(CPULoadMeter, WithoutABaselineTheFirstQueryGivesZero) {
  auto Script = std::make_shared<ScriptedTimes>();
  // The baseline reading fails, so the first query has nothing to compare with: it gives 0 and
  // keeps {50, 100}. The second query then measures 50 of 100.
  Script->Readings = {fail("not yet"), CPUTimes{50, 100}, CPUTimes{100, 200}};
  CPULoadMeter Meter([Script] { return (*Script)(); });
  EXPECT_EQ(Meter.query(), 0.0);
  EXPECT_EQ(Meter.query(), 50.0);
}

}  // namespace
}  // namespace vantiro

/*
 * Tests collectMetrics, which asks a set of replaceable sources for time, load, temperature,
 * memory and GPUs and joins the answers into one Snapshot. The tests plug in FakeStats and small
 * lambdas, then check the call order, the rounding and what a failing or absent source leaves
 * behind. Several compare the JSON text as well, because it also shows which fields are left out.
 */
#include "metrics/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantiro {
namespace {

using ::testing::ElementsAre;

// Scripted statistics that note each call in a shared log.
class FakeStats : public SystemStats {
 public:
  // A null Log turns the recording off, for tests that do not check the order.
  explicit FakeStats(std::vector<std::string>* Log) : Log_(Log) {}
  Result<double> cpuBusyPercent() override {
    if (Log_) Log_->push_back("cpu");
    return Busy;
  }
  Result<MemoryStatus> memoryStatus() override {
    if (Log_) Log_->push_back("mem");
    return Mem;
  }
  // Both results start as successes with zero values; a test assigns a value or a failure before
  // collecting.
  Result<double> Busy = 0.0;
  Result<MemoryStatus> Mem = MemoryStatus{};

 private:
  std::vector<std::string>* Log_;
};

// 64 bits wide on purpose: 16 * GiB is 2^34 and would not fit into 32 bits.
constexpr std::uint64_t GiB = 1ull << 30;

TEST(CollectMetrics, AsksTheSourcesInOrderAndFillsTheSample) {
  std::vector<std::string> Log;
  FakeStats Stats(&Log);
  Stats.Busy = 12.25;
  // Total first, then available: 16 GiB less 6 GiB leaves 10 GiB in use, which is 10240 MiB.
  Stats.Mem = MemoryStatus{16 * GiB, 6 * GiB};
  MetricsSources Src;
  Src.Stats = &Stats;
  Src.UnixNow = [&] {
    Log.push_back("now");
    return std::int64_t{1700000000};
  };
  Src.CPUTemp = [&] {
    Log.push_back("temp");
    return CPUTempReading{"package", false, 54.3};
  };
  Src.Gpus = [&](const Context&) -> Result<std::vector<GPUMetric>> {
    Log.push_back("gpu");
    return std::vector<GPUMetric>{{1, 30, 60}, {0, 5, 45}};
  };

  Snapshot S = collectMetrics(Context(), Src);
  // The stamp comes before the possibly slow temperature read.
  EXPECT_THAT(Log, ElementsAre("now", "cpu", "temp", "mem", "gpu"));
  EXPECT_EQ(S.TS, 1700000000);
  // 12.25 is exact in binary, so this is a true half: 122.5 tenths round up to 123.
  EXPECT_EQ(S.CPU.Usage, 12.3);
  EXPECT_EQ(S.CPU.Temp, 54.3);
  EXPECT_EQ(S.CPU.TempSource, "package");
  EXPECT_FALSE(S.CPU.NeedsElevation);
  EXPECT_EQ(S.RAM.UsedMB, 10240u);
  EXPECT_EQ(S.RAM.TotalMB, 16384u);
  ASSERT_EQ(S.GPU.size(), 2u);
  EXPECT_EQ(S.GPU[0].ID, 1);  // order kept as the reader gave it
  EXPECT_EQ(S.GPU[1].Temp, 45);
  EXPECT_TRUE(S.Alerts.empty());
  // The elevation flag is false here and does not appear in the text at all.
  EXPECT_EQ(snapshotJson(S), R"({"ts":1700000000,"cpu":{"usage":12.3,"temp":54.3,"temp_source":"package"},)"
                             R"("gpu":[{"id":1,"usage":30,"temp":60},{"id":0,"usage":5,"temp":45}],)"
                             R"("ram":{"used_mb":10240,"total_mb":16384},"alerts":[]})");
}

// No failure reaches the caller: load and memory become 0 and the GPU list an empty array. The
// stamp is 0 because no clock is set.
TEST(CollectMetrics, FailingSourcesDegradeToZeroAndEmpty) {
  FakeStats Stats(nullptr);
  Stats.Busy = fail("cpu times: gone");
  Stats.Mem = fail("memory status: gone");
  MetricsSources Src;
  Src.Stats = &Stats;
  Src.CPUTemp = [] { return CPUTempReading{"none", false, 0}; };
  Src.Gpus = [](const Context&) -> Result<std::vector<GPUMetric>> { return fail("nvidia-smi: not found"); };

  Snapshot S = collectMetrics(Context(), Src);
  EXPECT_EQ(snapshotJson(S), R"({"ts":0,"cpu":{"usage":0,"temp":0,"temp_source":"none"},"gpu":[],)"
                             R"("ram":{"used_mb":0,"total_mb":0},"alerts":[]})");
}

TEST(CollectMetrics, AbsentSourcesGiveZeroValues) {
  MetricsSources Src;
  Snapshot S = collectMetrics(Context(), Src);
  // Without a temperature source temp_source is left out, whereas a source that answers "none"
  // above has it written.
  EXPECT_EQ(snapshotJson(S),
            R"({"ts":0,"cpu":{"usage":0,"temp":0},"gpu":[],"ram":{"used_mb":0,"total_mb":0},"alerts":[]})");
}

// Load is rounded to one decimal, so 99.96 becomes 100. Memory is cut down to whole MiB, and more
// available than total gives 0 in use instead of wrapping round.
TEST(CollectMetrics, RoundsLoadAndMemoryFigures) {
  struct Case {
    const char* Name;
    double Busy;
    // In the third case total is 3145726 bytes, 2 MiB after cutting, and 1048575 bytes are in use,
    // which gives 0. Subtracting the cut figures instead would give 2 - 1 = 1, so the difference
    // must be taken in bytes.
    MemoryStatus Mem;
    double WantUsage;
    std::uint64_t WantUsed, WantTotal;
  } Cases[] = {
      {"halves round up", 12.25, {16 * GiB, 6 * GiB}, 12.3, 10240, 16384},
      {"just below 100", 99.96, {16 * GiB, 16 * GiB}, 100, 0, 16384},
      {"under one MiB in use", 12.24, {(1ull << 20) * 2 - 1 + 1048575, (1ull << 20) * 2 - 1}, 12.2, 0, 2},
      {"available above total", 0, {1 * GiB, 2 * GiB}, 0, 0, 1024},
      {"total below one MiB", 0, {1048575, 0}, 0, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FakeStats Stats(nullptr);
    Stats.Busy = C.Busy;
    Stats.Mem = C.Mem;
    MetricsSources Src;
    Src.Stats = &Stats;
    Snapshot S = collectMetrics(Context(), Src);
    EXPECT_EQ(S.CPU.Usage, C.WantUsage);
    EXPECT_EQ(S.RAM.UsedMB, C.WantUsed);
    EXPECT_EQ(S.RAM.TotalMB, C.WantTotal);
  }
}

// The flag passes through only while the source is "none"; a package reading clears it even when
// the source had set it. The source name is kept unchanged.
TEST(CollectMetrics, NeedsElevationOnlyWithoutAPackageReading) {
  struct Case {
    CPUTempReading In;
    bool Want;
  } Cases[] = {
      {{"none", true, 0}, true},
      {{"none", false, 0}, false},
      {{"package", true, 61.5}, false},
      {{"package", false, 61.5}, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In.Source + (C.In.NeedsElevation ? " flagged" : ""));
    MetricsSources Src;
    Src.CPUTemp = [&] { return C.In; };
    Snapshot S = collectMetrics(Context(), Src);
    EXPECT_EQ(S.CPU.NeedsElevation, C.Want);
    EXPECT_EQ(S.CPU.TempSource, C.In.Source);
  }
}

TEST(CollectMetrics, PassesTheContextToTheGPUSource) {
  auto [Ctx, Cancel] = Context::withCancel(Context());
  // Cancelled before collecting: the GPU source is still called and must see the caller's own
  // context as done.
  Cancel();
  bool SawDone = false;
  MetricsSources Src;
  Src.Gpus = [&](const Context& C) -> Result<std::vector<GPUMetric>> {
    SawDone = C.done();
    return std::vector<GPUMetric>{};
  };
  collectMetrics(Ctx, Src);
  EXPECT_TRUE(SawDone);
}

}  // namespace
}  // namespace vantiro

#include "metrics/history.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantiro {
namespace {

using namespace std::chrono_literals;

Snapshot sample(std::int64_t TS, std::vector<GPUMetric> Gpus = {}, std::vector<std::string> Alerts = {}) {
  Snapshot S;
  S.TS = TS;
  S.CPU = {12.5, 54.3, "package", false};
  S.GPU = std::move(Gpus);
  S.RAM = {10240, 16384};
  S.Alerts = std::move(Alerts);
  return S;
}

std::vector<std::string> jsonSince(const MetricsHistory& H, std::int64_t Since = std::numeric_limits<std::int64_t>::min()) {
  std::vector<std::string> Out;
  H.forEachSince(Since, [&](const Snapshot& S) { Out.push_back(snapshotJson(S)); });
  return Out;
}

TEST(MetricsHistoryTest, GivesBackTheSamplesAsTheStreamWroteThem) {
  Snapshot NoReading = sample(2);
  NoReading.CPU = {3.1, 0, "none", true};
  Snapshot Unset = sample(3);
  Unset.CPU = {0, 0, "", false};
  Unset.RAM = {0, 0};
  Snapshot Odd = sample(4, {GPUMetric{0, 99.96, 40.25, "a name not kept"}, GPUMetric{12, 0.5, 86, {}}});
  Odd.CPU = {100, 107.9, "some other source", false};
  Odd.RAM = {std::uint64_t{3} << 30, (std::uint64_t{4} << 30) - 1};  // in MiB: 3 PiB, the most kept
  const Snapshot Cases[] = {
      sample(1),
      NoReading,
      Unset,
      Odd,
      sample(5, {GPUMetric{0, 97, 86, {}}, GPUMetric{1, 3, 41, {}}}, {"cpu_temp", "gpu0_temp", "gpu1_temp"}),
      sample(6, {GPUMetric{0, 97, 86, {}}, GPUMetric{1, 3, 41, {}}}, {"gpu1_temp"}),
      sample(7, {}, {"cpu_temp"}),
  };
  MetricsHistory H(100, 3600s);
  std::vector<std::string> Want;
  for (const Snapshot& S : Cases) {
    H.push(S);
    Want.push_back(snapshotJson(S));
  }
  EXPECT_EQ(jsonSince(H), Want);
}

TEST(MetricsHistoryTest, KeepsTheNewestWithinCapacityAndWindow) {
  struct Case {
    const char* Name;
    std::size_t Capacity;
    std::chrono::seconds Window;
    std::vector<std::int64_t> Pushed;
    std::vector<std::int64_t> Kept;
  };
  const Case Cases[] = {
      {"below capacity, all kept", 5, 3600s, {10, 11, 12}, {10, 11, 12}},
      {"capacity drops the oldest", 3, 3600s, {10, 11, 12, 13, 14}, {12, 13, 14}},
      {"a window old is dropped", 100, 10s, {10, 15, 19, 20, 25}, {19, 20, 25}},
      // One sample a second fills a 3600 s window with exactly 3600.
      {"an hour at one a second", 3600, 3600s, {}, {}},
      {"a clock set back keeps the order", 100, 3600s, {100, 101, 50, 51}, {100, 101, 50, 51}},
      {"capacity of one", 1, 3600s, {1, 2, 3}, {3}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    MetricsHistory H(C.Capacity, C.Window);
    std::vector<std::int64_t> Pushed = C.Pushed, Kept = C.Kept;
    if (Pushed.empty()) {
      for (std::int64_t T = 0; T < 4000; ++T) Pushed.push_back(T);
      for (std::int64_t T = 400; T < 4000; ++T) Kept.push_back(T);
    }
    for (std::int64_t T : Pushed) H.push(sample(T));
    std::vector<std::int64_t> Got;
    H.forEachSince(std::numeric_limits<std::int64_t>::min(), [&](const Snapshot& S) { Got.push_back(S.TS); });
    EXPECT_EQ(Got, Kept);
    EXPECT_EQ(H.size(), Kept.size());
  }
}

// GPU lists of changing length through many rounds of the ring: each sample
// keeps its own GPUs when older ones leave.
TEST(MetricsHistoryTest, GpuListsStayWithTheirSamplesAcrossEviction) {
  MetricsHistory H(7, 3600s);
  std::vector<std::string> All;
  for (std::int64_t T = 0; T < 60; ++T) {
    std::vector<GPUMetric> Gpus;
    for (std::int64_t K = 0; K < T % 4; ++K) Gpus.push_back(GPUMetric{K, double(T), double(K + 30), {}});
    Snapshot S = sample(T, Gpus, T % 3 == 0 && !Gpus.empty() ? std::vector<std::string>{"gpu0_temp"} : std::vector<std::string>{});
    H.push(S);
    All.push_back(snapshotJson(S));
  }
  EXPECT_EQ(jsonSince(H), std::vector<std::string>(All.end() - 7, All.end()));
}

TEST(MetricsHistoryTest, SinceGivesOnlyLaterSamples) {
  MetricsHistory H(100, 3600s);
  for (std::int64_t T : {100, 101, 102, 103}) H.push(sample(T));
  struct Case {
    std::int64_t Since;
    std::size_t Count;
  };
  for (const Case& C : {Case{0, 4}, Case{100, 3}, Case{101, 2}, Case{103, 0}, Case{500, 0}}) {
    SCOPED_TRACE(C.Since);
    auto Got = jsonSince(H, C.Since);
    ASSERT_EQ(Got.size(), C.Count);
    if (C.Count) {
      EXPECT_EQ(Got.front().rfind("{\"ts\":" + std::to_string(103 - C.Count + 1) + ",", 0), 0u) << Got.front();
    }
  }
}

TEST(MetricsHistoryTest, CapacityFollowsTheInterval) {
  struct Case {
    std::chrono::milliseconds Interval;
    std::size_t Want;
  };
  const HistoryLimits L;
  for (const Case& C : {Case{1000ms, 3600}, Case{3000ms, 1200}, Case{7000ms, 515}, Case{5ms, 3600},
                        Case{0ms, 3600}, Case{std::chrono::hours(2), 1}}) {
    SCOPED_TRACE(C.Interval.count());
    EXPECT_EQ(historyCapacity(L, C.Interval), C.Want);
  }
  // A full hour at one a second, with one GPU: about 170 KiB.
  EXPECT_EQ(MetricsHistory::fullBytes(3600, 1), 3600u * 48);
}

}  // namespace
}  // namespace vantiro

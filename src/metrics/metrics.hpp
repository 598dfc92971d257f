// Taking one Snapshot of the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "metrics/cputemp.hpp"
#include "metrics/snapshot.hpp"
#include "metrics/system_stats.hpp"

namespace vantiro {

// Where a sample's figures come from; tests replace any of them.
struct MetricsSources {
  SystemStats* Stats = nullptr;
  std::function<CpuTempReading()> CpuTemp;
  std::function<Result<std::vector<GPUMetric>>(const Context&)> Gpus;
  std::function<std::int64_t()> UnixNow;
};

// The OS statistics, the CPU temperature cache, the GPU readers, the system clock.
MetricsSources defaultMetricsSources();

// Never fails: each source that fails leaves its fields at 0 or empty. The
// context bounds the GPU tool. Alerts stay empty; AlertState::evaluate fills them.
// Safe to call from several threads at once.
Result<Snapshot> collectMetrics(const Context& Ctx, const MetricsSources& Src);

}  // namespace vantiro

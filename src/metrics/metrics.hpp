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

// Where a sample's figures come from; tests replace any of them. A null or
// empty source counts as absent and leaves its fields at 0 or empty.
struct MetricsSources {
  SystemStats* Stats = nullptr;  // processor load and memory
  std::function<CPUTempReading()> CPUTemp;
  std::function<Result<std::vector<GPUMetric>>(const Context&)> Gpus;
  std::function<std::int64_t()> UnixNow;  // whole seconds since 1970 UTC
};

// The OS statistics, the CPU temperature cache, the GPU readers, the system
// clock. Takes the processor-load baseline if nothing has yet.
MetricsSources defaultMetricsSources();

// Sources are asked in this order: clock, processor load, CPU temperature,
// memory, GPUs; TS therefore marks the start of collection. Never fails and
// logs nothing: each source that fails leaves its fields at 0 or empty. The
// context is passed to the GPU source (it bounds the GPU tool). Alerts stay
// empty; AlertState::evaluate fills them. Holds no lock of its own; safe to
// call from several threads at once if the sources are.
Snapshot collectMetrics(const Context& Ctx, const MetricsSources& Src);

}  // namespace vantiro

// The production metric sources, kept apart so tests link without the GPU readers.
#include <chrono>

#include "metrics/gpu.hpp"
#include "metrics/metrics.hpp"

namespace vantiro {

MetricsSources defaultMetricsSources() {
  MetricsSources Src;
  Src.Stats = &osSystemStats();
  Src.CPUTemp = [] { return cpuTempSources().cpuTempSnapshotFull(); };
  Src.Gpus = [](const Context& Ctx) { return readGPUs(Ctx); };
  Src.UnixNow = [] {
    using namespace std::chrono;
    return static_cast<std::int64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
  };
  return Src;
}

}  // namespace vantiro

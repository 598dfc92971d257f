// Taking one Snapshot from the metric sources.
#include "metrics/metrics.hpp"

namespace vantiro {

Snapshot collectMetrics(const Context& Ctx, const MetricsSources& Src) {
  Snapshot S;
  // Stamped first: the temperature read below may take seconds.
  if (Src.UnixNow) S.TS = Src.UnixNow();

  if (Src.Stats) {
    Result<double> Busy = Src.Stats->cpuBusyPercent();
    if (Busy) S.CPU.Usage = round1(*Busy);
  }

  if (Src.CPUTemp) {
    CPUTempReading T = Src.CPUTemp();
    S.CPU.Temp = T.Temp;
    // Must come before the next statement, which moves Source away.
    S.CPU.NeedsElevation = T.NeedsElevation && T.Source != "package";
    S.CPU.TempSource = std::move(T.Source);
  }

  if (Src.Stats) {
    Result<MemoryStatus> M = Src.Stats->memoryStatus();
    if (M) {
      // The figures are unsigned: without the test, more available than total memory would wrap to
      // a huge value.
      const std::uint64_t Used = M->TotalBytes > M->AvailableBytes ? M->TotalBytes - M->AvailableBytes : 0;
      // Shifting by 20 divides by 1048576 and rounds down, so 8589934592 bytes give 8192.
      S.RAM.UsedMB = Used >> 20;
      S.RAM.TotalMB = M->TotalBytes >> 20;
    }
  }

  if (Src.Gpus) {
    Result<std::vector<GPUMetric>> G = Src.Gpus(Ctx);
    if (G) S.GPU = std::move(*G);
  }

  return S;
}

}  // namespace vantiro

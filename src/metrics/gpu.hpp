// NVIDIA GPU utilisation and temperature, through NVML or nvidia-smi.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "metrics/snapshot.hpp"

namespace vantiro {

struct GpuReaderOptions {
  std::chrono::steady_clock::duration CacheAge = std::chrono::seconds(2);
  std::chrono::steady_clock::duration SmiTimeout = std::chrono::seconds(2);
  std::string SmiProgram = "nvidia-smi";
  // Where the NVML library is loaded from; empty: findNVML().
  std::string NvmlPath;
};

// The parsed "index, utilization, temperature" lines of nvidia-smi; blank and
// short lines are skipped, unparsable fields read 0.
std::vector<GPUMetric> parseSmiOutput(std::string_view Out);

// The NVML library to load: %SystemRoot%\System32\nvml.dll, the NVSMI folder,
// C:\Windows\System32\nvml.dll, else the bare name (libnvidia-ml.so.1 on Linux).
std::string findNVML();

class NvmlLibrary;

// The readers with their process-wide state: NVML loaded once, a 2 s cache of
// the last non-empty list. Thread-safe.
class GpuReader {
 public:
  explicit GpuReader(GpuReaderOptions Opt = {});
  ~GpuReader();
  Result<std::vector<GPUMetric>> readGPUs(const Context& Ctx);
  Result<std::vector<GPUMetric>> readGPUsNVML();
  Result<std::vector<GPUMetric>> readGPUsSMI(const Context& Ctx);
  bool ensureNVML();

 private:
  GpuReaderOptions Opt_;
  std::once_flag NvmlOnce_;
  std::unique_ptr<NvmlLibrary> Nvml_;  // set when loading and init succeeded
  std::mutex CacheMu_;
  std::vector<GPUMetric> Cache_;
  std::chrono::steady_clock::time_point CacheTime_{};
};

// The process's reader, used by collectMetrics.
Result<std::vector<GPUMetric>> readGPUs(const Context& Ctx);

}  // namespace vantiro

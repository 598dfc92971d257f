// NVIDIA GPU utilisation and temperature, through NVML or nvidia-smi.
#pragma once

#include <atomic>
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

struct GPUReaderOptions {
  // A non-empty list is served from the cache while younger than this.
  std::chrono::steady_clock::duration CacheAge = std::chrono::seconds(2);
  // Longest nvidia-smi run; the caller's context may end it sooner.
  std::chrono::steady_clock::duration SMITimeout = std::chrono::seconds(2);
  std::string SMIProgram = "nvidia-smi";
  // After a read that found neither a usable library nor a working tool, the
  // next ones fail at once with the same error for this long, doubled for
  // each further failure in a row up to FailurePauseMax: a PC without an
  // NVIDIA GPU looks for the tool twice a minute, not on every sample.
  std::chrono::steady_clock::duration FailurePause = std::chrono::milliseconds(800);
  std::chrono::steady_clock::duration FailurePauseMax = std::chrono::seconds(30);
  // Where the NVML library is loaded from; empty: findNVML().
  std::string NVMLPath;
  // The clock the cache ages by.
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
};

// The parsed "index, utilization, temperature" lines of nvidia-smi; blank and
// short lines are skipped, unparsable fields read 0, further fields are ignored.
std::vector<GPUMetric> parseSMIOutput(std::string_view Out);

// The NVML library to load. Windows: %SystemRoot%\System32\nvml.dll (relative
// System32\nvml.dll when SystemRoot is unset), the NVSMI folder,
// C:\Windows\System32\nvml.dll, the first that is a file, else the bare
// "nvml.dll". Linux: "libnvidia-ml.so.1".
std::string findNVML();

class NVMLLibrary;

// Loads the library at Path and initialises it ("nvmlInit status %d").
Result<std::unique_ptr<NVMLLibrary>> loadNVML(const std::string& Path);

// The readers with their state: NVML loaded once per reader, a cache of the
// last non-empty list. All methods are thread-safe and log nothing.
class GPUReader {
 public:
  explicit GPUReader(GPUReaderOptions Opt = {});
  ~GPUReader();
  GPUReader(const GPUReader&) = delete;
  GPUReader& operator=(const GPUReader&) = delete;

  // The cached list when fresh; else NVML, falling back to nvidia-smi (bounded
  // by Ctx and SMITimeout). Fails with the nvidia-smi error when both fail,
  // and with that error again, without reading, during the failure pause.
  // The cache lock is never held while the GPUs are read.
  Result<std::vector<GPUMetric>> readGPUs(const Context& Ctx);
  // Fails with "nvml unavailable", "nvmlDeviceGetCount %d" or "nvml no devices".
  Result<std::vector<GPUMetric>> readGPUsNVML();
  // An empty output is an empty list, not an error.
  Result<std::vector<GPUMetric>> readGPUsSMI(const Context& Ctx);
  // The first call loads and initialises NVML (concurrent first callers wait);
  // a failure is final for this reader.
  bool ensureNVML();

 private:
  GPUReaderOptions Opt_;
  std::once_flag NVMLOnce_;
  std::unique_ptr<NVMLLibrary> NVML_;  // set when loading and init succeeded
  std::atomic<bool> NVMLUsable_{false};
  std::mutex CacheMu_;
  std::vector<GPUMetric> Cache_;
  std::chrono::steady_clock::time_point CacheTime_{};
  int FailuresInARow_ = 0;
  std::chrono::steady_clock::time_point RetryAt_{};
  Error LastError_;
};

// The process's reader (default options), used by the metrics collector.
Result<std::vector<GPUMetric>> readGPUs(const Context& Ctx);

}  // namespace vantiro

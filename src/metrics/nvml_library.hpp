// The NVIDIA management library, loaded at run time, and the entry points used.
//
// SharedLibrary is the OS part (nvml_library_linux.cpp, nvml_library_windows.cpp);
// NvmlLibrary resolves and calls the NVML entry points through it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace vantiro {

// A shared library (.so / .dll) held loaded for the object's life.
class SharedLibrary {
 public:
  using Proc = void (*)();

  // Path is a full path, or a bare name found by the system's library search.
  // The error names the path and the system's reason.
  static Result<SharedLibrary> open(const std::string& Path);

  SharedLibrary(SharedLibrary&&) noexcept;
  SharedLibrary& operator=(SharedLibrary&&) noexcept;
  ~SharedLibrary();

  // The exported function Name, or nullptr when the library has none.
  Proc symbol(const char* Name) const;

 private:
  struct Impl;
  explicit SharedLibrary(std::unique_ptr<Impl> I);
  std::unique_ptr<Impl> Impl_;
};

namespace nvml {

using Return = int;  // NVML status; 0 is success
inline constexpr Return Success = 0;

using Device = struct DeviceTag*;  // opaque to the caller

// What nvmlDeviceGetUtilizationRates fills, in this order.
struct Utilization {
  unsigned int GPU;     // percent
  unsigned int Memory;  // not used
};

using InitFn = Return (*)();
using CountFn = Return (*)(unsigned int* Count);
using HandleFn = Return (*)(unsigned int Index, Device* Out);
using UtilFn = Return (*)(Device D, Utilization* Out);
using TempFn = Return (*)(Device D, int Sensor, unsigned int* Celsius);

inline constexpr int TemperatureGpu = 0;  // the GPU core sensor

}  // namespace nvml

// The loaded NVML with its entry points. Thread-safe; nvmlShutdown is never
// called, so the library stays initialised while this object lives.
class NvmlLibrary {
 public:
  // Loads Path and looks up nvmlInit_v2, nvmlDeviceGetCount_v2 and
  // nvmlDeviceGetHandleByIndex_v2, each falling back to the name without "_v2".
  // Fails when loading fails or one of the three is missing under both names.
  // Does not initialise.
  static Result<std::unique_ptr<NvmlLibrary>> load(const std::string& Path);

  nvml::Return init();
  nvml::Return deviceCount(unsigned int& Count);
  nvml::Return deviceHandle(unsigned int Index, nvml::Device& Out);

  // Looked up on the first call; nullopt when the library lacks the entry point.
  std::optional<nvml::Return> utilization(nvml::Device D, nvml::Utilization& Out);
  std::optional<nvml::Return> temperature(nvml::Device D, int Sensor, unsigned int& Celsius);

 private:
  // An entry point resolved on first use.
  template <class Fn>
  struct LazyProc {
    const char* Name;
    std::once_flag Once;
    Fn Ptr = nullptr;
  };
  template <class Fn>
  Fn resolve(LazyProc<Fn>& P);

  explicit NvmlLibrary(SharedLibrary Lib) : Lib_(std::move(Lib)) {}

  SharedLibrary Lib_;
  nvml::InitFn Init_ = nullptr;
  nvml::CountFn Count_ = nullptr;
  nvml::HandleFn Handle_ = nullptr;
  LazyProc<nvml::UtilFn> Util_{"nvmlDeviceGetUtilizationRates"};
  LazyProc<nvml::TempFn> Temp_{"nvmlDeviceGetTemperature"};
};

}  // namespace vantiro

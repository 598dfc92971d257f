// The NVIDIA management library, loaded at run time, and the entry points used.
//
// NVMLLibrary resolves and calls the NVML entry points through a
// platform::SharedLibrary; findNVML (nvml_library_linux.cpp,
// nvml_library_windows.cpp) says where the library is.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "platform/shared_library.hpp"

namespace vantiro {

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
using NameFn = Return (*)(Device D, char* Name, unsigned int Length);

// NVML_DEVICE_NAME_V2_BUFFER_SIZE: room for any name with its terminator.
inline constexpr unsigned int NameBufferSize = 96;

inline constexpr int TemperatureGPU = 0;  // the GPU core sensor

}  // namespace nvml

// The loaded NVML with its entry points. Thread-safe; nvmlShutdown is never
// called, so the library stays initialised while this object lives.
class NVMLLibrary {
 public:
  // Loads Path and looks up nvmlInit_v2, nvmlDeviceGetCount_v2 and
  // nvmlDeviceGetHandleByIndex_v2, each falling back to the name without "_v2".
  // Fails when loading fails or one of the three is missing under both names.
  // Does not initialise.
  static Result<std::unique_ptr<NVMLLibrary>> load(const std::string& Path);

  nvml::Return init();
  nvml::Return deviceCount(unsigned int& Count);
  nvml::Return deviceHandle(unsigned int Index, nvml::Device& Out);

  // Looked up on the first call; nullopt when the library lacks the entry point.
  std::optional<nvml::Return> utilization(nvml::Device D, nvml::Utilization& Out);
  std::optional<nvml::Return> temperature(nvml::Device D, int Sensor, unsigned int& Celsius);
  // The device's name; empty when the library lacks the entry point or fails.
  std::string name(nvml::Device D);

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

  explicit NVMLLibrary(platform::SharedLibrary Lib) : Lib_(std::move(Lib)) {}

  platform::SharedLibrary Lib_;
  nvml::InitFn Init_ = nullptr;
  nvml::CountFn Count_ = nullptr;
  nvml::HandleFn Handle_ = nullptr;
  LazyProc<nvml::UtilFn> Util_{"nvmlDeviceGetUtilizationRates"};
  LazyProc<nvml::TempFn> Temp_{"nvmlDeviceGetTemperature"};
  LazyProc<nvml::NameFn> Name_{"nvmlDeviceGetName"};
};

}  // namespace vantiro

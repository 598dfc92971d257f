// NVML's Linux library name.
#include "metrics/gpu.hpp"

namespace vantiro {

std::string findNVML() { return "libnvidia-ml.so.1"; }

}  // namespace vantiro

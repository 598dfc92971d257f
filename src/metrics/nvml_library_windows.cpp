// Where nvml.dll is looked for.
#include "metrics/gpu.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {

std::string findNVML() {
  // Without SystemRoot the first candidate is relative to the working folder.
  std::string Root = platform::getEnv("SystemRoot").value_or("");
  while (!Root.empty() && (Root.back() == '\\' || Root.back() == '/')) Root.pop_back();
  std::string First = Root.empty() ? "System32\\nvml.dll" : Root + "\\System32\\nvml.dll";
  for (const std::string& P : {First, std::string("C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvml.dll"),
                               std::string("C:\\Windows\\System32\\nvml.dll")})
    if (platform::isFile(P)) return P;
  return "nvml.dll";
}

}  // namespace vantiro

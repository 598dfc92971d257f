#include "app/run_mode.hpp"

namespace vantiro {

RunChoice chooseRunMode(const std::vector<std::string>& Args) {
  if (Args.size() < 2) return {};
  const std::string& A = Args[1];
  if (A == "service") return {RunMode::Service, ""};
  for (const char* Verb : {"install", "uninstall", "start", "stop", "restart"})
    if (A == Verb) return {RunMode::ServiceControl, A};
  return {};
}

}  // namespace vantiro

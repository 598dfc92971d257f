// Choosing the run mode from the command line.
#pragma once

#include <string>
#include <vector>

namespace vantiro {

enum class RunMode { Tray, Service, ServiceControl };

struct RunChoice {
  RunMode Mode = RunMode::Tray;
  std::string Verb;  // for ServiceControl: install, uninstall, start, stop or restart
};

// Looks only at the first argument after the program name, compared exactly:
// "service", a control verb, or anything else (including nothing) for the tray.
RunChoice chooseRunMode(const std::vector<std::string>& Args);

}  // namespace vantiro

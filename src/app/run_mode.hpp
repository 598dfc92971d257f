// Choosing the run mode from the command line.
#pragma once

#include <string>
#include <vector>

namespace vantiro {

enum class RunMode { Tray, Service, ServiceControl, Help, Version };

struct RunChoice {
  RunMode Mode = RunMode::Tray;
  std::string Verb;  // for ServiceControl: install, uninstall, start, stop or restart
};

// Looks only at the first argument after the program name, compared exactly:
// "service", a control verb, "--help"/"-h"/"/?", "--version"/"-V", or anything
// else (including nothing) for the tray.
RunChoice chooseRunMode(const std::vector<std::string>& Args);

// What --help and --version print, each ending in a line feed.
std::string usageText();
std::string versionText();

}  // namespace vantiro

#include "app/run_mode.hpp"

#include "app/version.hpp"
#include "core/identity.hpp"

namespace vantiro {

RunChoice chooseRunMode(const std::vector<std::string>& Args) {
  if (Args.size() < 2) return {};
  const std::string& A = Args[1];
  if (A == "service") return {RunMode::Service, ""};
  // "/?" is how Windows programs are asked for their help.
  if (A == "--help" || A == "-h" || A == "/?") return {RunMode::Help, ""};
  if (A == "--version" || A == "-V") return {RunMode::Version, ""};
  for (const char* Verb : {"install", "uninstall", "start", "stop", "restart"})
    if (A == Verb) return {RunMode::ServiceControl, A};
  return {};
}

std::string usageText() {
  return "usage: vantiro [service | install | uninstall | start | stop | restart]\n"
         "\n"
         "Without an argument Vantiro runs as a tray application (any argument not\n"
         "listed here does the same).\n"
         "\n"
         "  service        run headless, logging to standard error, until interrupted\n"
         "                 (the Windows service runs this)\n"
         "  install        install the Windows service \"Vantiro\"\n"
         "  uninstall      remove the Windows service\n"
         "  start, stop, restart\n"
         "                 control the Windows service\n"
         "  -h, --help, /?\n"
         "                 print this help and exit\n"
         "  -V, --version  print the version and exit\n"
         "\n"
         "The configuration is config.json beside the executable, or the file that\n"
         "QUENDLE_CONFIG names.\n";
}

std::string versionText() { return std::string(ProductName) + " " + std::string(productVersion()) + "\n"; }

}  // namespace vantiro

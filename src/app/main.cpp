// Entry point: process set-up, then the run mode named by the first argument.
#include <string>
#include <vector>

#include "app/process_setup.hpp"
#include "app/run_mode.hpp"
#include "app/service.hpp"
#include "app/tray_app.hpp"
#include "core/log.hpp"

int main(int Argc, char** Argv) {
  using namespace vantiro;
  // This precedes every mode, help and version included, because its settings have to be in place
  // before a mode starts threads.
  setUpProcess();
  std::vector<std::string> Args(Argv, Argv + Argc);
  RunChoice Choice = chooseRunMode(Args);
  // Help and Version leave R as constructed, so their exit code rests on a default Status counting
  // as success.
  Status R;
  switch (Choice.Mode) {
    case RunMode::Tray:
      R = runTrayApp();
      break;
    case RunMode::Service:
      R = runAsServiceOrCLI();
      break;
    case RunMode::ServiceControl:
      R = runServiceControl(Choice.Verb);
      break;
    case RunMode::Help:
      printToStdout(usageText());
      break;
    case RunMode::Version:
      printToStdout(versionText());
      break;
  }
  if (!R) {
    logLine(R.error().Message);
    return 1;
  }
  return 0;
}

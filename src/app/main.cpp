// Entry point: process set-up, then the run mode named by the first argument.
#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/process_setup.hpp"
#include "app/run_mode.hpp"
#include "app/service.hpp"
#include "app/tray_app.hpp"
#include "core/log.hpp"

int main(int Argc, char** Argv) {
  using namespace vantiro;
  std::vector<std::string> Args(Argv, Argv + Argc);
  RunChoice Choice = chooseRunMode(Args);
  // Before anything is logged: every mode but the tray prints to the console
  // it was started from.
  if (Choice.Mode != RunMode::Tray) joinParentConsole();
  setUpProcess();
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

/*
 * Carries out sleep, delayed shutdown and its cancel by handing ready-made command lines to a
 * launcher, or refuses all three. A platform's lines and a ChildLauncher go into
 * runnerPowerCommands; the object it returns passes the sleep and shutdown lines to StartDetached
 * and the cancel line to RunWait, and returns their Status unchanged. Building the object runs
 * nothing.
 */
#include "host/power_commands.hpp"

namespace vantiro {

namespace {

constexpr const char* ShutdownMessage = "Vantiro remote shutdown";

class RunnerPowerCommands final : public PowerCommands {
 public:
  RunnerPowerCommands(PowerCommandLines Lines, ChildLauncher Launch)
      : Lines_(std::move(Lines)), Launch_(std::move(Launch)) {}

  Status startSleep() override { return start(Lines_.Sleep); }
  Status startShutdown() override { return start(Lines_.Shutdown); }
  Status abortShutdown() override {
    // Calling an empty std::function would throw, so a launcher without this function gives an
    // error Status instead.
    if (!Launch_.RunWait) return fail("no command runner");
    return Launch_.RunWait(Lines_.Abort);
  }

 private:
  Status start(const ChildCmd& Cmd) {
    if (!Launch_.StartDetached) return fail("no command runner");
    return Launch_.StartDetached(Cmd);
  }

  PowerCommandLines Lines_;
  ChildLauncher Launch_;
};

class RefusingPowerCommands final : public PowerCommands {
 public:
  Status startSleep() override { return refuse(); }
  Status startShutdown() override { return refuse(); }
  Status abortShutdown() override { return refuse(); }

 private:
  static Status refuse() { return fail("power commands are not available"); }
};

}  // namespace

// The three lines share one type and are matched by position: sleep, shutdown, abort. A swapped
// pair would still compile and run the wrong command.
PowerCommandLines windowsPowerCommandLines() {
  return {
      hiddenCmd("powershell",
                {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                 "Add-Type -AssemblyName System.Windows.Forms; "
                 "[System.Windows.Forms.Application]::SetSuspendState('Suspend',$false,$false)"}),
      hiddenCmd("shutdown", {"/s", "/t", "30", "/c", ShutdownMessage}),
      hiddenCmd("shutdown", {"/a"}),
  };
}

PowerCommandLines linuxPowerCommandLines() {
  return {
      hiddenCmd("systemctl", {"suspend"}),
      hiddenCmd("shutdown", {"-P", "+1", ShutdownMessage}),
      hiddenCmd("shutdown", {"-c"}),
  };
}

std::shared_ptr<PowerCommands> runnerPowerCommands(PowerCommandLines Lines, ChildLauncher Launch) {
  return std::make_shared<RunnerPowerCommands>(std::move(Lines), std::move(Launch));
}

std::shared_ptr<PowerCommands> refusingPowerCommands() { return std::make_shared<RefusingPowerCommands>(); }

}  // namespace vantiro

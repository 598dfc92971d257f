// The power commands (sleep, delayed shutdown, its cancel) behind one seam.
//
// Nothing here starts a command by itself: runnerPowerCommands only hands
// the built command lines to the launcher it is given. The agent passes the
// real child-process runner; tests pass launchers that reach fake tools, so
// no test can put the machine to sleep or shut it down.
#pragma once

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "core/child_process.hpp"

namespace vantiro {

class PowerCommands {
 public:
  virtual ~PowerCommands() = default;
  // Start the command and return without waiting; only a failure to start
  // is an error. Any thread.
  virtual Status startSleep() = 0;
  virtual Status startShutdown() = 0;
  // Runs the cancel of a scheduled shutdown and waits for it; the result is
  // the command's (a failure is normal when nothing is scheduled).
  virtual Status abortShutdown() = 0;
};

// The exact command lines of one platform, all hidden (no console window).
struct PowerCommandLines {
  ChildCmd Sleep, Shutdown, Abort;
};

// Windows: powershell suspend through Windows Forms, "shutdown /s /t 30 /c
// ...", "shutdown /a".
PowerCommandLines windowsPowerCommandLines();
// Linux: "systemctl suspend"; shutdown only schedules whole minutes, so the
// shutdown runs one minute away (never sooner than the 30 s announced) with
// the same message; "shutdown -c" cancels it.
PowerCommandLines linuxPowerCommandLines();
// The lines of the platform this build runs on.
PowerCommandLines systemPowerCommandLines();

// How commands reach processes: startDetached and runWait of the runner, or
// a test's stand-ins.
struct ChildLauncher {
  std::function<Status(ChildCmd)> StartDetached;
  std::function<Status(ChildCmd)> RunWait;
};

std::shared_ptr<PowerCommands> runnerPowerCommands(PowerCommandLines Lines, ChildLauncher Launch);

// Refuses every command ("power commands are not available"): the default
// of a server built without the agent's real commands.
std::shared_ptr<PowerCommands> refusingPowerCommands();

}  // namespace vantiro

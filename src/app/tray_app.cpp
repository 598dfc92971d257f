#include "app/tray_app.hpp"

#include "app/console.hpp"
#include "app/service.hpp"
#include "app/single_instance.hpp"
#include "core/log.hpp"

namespace vantiro {

Status runTrayApp() {
  setupTrayLogging();
  hideAttachedConsole();
  InstanceLock Lock = acquireSingleInstanceLock();
  if (!Lock.MayRun) return ok();

  Result<AgentSetup> Setup = prepareAgent();
  if (!Setup) return fail(Setup.error());
  // No tray menu yet: serve as the headless run does until interrupted.
  VT_TRY_STATUS(serveUntilInterrupted(*Setup));
  logLine("exited cleanly");
  Lock.Release();
  return ok();
}

}  // namespace vantiro

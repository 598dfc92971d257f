#include "app/tray_app.hpp"

#include "app/agent_world.hpp"
#include "app/console.hpp"
#include "app/service.hpp"
#include "app/single_instance.hpp"
#include "app/tray_agent.hpp"
#include "core/log.hpp"
#include "metrics/embed_extract.hpp"
#include "tray/tray.hpp"

namespace vantiro {

Status runTrayApp() {
  setupTrayLogging();
  hideAttachedConsole();
  ensureEmbeddedPayload();
  InstanceLock Lock = acquireSingleInstanceLock();
  if (!Lock.MayRun) {
    // Started again (the shortcut, once more): the running one shows itself.
    if (!askRunningTrayToShow(std::chrono::seconds(5))) logLine("tray: the running agent's window was not found");
    return ok();
  }

  Result<AgentSetup> Setup = prepareAgent();
  if (!Setup) return fail(Setup.error());
  AgentWorld World = agentWorld();
  World.Tray.CertFingerprint = Setup->CertFingerprint;
  TrayAgentOptions Opt;
  Opt.StopAllHelpers = std::move(World.StopAllHelpers);
  auto Agent =
      std::make_shared<TrayAgent>(std::move(Setup->Cfg), std::move(Setup->TLS), std::move(World.Server), Opt);
  runTray(newPlatformTrayLayer(), Agent->hooks(), Agent->trayServices(std::move(World.Tray)));
  Lock.Release();
  return ok();
}

}  // namespace vantiro

#include "app/tray_app.hpp"

#include "app/agent_program.hpp"
#include "app/console.hpp"
#include "app/service.hpp"
#include "app/single_instance.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/tlsgen.hpp"
#include "platform/system.hpp"

namespace vantiro {

Status runTrayApp() {
  setupTrayLogging();
  hideAttachedConsole();
  InstanceLock Lock = acquireSingleInstanceLock();
  if (!Lock.MayRun) return ok();

  LoadResult L = loadOrCreateConfig();
  if (!L.Err) return fail(L.Err.error().wrap("config"));
  TlsPaths P = resolveTlsPaths(L.Cfg, configFolder());
  if (Status S = ensureTLSFiles(P.Cert, P.Key); !S) return fail(S.error().wrap("tls"));

  // No tray menu yet: serve as the headless run does until interrupted.
  {
    AgentProgram Program(L.Cfg, P.Cert, P.Key);
    VT_TRY_STATUS(Program.Start());
    platform::waitForInterrupt();
    VT_TRY_STATUS(Program.Stop());
    Program.wait();
  }
  logLine("exited cleanly");
  Lock.Release();
  return ok();
}

}  // namespace vantiro

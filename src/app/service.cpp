#include "app/service.hpp"

#include <iostream>

#include "app/agent_program.hpp"
#include "core/config.hpp"
#include "core/tlsgen.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {

TlsPaths resolveTlsPaths(const Config& C, const std::string& ConfigFolder) {
  return {platform::absJoin(ConfigFolder, C.TLS.CertFile), platform::absJoin(ConfigFolder, C.TLS.KeyFile)};
}

Status runAsServiceOrCLI() {
  LoadResult L = loadOrCreateConfig();
  if (!L.Err) return fail(L.Err.error().wrap("config"));
  TlsPaths P = resolveTlsPaths(L.Cfg, configFolder());
  if (Status S = ensureTLSFiles(P.Cert, P.Key); !S) return fail(S.error().wrap("tls"));

  // Not under a service manager: serve in the foreground until interrupted.
  AgentProgram Program(L.Cfg, P.Cert, P.Key);
  VT_TRY_STATUS(Program.Start());
  platform::waitForInterrupt();
  VT_TRY_STATUS(Program.Stop());
  Program.wait();
  return ok();
}

Status runServiceControl(const std::string& Verb) {
  LoadResult L = loadOrCreateConfig();
  if (!L.Err) return fail(L.Err.error().wrap("config"));
  return fail("service " + Verb + ": the service manager is not available in this build");
}

}  // namespace vantiro

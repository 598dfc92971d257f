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

Result<AgentSetup> prepareAgent() {
  auto Lock = lockConfigFile();
  std::string Path = configPath();
  ConfigLoad L = planConfigLoad(Path);
  if (!L.Err) return fail(L.Err.error().wrap("config"));
  TlsPaths P = resolveTlsPaths(L.Cfg, platform::dirName(Path));
  if (Status S = ensureTLSFiles(P.Cert, P.Key); !S) return fail(S.error().wrap("tls"));
  // Only a start that goes on creates or migrates the file.
  if (Status S = commitConfigLoad(Path, L, std::cout); !S) return fail(S.error().wrap("config"));
  return AgentSetup{std::move(L.Cfg), std::move(P)};
}

Status serveUntilInterrupted(const AgentSetup& Setup) {
  AgentProgram Program(Setup.Cfg, Setup.Tls.Cert, Setup.Tls.Key);
  VT_TRY_STATUS(Program.Start());
  platform::waitForInterrupt();
  VT_TRY_STATUS(Program.Stop());
  Program.wait();
  return ok();
}

Status runAsServiceOrCLI() {
  Result<AgentSetup> Setup = prepareAgent();
  if (!Setup) return fail(Setup.error());
  // Not under a service manager: serve in the foreground until interrupted.
  return serveUntilInterrupted(*Setup);
}

Status runServiceControl(const std::string& Verb) {
  LoadResult L = loadOrCreateConfig();
  if (!L.Err) return fail(L.Err.error().wrap("config"));
  return fail("service " + Verb + ": the service manager is not available in this build");
}

}  // namespace vantiro

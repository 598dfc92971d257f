// The headless run ("service") and the service-control verbs.
#pragma once

#include <string>

#include "base/result.hpp"
#include "core/config.hpp"

namespace vantiro {

// Loads the configuration, makes sure the TLS files exist and serves until
// interrupted. An error is the fatal line to log ("config: ...", "tls: ...").
Status runAsServiceOrCLI();

// install, uninstall, start, stop, restart. Prints "service <verb> OK" on
// success; an error is the fatal line ("service <verb>: ...").
Status runServiceControl(const std::string& Verb);

// The certificate and key paths: relative names resolve in the config folder.
struct TLSPaths {
  std::string Cert, Key;
};
TLSPaths resolveTLSPaths(const Config& C, const std::string& ConfigFolder);

// What every serving run mode needs before it builds the server.
struct AgentSetup {
  Config Cfg;
  TLSPaths TLS;
};
// loadOrCreateConfig, then ensureTLSFiles; errors read "config: ..." or "tls: ...".
Result<AgentSetup> prepareAgent();

// Runs the agent until Ctrl+C / SIGTERM, then shuts it down.
Status serveUntilInterrupted(const AgentSetup& Setup);

}  // namespace vantiro

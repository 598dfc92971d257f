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
struct TlsPaths {
  std::string Cert, Key;
};
TlsPaths resolveTlsPaths(const Config& C, const std::string& ConfigFolder);

// What every serving run mode needs before it builds the server.
struct AgentSetup {
  Config Cfg;
  TlsPaths Tls;
};
// The start-up load, then ensureTLSFiles, then (only when both passed) the
// file's creation or migration; errors read "config: ..." or "tls: ...", and
// on any of them config.json is left byte for byte as it was.
Result<AgentSetup> prepareAgent();

// Runs the agent until Ctrl+C / SIGTERM, then shuts it down.
Status serveUntilInterrupted(const AgentSetup& Setup);

}  // namespace vantiro

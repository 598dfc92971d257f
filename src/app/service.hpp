// The headless run ("service") and the service-control verbs.
#pragma once

#include <string>

#include "base/result.hpp"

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
struct Config;
TlsPaths resolveTlsPaths(const Config& C, const std::string& ConfigFolder);

}  // namespace vantiro

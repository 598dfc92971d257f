// The headless run ("service") and the service-control verbs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/config.hpp"

namespace vantiro {

// Loads the configuration, makes sure the TLS files exist and serves until
// interrupted. An error is the fatal line to log ("config: ...", "tls: ...").
Status runAsServiceOrCLI();

// install, uninstall, start, stop, restart. Prints "service <verb> OK" on
// success; an error is the fatal line ("service <verb>: ...").
Status runServiceControl(const std::string& Verb);

// The service as the service manager knows it; one for every verb and the run.
struct ServiceDefinition {
  std::string Name = "Vantiro";
  std::string DisplayName = "Vantiro";
  std::string Description = "Optional service mode (prefer tray app for daily use)";
  // The program the service manager starts: the copy in the protected
  // program folder, under the running executable's file name.
  std::string Executable;
  std::vector<std::string> Args = {"service"};
};
Result<ServiceDefinition> serviceDefinition();

// What install and uninstall do to the files the service runs: Place fills
// the protected program folder before the service is registered with that
// path, Remove empties it (and deletes the elevated sensor task, which runs
// from it) once the service is gone, or when there was none. An empty one
// does nothing.
struct ServiceFiles {
  std::function<Status()> Place, Remove;
};
// The real ones: this executable, its sensor payload and its settings into
// protectedProgramFolder(); Remove also deletes the task "VantiroSensors"
// and ends the helpers that may run from the folder.
ServiceFiles serviceFiles(const Config& C);

// What the service layer drives: Start returns once the run has begun (a
// listener that failed to open is logged, and the run goes on trying it),
// Stop fires the run's signal, Wait blocks until the run has ended. None of
// them can fail.
struct ServiceProgram {
  std::function<void()> Start, Stop, Wait;
};

// The service layer (service_windows.cpp, service_linux.cpp).
//
// Started by the service manager: speaks its protocol (start pending,
// Start, running with stop and shutdown accepted; on either: stop pending,
// Stop, Wait, stopped). Otherwise Start, wait for an interrupt, Stop, Wait.
// Errors are the protocol's.
Status runService(const ServiceDefinition& Def, const ServiceProgram& Program);
// install (Files.Place after the check that none exists, then automatic
// start, own process as LocalSystem, the event-log source; the files are
// removed again when registering fails), uninstall (stops a running service
// and waits for it, deletes it, then Files.Remove; without a service
// Files.Remove runs all the same and the answer is "not installed"), start,
// stop (waits until stopped), restart. Errors name the action and its cause.
Status controlService(const ServiceDefinition& Def, const std::string& Verb, const ServiceFiles& Files = {});

// The certificate and key paths: relative names resolve in the config folder.
struct TLSPaths {
  std::string Cert, Key;
};
TLSPaths resolveTLSPaths(const Config& C, const std::string& ConfigFolder);

// What every serving run mode needs before it builds the server.
struct AgentSetup {
  Config Cfg;
  TLSPaths TLS;
  std::string CertFingerprint;  // of the certificate the listener serves
};
// The start-up load, then ensureTLSFiles, then (only when both passed) the
// file's creation or migration; errors read "config: ..." or "tls: ...", and
// on any of them config.json is left byte for byte as it was. Logs the
// certificate's fingerprint once ("new certificate fingerprint ..." when this
// start wrote the certificate) and prints it with a pair-code notice, or on
// its own when the certificate is new and no notice was printed.
Result<AgentSetup> prepareAgent();

}  // namespace vantiro

#include "app/service.hpp"

#include "app/agent_program.hpp"
#include "app/agent_world.hpp"
#include "app/program_copy.hpp"
#include "base/strings.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/program_folder.hpp"
#include "core/tlsgen.hpp"
#include "metrics/cputemp.hpp"
#include "metrics/embed_extract.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {

TLSPaths resolveTLSPaths(const Config& C, const std::string& ConfigFolder) {
  return {platform::absJoin(ConfigFolder, C.TLS.CertFile), platform::absJoin(ConfigFolder, C.TLS.KeyFile)};
}

Result<AgentSetup> prepareAgent() {
  // The lock object lives until the function returns, so planning the load, the TLS files and the
  // commit all fall under one hold.
  auto Lock = lockConfigFile();
  std::string Path = configPath();
  ConfigLoad L = planConfigLoad(Path);
  if (!L.Loaded) return fail(L.Loaded.error().wrap("config"));
  TLSPaths P = resolveTLSPaths(L.Cfg, platform::dirName(Path));
  Result<TLSFiles> TLS = ensureTLSFiles(P.Cert, P.Key);
  if (!TLS) return fail(TLS.error().wrap("tls"));
  // The person who reads the pair code also checks the certificate with it.
  const bool Notice = L.Write.has_value();
  // The fingerprint must join the notice before commitConfigLoad, which is handed the printer.
  if (Notice) L.Notice += "certificate fingerprint (SHA-256):\n" + TLS->Fingerprint + "\n";
  // Only a start that goes on creates or migrates the file.
  if (Status S = commitConfigLoad(Path, L, printToStdout); !S) return fail(S.error().wrap("config"));
  if (TLS->Written && !Notice)
    printToStdout("new certificate written — fingerprint (SHA-256):\n" + TLS->Fingerprint + "\n");
  logLine(std::string(TLS->Written ? "new " : "") + "certificate fingerprint (SHA-256): " + TLS->Fingerprint);
  return AgentSetup{std::move(L.Cfg), std::move(P), std::move(TLS->Fingerprint)};
}

namespace {

// A listener that failed to open is logged; the run still counts as started
// and keeps trying the port.
void startLogged(AgentProgram& Program) {
  if (Status S = Program.Start(); !S) logLine("listen error: " + S.error().Message);
}

}  // namespace

Result<ServiceDefinition> serviceDefinition() {
  Result<std::string> Exe = platform::executablePath();
  if (!Exe) return fail(Exe.error().wrap("service definition"));
  Result<std::string> Folder = protectedProgramFolder();
  if (!Folder) return fail(Folder.error().wrap("service definition"));
  ServiceDefinition D;
  D.Executable = platform::absJoin(*Folder, std::string(pathLeaf(*Exe)));
  return D;
}

ServiceFiles serviceFiles(const Config& C) {
  ServiceFiles F;
  F.Place = [C]() -> Status {
    Result<std::string> Folder = protectedProgramFolder();
    if (!Folder) return fail(Folder.error());
    Result<std::string> Exe = platform::executablePath();
    if (!Exe) return fail(Exe.error());
    ProgramSources From{*Exe, embeddedPayload(), {}};
    // The tray's pair code and certificate, when the service has none yet.
    const std::string Config = configPath();
    From.Settings.push_back({Config, "config.json"});
    const TLSPaths TLS = resolveTLSPaths(C, platform::dirName(Config));
    for (const auto& [Name, Path] : {std::pair{C.TLS.CertFile, TLS.Cert}, std::pair{C.TLS.KeyFile, TLS.Key}})
      if (!platform::isAbsolutePath(Name)) From.Settings.push_back({Path, Name});
    Result<std::string> Placed = placeProgramCopy(*Folder, From);
    if (!Placed) return fail(Placed.error().wrap("copy the program to " + *Folder));
    return ok();
  };
  F.Remove = []() -> Status {
    CPUSensorConfig Sensors;
    VT_TRY_STATUS(deleteScheduledTask(Sensors.TaskTool, Sensors.TaskName));
    Result<std::string> Folder = protectedProgramFolder();
    if (!Folder) return fail(Folder.error());
    if (!platform::pathExists(*Folder)) return ok();
    // The task's helper may still run from the folder and hold its file.
    platform::endProcessesUnder(*Folder);
    return removeProgramCopy(*Folder);
  };
  return F;
}

Status runAsServiceOrCLI() {
  // Set-up comes before the service layer, so a configuration or TLS error returns before any
  // callback has fired.
  Result<AgentSetup> Setup = prepareAgent();
  if (!Setup) return fail(Setup.error());
  Result<ServiceDefinition> Def = serviceDefinition();
  if (!Def) return fail(Def.error());
  AgentProgram Program(Setup->Cfg, Setup->TLS.Cert, Setup->TLS.Key, agentWorld().Server);
  // The callbacks refer to Program on this stack frame, so they must not be called once runService
  // has returned.
  return runService(*Def, {[&] { startLogged(Program); }, [&] { Program.Stop(); }, [&] { Program.wait(); }});
}

Status runServiceControl(const std::string& Verb) {
  LoadResult L = loadOrCreateConfig();
  if (!L.Loaded) return fail(L.Loaded.error().wrap("config"));
  Result<ServiceDefinition> Def = serviceDefinition();
  if (!Def) return fail(Def.error());
  if (Status S = controlService(*Def, Verb, serviceFiles(L.Cfg)); !S) return fail(S.error().wrap("service " + Verb));
  printToStdout("service " + Verb + " OK\n");
  return ok();
}

}  // namespace vantiro

// The API object: the assembly of the access guard and the subsystems into
// one route table, with the configuration the run may change.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/files_api.hpp"
#include "api/guard.hpp"
#include "api/http_types.hpp"
#include "api/hub.hpp"
#include "api/lan_api.hpp"
#include "api/metrics_api.hpp"
#include "api/power.hpp"
#include "api/process_api.hpp"
#include "api/routes.hpp"
#include "api/throttle.hpp"
#include "base/context.hpp"
#include "core/config.hpp"
#include "core/log_limit.hpp"
#include "metrics/alerts.hpp"
#include "metrics/history.hpp"
#include "metrics/metrics.hpp"

namespace vantiro {

// Everything a Server is built from besides its configuration: the shared
// state the run keeps across listeners, and each subsystem's seams. Adding a
// subsystem adds its seam fields here and one line in Server::Server.
struct ServerDeps {
  std::shared_ptr<vantiro::Hub> Hub = newHub();
  std::shared_ptr<AlertState> Alerts = newAlertState();
  std::shared_ptr<PowerState> Power = newPowerState();
  MetricsSources Metrics = defaultMetricsSources();
  MetricsReuse SampleReuse;
  // What the collector's history keeps (the last hour).
  HistoryLimits History;
  // The guard's pair-code guessing limits and its refusal-line bounds.
  std::shared_ptr<GuessThrottle> Throttle = std::make_shared<GuessThrottle>();
  std::shared_ptr<RepeatLimiter> RefusalLog = std::make_shared<RepeatLimiter>(refusalLogLimits());
  LanInfoSource LanInfo = defaultLanInfoSource();
  // Refuses every command unless the agent's run passes the real ones.
  std::shared_ptr<PowerCommands> PowerCmds = refusingPowerCommands();
  std::shared_ptr<PowerClock> PowerTime = systemPowerClock();
  RandomBytes Random = platform::secureRandom();
  std::shared_ptr<ProcessSource> Processes = sharedOsProcessSource();
  FilesDeps Files;
  // The agent's version, for the build_info series of /metrics.
  std::string Version;
};

// Built once per process run; lives as long as every listener that serves its
// Handler. token/SetToken and listen/SetListen may be called from any thread.
class Server {
 public:
  Server(Config Cfg, ServerDeps Deps);

  // The guard's pair code; the next request is compared with a new one, and
  // open streams stay.
  std::string token() const;
  void SetToken(std::string Code);
  std::string listen() const;
  // Only records the address; moving the listener is the caller's.
  void SetListen(std::string Address);

  // The route table wrapped in the guard (AccessGuard::guard). The table is
  // built on the first call and shared by every handler returned; it keeps
  // the subsystems alive.
  HttpHandler Handler();
  // Handler() with the check of the paired tickets' marks, for a listener.
  // A mark holds until the pair code changes, so a code change unpairs
  // every ticket issued before it.
  HttpService Service();

  // The collector (MetricsApi::RunCollector), on the calling thread.
  void RunCollector(const Context& Run, CollectorOptions Opt = {});

  const std::shared_ptr<Hub>& hub() const { return Metrics_->hub(); }
  const std::shared_ptr<MetricsHistory>& history() const { return Metrics_->history(); }

  // Once when a run starts serving: clears what an earlier run left behind
  // (unfinished uploads on the Desktop).
  void cleanUpEarlierRun();

 private:
  struct Routes;

  mutable std::shared_mutex Mu_;  // Listen_
  std::string Listen_;
  std::shared_ptr<AccessGuard> Guard_;
  std::shared_ptr<MetricsApi> Metrics_;
  std::vector<std::shared_ptr<ApiSubsystem>> Subsystems_;
  std::shared_ptr<FilesApi> FilesApi_;
  std::mutex RoutesMu_;
  std::shared_ptr<const Routes> Routes_;  // built by the first Handler()
};

std::shared_ptr<Server> NewServer(Config Cfg, ServerDeps Deps);
// The other dependencies as ServerDeps gives them by default.
std::shared_ptr<Server> NewServer(Config Cfg, std::shared_ptr<Hub> H, std::shared_ptr<AlertState> Alerts,
                                  std::shared_ptr<PowerState> Power);

}  // namespace vantiro

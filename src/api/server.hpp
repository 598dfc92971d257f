// The API object: configuration, hub, alert latches, the route table behind
// the access guard (guard.hpp), and the collector loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/files_api.hpp"
#include "api/guard.hpp"
#include "api/http_types.hpp"
#include "api/hub.hpp"
#include "api/lan_api.hpp"
#include "api/metrics_history_api.hpp"
#include "api/power.hpp"
#include "api/process_api.hpp"
#include "api/routes.hpp"
#include "api/throttle.hpp"
#include "base/context.hpp"
#include "base/ip_address.hpp"
#include "core/config.hpp"
#include "core/log_limit.hpp"
#include "metrics/alerts.hpp"
#include "metrics/history.hpp"
#include "metrics/metrics.hpp"

namespace vantiro {

struct CollectorOptions {
  // Between ticks; unset: the configuration's IntervalSec seconds, at least 1
  // and at most MaxCollectorPeriod.
  std::optional<std::chrono::milliseconds> Period;
};

inline constexpr std::chrono::seconds MaxCollectorPeriod{365LL * 24 * 3600};

// How long a /v1/metrics sample answers the requests that follow it: they
// are answered at once on the I/O thread from that sample, with the alerts
// evaluated again; a request after it takes a fresh sample on the pool. A
// load share over a shorter span is mostly the noise of the 10 ms clock
// tick, and a quarter second stays well under the time stamp's step.
struct MetricsReuse {
  std::chrono::milliseconds Window{250};
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
};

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
class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(Config Cfg, ServerDeps Deps);

  std::string token() const;
  // The next request is compared with the new code; open streams stay.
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

  HttpAnswer handleHealth(HttpRequest& R);
  HttpAnswer handleMetricsOnce(HttpRequest& R);
  // /metrics: the collector's latest sample in the Prometheus text format,
  // gzip when the request accepts it. The text (and its gzip) is made once
  // per sample, on the first scrape after it; before the collector's first
  // tick only the build series is there. Never takes a sample.
  HttpAnswer handleScrape(const HttpRequest& R);
  Dispatch handleWS(const HttpRequest& R);

  // Discards a first sample, then every period samples, evaluates the alerts,
  // broadcasts and keeps the sample in the history, on the calling thread;
  // missed ticks are not made up.
  // Returns once Run is cancelled (noticed between cycles).
  void RunCollector(const Context& Run, CollectorOptions Opt = {});

  const std::shared_ptr<Hub>& hub() const { return Hub_; }
  const std::shared_ptr<MetricsHistory>& history() const { return History_; }

  // Once when a run starts serving: clears what an earlier run left behind
  // (unfinished uploads on the Desktop).
  void cleanUpEarlierRun();

 private:
  struct Routes;
  void registerOwnRoutes(RouteTable& T);
  // The answer from the last request's sample while it is within the reuse
  // window; nullopt otherwise.
  std::optional<HttpAnswer> recentMetricsAnswer();

  mutable std::shared_mutex Mu_;  // Cfg_.Listen; the guard holds the pair code
  Config Cfg_;
  std::shared_ptr<Hub> Hub_;
  std::shared_ptr<AlertState> Alerts_;
  std::shared_ptr<PowerState> Power_;
  MetricsSources Src_;
  MetricsReuse Reuse_;
  std::mutex SampleMu_;  // the four below
  std::optional<Snapshot> Sample_;
  std::chrono::steady_clock::time_point SampleAt_{};
  std::vector<std::string> AnsweredAlerts_;  // the alerts inside AnsweredJson_
  std::string AnsweredJson_;                 // the last answer's JSON from Sample_
  std::string Version_;
  // The collector's latest sample as it was broadcast, and the exposition
  // of it, made by the first scrape that needs it.
  struct Exposition {
    std::string Text;
    std::optional<std::string> Gzip;  // nullopt until a scrape asks for it
  };
  std::mutex LatestMu_;  // the two below
  std::optional<Snapshot> Latest_;
  std::optional<Exposition> LatestText_;
  std::shared_ptr<MetricsHistory> History_;  // fed by the collector only
  std::shared_ptr<AccessGuard> Guard_;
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

// The live figures: the collector loop that samples, broadcasts and keeps
// the history, and the routes /v1/metrics, /metrics and /ws over it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/http_types.hpp"
#include "api/hub.hpp"
#include "api/routes.hpp"
#include "base/context.hpp"
#include "core/config.hpp"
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

// The collector's period as the configuration gives it.
std::chrono::seconds collectorPeriod(const Config& C);

// How long a /v1/metrics sample answers the requests that follow it: they
// are answered at once on the I/O thread from that sample, with the alerts
// evaluated again; a request after it takes a fresh sample on the pool. A
// load share over a shorter span is mostly the noise of the 10 ms clock
// tick, and a quarter second stays well under the time stamp's step.
struct MetricsReuse {
  std::chrono::milliseconds Window{250};
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
};

class MetricsApi : public ApiSubsystem {
 public:
  // Cfg gives the alert thresholds and the period; History what the
  // collector's history keeps; Version the build_info series of /metrics;
  // EachTick runs at the start of every tick, before its sample.
  MetricsApi(Config Cfg, std::shared_ptr<Hub> H, std::shared_ptr<AlertState> Alerts, MetricsSources Src,
             MetricsReuse Reuse, HistoryLimits History, std::string Version, std::function<void()> EachTick);
  void registerRoutes(RouteTable& Routes) override;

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

 private:
  // The answer from the last request's sample while it is within the reuse
  // window; nullopt otherwise.
  std::optional<HttpAnswer> recentMetricsAnswer();

  const Config Cfg_;
  std::shared_ptr<Hub> Hub_;
  std::shared_ptr<AlertState> Alerts_;
  MetricsSources Src_;
  MetricsReuse Reuse_;
  std::function<void()> EachTick_;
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
};

}  // namespace vantiro

// The collector's last hour for a page that opens or comes back: the route
// GET /v1/metrics/history over the history the collector fills.
#pragma once

#include <cstdint>
#include <memory>

#include "api/http_types.hpp"
#include "api/routes.hpp"
#include "core/config.hpp"
#include "metrics/history.hpp"

namespace vantiro {

// Answers {"interval_sec":N,"samples":[...],"thresholds":{"cpu_temp":T,
// "gpu_temp":T}}: every kept sample oldest first as the stream sent it
// (`?since=TS`: only those with a later ts), with the collector's interval
// and the alert thresholds. gzip when the request accepts it. Built on the
// worker pool on each request: the records are copied out under the ring's
// lock, then written (and compressed) piece by piece.
class MetricsHistoryApi : public ApiSubsystem {
 public:
  // The collector's interval in seconds and the configured thresholds.
  MetricsHistoryApi(std::shared_ptr<const MetricsHistory> History, std::int64_t IntervalSec, Thresholds Limits);
  void registerRoutes(RouteTable& Routes) override;
  HttpAnswer handleHistory(const HttpRequest& R) const;

 private:
  std::shared_ptr<const MetricsHistory> History_;
  std::int64_t IntervalSec_;
  Thresholds Limits_;
};

}  // namespace vantiro

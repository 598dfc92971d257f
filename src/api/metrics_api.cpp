#include "api/metrics_api.hpp"

#include <algorithm>
#include <utility>

#include "api/answers.hpp"
#include "api/gzip.hpp"
#include "api/ui_api.hpp"
#include "metrics/prometheus_text.hpp"

namespace vantiro {

std::chrono::seconds collectorPeriod(const Config& C) {
  return std::chrono::seconds(std::clamp<std::int64_t>(C.IntervalSec, 1, MaxCollectorPeriod.count()));
}

MetricsApi::MetricsApi(Config Cfg, std::shared_ptr<Hub> H, std::shared_ptr<AlertState> Alerts, MetricsSources Src,
                       MetricsReuse Reuse, HistoryLimits History, std::string Version, std::function<void()> EachTick)
    : Cfg_(std::move(Cfg)),
      Hub_(std::move(H)),
      Alerts_(std::move(Alerts)),
      Src_(std::move(Src)),
      Reuse_(std::move(Reuse)),
      EachTick_(std::move(EachTick)),
      Version_(std::move(Version)),
      History_(std::make_shared<MetricsHistory>(historyCapacity(History, collectorPeriod(Cfg_)), History.Window)) {}

namespace {

bool hasBody(const HttpRequest& R) {
  return !R.header("Transfer-Encoding").empty() ||
         !(R.header("Content-Length").empty() || R.header("Content-Length") == "0");
}

}  // namespace

void MetricsApi::registerRoutes(RouteTable& T) {
  T.addHead("GET", "/ws", [this](const HttpRequest& R) { return handleWS(R); });
  // Served from the last sample on the I/O thread while it is recent, and
  // only for a request without a body, which would have to be read first.
  T.addHead("", "/v1/metrics", [this](const HttpRequest& R) {
    if (!hasBody(R))
      if (auto A = recentMetricsAnswer()) return Dispatch::answer(std::move(*A));
    return Dispatch::work([this](HttpRequest& Full) { return handleMetricsOnce(Full); }, NoBody);
  });
  // Formatting a held sample never blocks: the I/O thread answers, unless
  // a body has to be read (and dropped) first.
  T.addHead("GET", "/metrics", [this](const HttpRequest& R) {
    if (!hasBody(R)) return Dispatch::answer(handleScrape(R));
    return Dispatch::work([this](HttpRequest& Full) { return handleScrape(Full); }, NoBody);
  });
}

HttpAnswer MetricsApi::handleMetricsOnce(HttpRequest& R) {
  Snapshot S = collectMetrics(R.Ctx, Src_);
  Snapshot Kept = S;  // alerts are evaluated again for each answer from it
  Alerts_->evaluate(S, Cfg_);
  std::string Json = snapshotJson(S);
  {
    std::lock_guard<std::mutex> L(SampleMu_);
    Sample_ = std::move(Kept);
    SampleAt_ = Reuse_.Now();
    AnsweredAlerts_ = S.Alerts;
    AnsweredJson_ = Json;
  }
  return jsonTextAnswer(std::move(Json));
}

// The latches advance with every answer, as with every fresh sample; the
// JSON is written again only when the alerts differ from the last answer's.
std::optional<HttpAnswer> MetricsApi::recentMetricsAnswer() {
  std::optional<Snapshot> S;
  std::vector<std::string> Alerts;
  std::string Json;
  std::chrono::steady_clock::time_point At;
  {
    std::lock_guard<std::mutex> L(SampleMu_);
    if (!Sample_ || Reuse_.Now() - SampleAt_ >= Reuse_.Window) return std::nullopt;
    S = Sample_;
    Alerts = AnsweredAlerts_;
    Json = AnsweredJson_;
    At = SampleAt_;
  }
  Alerts_->evaluate(*S, Cfg_);
  if (S->Alerts != Alerts) {
    Json = snapshotJson(*S);
    std::lock_guard<std::mutex> L(SampleMu_);
    if (SampleAt_ == At) {
      AnsweredAlerts_ = S->Alerts;
      AnsweredJson_ = Json;
    }
  }
  return jsonTextAnswer(std::move(Json));
}

HttpAnswer MetricsApi::handleScrape(const HttpRequest& R) {
  bool Gzip = requestAcceptsGzip(R);
  HttpAnswer A;
  A.Headers = {{"Content-Type", std::string(PrometheusContentType)}, {"Vary", "Accept-Encoding"}};
  std::lock_guard<std::mutex> L(LatestMu_);
  if (!LatestText_)
    LatestText_ = Exposition{Latest_ ? prometheusText(*Latest_, Version_) : prometheusText(Version_), std::nullopt};
  if (Gzip && !LatestText_->Gzip) {
    auto Z = gzipBytes(LatestText_->Text);
    if (Z) LatestText_->Gzip = std::move(*Z);
  }
  if (Gzip && LatestText_->Gzip) {
    A.Headers.emplace_back("Content-Encoding", "gzip");
    A.Body = *LatestText_->Gzip;
  } else {
    A.Body = LatestText_->Text;
  }
  return A;
}

Dispatch MetricsApi::handleWS(const HttpRequest&) {
  std::shared_ptr<Hub> H = Hub_;
  StreamRoute Route;
  Route.Opened = [H](const std::shared_ptr<StreamClient>& C) { H->add(C); };
  Route.Ended = [H](const std::shared_ptr<StreamClient>& C) { H->remove(C); };
  return Dispatch::webSocket(std::move(Route));
}

void MetricsApi::RunCollector(const Context& Run, CollectorOptions Opt) {
  using Clock = std::chrono::steady_clock;
  static_assert(Clock::is_steady && Context::Clock::is_steady, "the interval must not move with the wall clock");
  std::chrono::milliseconds Period;
  if (Opt.Period) {
    Period = std::max(*Opt.Period, std::chrono::milliseconds(1));
  } else {
    Period = collectorPeriod(Cfg_);
  }

  collectMetrics(Run, Src_);  // primes the load baseline; neither evaluated nor sent

  // Ticks sit on a fixed grid from here; at most one is pending, like a ticker.
  Clock::time_point Next = Clock::now() + Period;
  for (;;) {
    if (Run.done()) return;
    auto Now = Clock::now();
    if (Next > Now) {
      if (Run.waitFor(Next - Now)) return;
      Next += Period;
    } else {
      auto Behind = (Now - Next) / Period + 1;
      Next += Behind * Period;
    }
    if (EachTick_) EachTick_();
    Snapshot S = collectMetrics(Run, Src_);
    Alerts_->evaluate(S, Cfg_);
    Hub_->broadcast(S);
    History_->push(S);
    std::lock_guard<std::mutex> L(LatestMu_);
    Latest_ = std::move(S);
    LatestText_.reset();
  }
}

}  // namespace vantiro

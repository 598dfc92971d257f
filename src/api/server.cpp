#include "api/server.hpp"

#include <mutex>
#include <utility>

#include "api/answers.hpp"
#include "api/gzip.hpp"
#include "api/ui_api.hpp"
#include "metrics/prometheus_text.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace {

// The collector's period as the configuration gives it.
std::chrono::seconds configuredPeriod(const Config& C) {
  return std::chrono::seconds(std::clamp<std::int64_t>(C.IntervalSec, 1, MaxCollectorPeriod.count()));
}

}  // namespace

// The table with the subsystems whose routes it holds.
struct Server::Routes {
  RouteTable Table;
  std::vector<std::shared_ptr<ApiSubsystem>> Owners;
};

Server::Server(Config Cfg, ServerDeps Deps)
    : Cfg_(std::move(Cfg)),
      Hub_(std::move(Deps.Hub)),
      Alerts_(std::move(Deps.Alerts)),
      Power_(std::move(Deps.Power)),
      Src_(std::move(Deps.Metrics)),
      Reuse_(std::move(Deps.SampleReuse)),
      Version_(std::move(Deps.Version)),
      History_(std::make_shared<MetricsHistory>(historyCapacity(Deps.History, configuredPeriod(Cfg_)),
                                                Deps.History.Window)),
      Guard_(std::make_shared<AccessGuard>(Cfg_, std::move(Deps.Throttle), std::move(Deps.RefusalLog), Deps.Random)) {
  // Each subsystem is built here from its seams in Deps, one line each:
  //   Subsystems_.push_back(std::make_shared<FooApi>(std::move(Deps.Foo)));
  Subsystems_.push_back(std::make_shared<LanApi>(std::move(Deps.LanInfo)));
  Subsystems_.push_back(std::make_shared<PowerApi>(Power_, std::move(Deps.PowerCmds), std::move(Deps.PowerTime),
                                                   std::move(Deps.Random)));
  Subsystems_.push_back(std::make_shared<ProcessApi>(std::move(Deps.Processes)));
  Subsystems_.push_back(FilesApi_ = std::make_shared<FilesApi>(std::move(Deps.Files)));
  Subsystems_.push_back(std::make_shared<UiApi>());
  Subsystems_.push_back(
      std::make_shared<MetricsHistoryApi>(History_, configuredPeriod(Cfg_).count(), Cfg_.Thresholds));
}

void Server::cleanUpEarlierRun() { FilesApi_->removeLeftoverPartials(); }

std::shared_ptr<Server> NewServer(Config Cfg, ServerDeps Deps) {
  return std::make_shared<Server>(std::move(Cfg), std::move(Deps));
}

std::shared_ptr<Server> NewServer(Config Cfg, std::shared_ptr<Hub> H, std::shared_ptr<AlertState> Alerts,
                                  std::shared_ptr<PowerState> Power) {
  ServerDeps D;
  D.Hub = std::move(H);
  D.Alerts = std::move(Alerts);
  D.Power = std::move(Power);
  return NewServer(std::move(Cfg), std::move(D));
}

std::string Server::token() const { return Guard_->token(); }

void Server::SetToken(std::string Code) { Guard_->SetToken(std::move(Code)); }

std::string Server::listen() const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return Cfg_.Listen;
}

void Server::SetListen(std::string Address) {
  std::unique_lock<std::shared_mutex> L(Mu_);
  Cfg_.Listen = std::move(Address);
}

namespace {

bool hasBody(const HttpRequest& R) {
  return !R.header("Transfer-Encoding").empty() ||
         !(R.header("Content-Length").empty() || R.header("Content-Length") == "0");
}

}  // namespace

void Server::registerOwnRoutes(RouteTable& T) {
  std::weak_ptr<Server> Weak = weak_from_this();
  auto Work = [Weak](HttpAnswer (Server::*Fn)(HttpRequest&)) {
    return [Weak, Fn](HttpRequest& R) {
      auto Self = Weak.lock();
      return Self ? ((*Self).*Fn)(R) : errorAnswer(503, "unavailable");
    };
  };
  T.add("", "/health", Work(&Server::handleHealth), NoBody);
  T.addHead("GET", "/ws", [Weak](const HttpRequest& R) {
    auto Self = Weak.lock();
    return Self ? Self->handleWS(R) : Dispatch::answer(errorAnswer(503, "unavailable"));
  });
  // Served from the last sample on the I/O thread while it is recent, and
  // only for a request without a body, which would have to be read first.
  T.addHead("", "/v1/metrics", [Weak, Fresh = Work(&Server::handleMetricsOnce)](const HttpRequest& R) {
    auto Self = Weak.lock();
    if (!Self) return Dispatch::answer(errorAnswer(503, "unavailable"));
    if (!hasBody(R))
      if (auto A = Self->recentMetricsAnswer()) return Dispatch::answer(std::move(*A));
    return Dispatch::work(Fresh, NoBody);
  });
  // Formatting a held sample never blocks: the I/O thread answers, unless
  // a body has to be read (and dropped) first.
  T.addHead("GET", "/metrics", [Weak](const HttpRequest& R) {
    auto Self = Weak.lock();
    if (!Self) return Dispatch::answer(errorAnswer(503, "unavailable"));
    if (!hasBody(R)) return Dispatch::answer(Self->handleScrape(R));
    return Dispatch::work([Weak](HttpRequest& Full) {
      auto Self = Weak.lock();
      return Self ? Self->handleScrape(Full) : errorAnswer(503, "unavailable");
    }, NoBody);
  });
}

HttpHandler Server::Handler() {
  std::shared_ptr<const Routes> R;
  {
    std::lock_guard<std::mutex> L(RoutesMu_);
    if (!Routes_) {
      auto Built = std::make_shared<Routes>();
      registerOwnRoutes(Built->Table);
      for (const auto& S : Subsystems_) S->registerRoutes(Built->Table);
      Built->Owners = Subsystems_;
      Routes_ = std::move(Built);
    }
    R = Routes_;
  }
  return Guard_->guard([R](const HttpRequest& Head) { return R->Table.dispatch(Head); });
}

HttpService Server::Service() {
  std::weak_ptr<AccessGuard> Weak = Guard_;
  return {Handler(), [Weak](std::string_view Mark) {
            auto Self = Weak.lock();
            return Self && Self->pairingHolds(Mark);
          }};
}

HttpAnswer Server::handleHealth(HttpRequest&) {
  auto Host = platform::hostName();
  return jsonAnswer([&](JsonWriter& W) {
    W.beginObject().member("app", "Vantiro").member("hostname", Host ? *Host : std::string());
    W.member("ok", true).member("service", "ludrane").endObject();
  });
}

HttpAnswer Server::handleMetricsOnce(HttpRequest& R) {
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
std::optional<HttpAnswer> Server::recentMetricsAnswer() {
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

HttpAnswer Server::handleScrape(const HttpRequest& R) {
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

Dispatch Server::handleWS(const HttpRequest&) {
  std::shared_ptr<Hub> H = Hub_;
  StreamRoute Route;
  Route.Opened = [H](const std::shared_ptr<StreamClient>& C) { H->add(C); };
  Route.Ended = [H](const std::shared_ptr<StreamClient>& C) { H->remove(C); };
  return Dispatch::webSocket(std::move(Route));
}

void Server::RunCollector(const Context& Run, CollectorOptions Opt) {
  using Clock = std::chrono::steady_clock;
  static_assert(Clock::is_steady && Context::Clock::is_steady, "the interval must not move with the wall clock");
  std::chrono::milliseconds Period;
  if (Opt.Period) {
    Period = std::max(*Opt.Period, std::chrono::milliseconds(1));
  } else {
    Period = configuredPeriod(Cfg_);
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
    Guard_->flushRefusalLog();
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

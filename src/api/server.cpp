#include "api/server.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "api/answers.hpp"
#include "api/gzip.hpp"
#include "api/http_checks.hpp"
#include "api/ui_api.hpp"
#include "api/url.hpp"
#include "base/host_port.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"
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
      Throttle_(std::move(Deps.Throttle)),
      RefusalLog_(std::move(Deps.RefusalLog)) {
  MarkRandom_ = Deps.Random;
  PairingMark_ = newPairingMark();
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

RepeatLimitOptions refusalLogLimits() {
  RepeatLimitOptions O;
  O.TotalKey = "deny (all addresses)";
  return O;
}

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

std::string Server::token() const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return Cfg_.Token;
}

void Server::SetToken(std::string Code) {
  std::string Mark = newPairingMark();
  std::string Old;
  {
    std::unique_lock<std::shared_mutex> L(Mu_);
    if (Cfg_.Token == Code) return;
    Old = std::exchange(Cfg_.Token, std::move(Code));
    PairingMark_ = std::move(Mark);
  }
  // A phone still polling with the old code is no guesser.
  Throttle_->codeReplaced(Old);
}

std::string Server::newPairingMark() const {
  std::array<std::uint8_t, 16> B{};
  if (!MarkRandom_ || !MarkRandom_(B)) return "";
  std::string Mark;
  for (std::uint8_t V : B) {
    Mark += hexDigit(V >> 4);
    Mark += hexDigit(V);
  }
  return Mark;
}

std::pair<std::string, std::string> Server::pairing() const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return {Cfg_.Token, PairingMark_};
}

bool Server::pairingHolds(std::string_view Mark) const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return !PairingMark_.empty() && Mark == PairingMark_;
}

std::string Server::listen() const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return Cfg_.Listen;
}

void Server::SetListen(std::string Address) {
  std::unique_lock<std::shared_mutex> L(Mu_);
  Cfg_.Listen = std::move(Address);
}

std::optional<IPAddress> clientIP(const HttpRequest& R) {
  std::string Host = R.RemoteAddress;
  if (auto HP = splitHostPort(R.RemoteAddress)) Host = HP->first;
  auto A = parseIPAddress(Host);
  if (!A) return A;
  return A->unmapped();
}

bool constantTimeEquals(const std::string& Presented, const std::string& Code) {
  if (Presented.size() != Code.size()) return false;
  unsigned char Diff = 0;
  for (std::size_t I = 0; I < Presented.size(); ++I)
    Diff |= static_cast<unsigned char>(Presented[I]) ^ static_cast<unsigned char>(Code[I]);
  return Diff == 0;
}

namespace {

// Bearer header, bare header, else the token query parameter.
std::string presentedCode(const HttpRequest& R) {
  std::string Header = R.header("Authorization");
  std::string Presented;
  if (Header.size() >= 7 && equalsIgnoringCase(std::string_view(Header).substr(0, 7), "bearer "))
    Presented = std::string(trimSpace(std::string_view(Header).substr(7)));
  else
    Presented = Header;
  if (Presented.empty()) Presented = queryValue(R.Query, "token").value_or("");
  return Presented;
}

}  // namespace

namespace {

bool presentsCode(const HttpRequest& R, const std::string& Code) {
  std::string Presented = presentedCode(R);
  if (Presented.empty() || Code.empty()) return false;
  return constantTimeEquals(Presented, Code);
}

}  // namespace

bool Server::authorized(const HttpRequest& R) const { return presentsCode(R, token()); }

void Server::logRefusal(const std::string& Kind, const std::optional<IPAddress>& Ip, const std::string& Path) {
  std::string Who = Ip ? Ip->toString() : "<nil>";
  // An IPv6 client counts by its /64, as the throttle counts it.
  std::string Key = Kind + " " + (Ip && !Ip->IsV4 ? IPNetwork{throttleKey(*Ip), 64}.toString() : Who);
  for (const std::string& Line : RefusalLog_->note(Key, Kind + " " + Who + " " + clientTextForLog(Path)))
    logLine(Line);
}

namespace {

bool hasBody(const HttpRequest& R) {
  return !R.header("Transfer-Encoding").empty() ||
         !(R.header("Content-Length").empty() || R.header("Content-Length") == "0");
}

Dispatch refusal(HttpAnswer A) {
  Dispatch D = Dispatch::answer(std::move(A));
  D.Refused = true;
  return D;
}

}  // namespace

HttpHandler Server::guard(HttpHandler Inner) {
  std::weak_ptr<Server> Weak = weak_from_this();
  return [Weak, Inner = std::move(Inner)](const HttpRequest& R) -> Dispatch {
    auto Self = Weak.lock();
    if (!Self) return Dispatch::answer(errorAnswer(503, "unavailable"));
    auto Ip = clientIP(R);
    if (R.Path == "/health") {
      Dispatch D = Inner(R);
      D.Unchecked = true;
      return D;
    }
    if (!Self->Cfg_.ipAllowed(Ip)) {
      Self->logRefusal("deny ip", Ip, R.Path);
      return refusal(errorAnswer(403, "forbidden"));
    }
    if (foreignOrigin(R)) {
      Self->logRefusal("deny origin", Ip, R.Path);
      return refusal(errorAnswer(403, "forbidden"));
    }
    if (isUiAssetPath(R.Path)) {
      Dispatch D = Inner(R);
      D.Unchecked = true;
      return D;
    }
    // No code at all is no guess: counting it would let a browser's favicon
    // request or a port scan spend the budget that new pairings need.
    std::string Presented = presentedCode(R);
    if (Presented.empty()) {
      Self->logRefusal("deny auth", Ip, R.Path);
      return refusal(errorAnswer(401, "unauthorized"));
    }
    // Code and mark together, so a ticket never marks a code its request
    // did not present.
    auto Pairing = Self->pairing();
    const std::string& Code = Pairing.first;
    std::string& Mark = Pairing.second;
    if (!R.PairingMark.empty() && !Mark.empty() && R.PairingMark == Mark) {
      if (!presentsCode(R, Code)) {
        Self->logRefusal("deny auth", Ip, R.Path);
        return refusal(errorAnswer(401, "unauthorized"));
      }
      Dispatch D = Inner(R);
      D.PairingMark = std::move(Mark);
      return D;
    }
    GuessResult G =
        Self->Throttle_->attempt(*Ip, Presented, [&] { return presentsCode(R, Code); }, R.ConnectionAdmitted);
    if (G.Notice) logLine(*G.Notice);
    if (G.Outcome == GuessOutcome::Throttled) {
      HttpAnswer A = errorAnswer(429, "too many attempts");
      A.Headers.emplace_back("Retry-After", std::to_string(G.RetryAfterSec));
      A.Headers.emplace_back("Connection", "close");
      return refusal(std::move(A));
    }
    if (G.Outcome == GuessOutcome::Wrong) {
      Self->logRefusal("deny auth", Ip, R.Path);
      return refusal(errorAnswer(401, "unauthorized"));
    }
    Dispatch D = Inner(R);
    D.PairingMark = std::move(Mark);
    return D;
  };
}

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
  return guard([R](const HttpRequest& Head) { return R->Table.dispatch(Head); });
}

HttpService Server::Service() {
  std::weak_ptr<Server> Weak = weak_from_this();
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
    for (const std::string& Line : RefusalLog_->flush()) logLine(Line);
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

#include "api/server.hpp"

#include <map>
#include <mutex>

#include "api/answers.hpp"
#include "api/url.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vantiro {

Server::Server(Config Cfg, std::shared_ptr<Hub> H, std::shared_ptr<AlertState> Alerts,
               std::shared_ptr<PowerState> Power, MetricsSources Src)
    : Cfg_(std::move(Cfg)), Hub_(std::move(H)), Alerts_(std::move(Alerts)), Power_(std::move(Power)),
      Src_(std::move(Src)) {}

std::shared_ptr<Server> NewServer(Config Cfg, std::shared_ptr<Hub> H, std::shared_ptr<AlertState> Alerts,
                                  std::shared_ptr<PowerState> Power, MetricsSources Src) {
  return std::make_shared<Server>(std::move(Cfg), std::move(H), std::move(Alerts), std::move(Power), std::move(Src));
}

std::string Server::Token() const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return Cfg_.Token;
}

void Server::SetToken(std::string Code) {
  std::unique_lock<std::shared_mutex> L(Mu_);
  Cfg_.Token = std::move(Code);
}

std::string Server::Listen() const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return Cfg_.Listen;
}

void Server::SetListen(std::string Address) {
  std::unique_lock<std::shared_mutex> L(Mu_);
  Cfg_.Listen = std::move(Address);
}

std::optional<IpAddress> clientIP(const HttpRequest& R) {
  std::string Host = R.RemoteAddress;
  if (auto HP = splitHostPort(R.RemoteAddress)) Host = HP->first;
  auto A = parseIpAddress(Host);
  if (A && A->isV4OrMapped()) A->IsV4 = true;
  return A;
}

bool constantTimeEquals(const std::string& Presented, const std::string& Code) {
  if (Presented.size() != Code.size()) return false;
  unsigned char Diff = 0;
  for (std::size_t I = 0; I < Presented.size(); ++I)
    Diff |= static_cast<unsigned char>(Presented[I]) ^ static_cast<unsigned char>(Code[I]);
  return Diff == 0;
}

bool Server::authorized(const HttpRequest& R) const {
  std::string Header = R.header("Authorization");
  std::string Presented;
  if (Header.size() >= 7 && toLowerAscii(std::string_view(Header).substr(0, 7)) == "bearer ")
    Presented = std::string(trimSpace(std::string_view(Header).substr(7)));
  else
    Presented = Header;
  if (Presented.empty()) Presented = queryValue(R.Query, "token").value_or("");
  std::string Code = Token();
  if (Presented.empty() || Code.empty()) return false;
  return constantTimeEquals(Presented, Code);
}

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
    std::string Who = Ip ? Ip->toString() : "<nil>";
    if (!Self->Cfg_.ipAllowed(Ip)) {
      logLine("deny ip " + Who + " " + R.Path);
      Dispatch D = Dispatch::answer(errorAnswer(403, "forbidden"));
      D.Refused = true;
      return D;
    }
    if (!Self->authorized(R)) {
      logLine("deny auth " + Who + " " + R.Path);
      Dispatch D = Dispatch::answer(errorAnswer(401, "unauthorized"));
      D.Refused = true;
      return D;
    }
    return Inner(R);
  };
}

HttpHandler Server::Handler() {
  using Route = std::function<Dispatch(const HttpRequest&)>;
  std::weak_ptr<Server> Weak = weak_from_this();
  auto Work = [Weak](HttpAnswer (Server::*Fn)(HttpRequest&)) {
    return [Weak, Fn](const HttpRequest&) {
      return Dispatch::work([Weak, Fn](HttpRequest& R) {
        auto Self = Weak.lock();
        return Self ? ((*Self).*Fn)(R) : errorAnswer(503, "unavailable");
      });
    };
  };
  auto Routes = std::make_shared<std::map<std::string, Route>>();
  (*Routes)["/health"] = Work(&Server::handleHealth);
  (*Routes)["/ws"] = [Weak](const HttpRequest& R) {
    auto Self = Weak.lock();
    return Self ? Self->handleWS(R) : Dispatch::answer(errorAnswer(503, "unavailable"));
  };
  (*Routes)["/v1/metrics"] = Work(&Server::handleMetricsOnce);
  // The process, power, file and LAN routes join this table with their handlers.

  return guard([Routes](const HttpRequest& R) {
    auto It = Routes->find(R.Path);
    if (It == Routes->end()) return Dispatch::answer(errorAnswer(404, "404 page not found"));
    return It->second(R);
  });
}

HttpAnswer Server::handleHealth(HttpRequest&) {
  auto Host = platform::hostName();
  nlohmann::json J = {{"app", "Vantiro"}, {"hostname", Host ? *Host : std::string()}, {"ok", true}, {"service", "ludrane"}};
  return jsonAnswer(J);
}

HttpAnswer Server::handleMetricsOnce(HttpRequest& R) {
  auto S = collectMetrics(R.Ctx, Src_);
  if (!S) return errorAnswer(500, "metrics error");
  Alerts_->evaluate(*S, Cfg_);
  return jsonTextAnswer(snapshotJson(*S));
}

Dispatch Server::handleWS(const HttpRequest& R) {
  if (R.Method != "GET") return Dispatch::answer(errorAnswer(405, "method"));
  std::shared_ptr<Hub> H = Hub_;
  StreamRoute Route;
  Route.Opened = [H](const std::shared_ptr<StreamClient>& C) { H->add(C); };
  Route.Ended = [H](const std::shared_ptr<StreamClient>& C) { H->remove(C); };
  return Dispatch::webSocket(std::move(Route));
}

void Server::RunCollector(const Context& Run, CollectorOptions Opt) {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds Period;
  if (Opt.Period) {
    Period = std::max(*Opt.Period, std::chrono::milliseconds(1));
  } else {
    std::int64_t Sec = std::clamp<std::int64_t>(Cfg_.IntervalSec, 1, MaxCollectorPeriod.count());
    Period = std::chrono::seconds(Sec);
  }

  (void)collectMetrics(Run, Src_);  // primes the load baseline; neither evaluated nor sent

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
    auto S = collectMetrics(Run, Src_);
    if (!S) continue;
    Alerts_->evaluate(*S, Cfg_);
    Hub_->broadcast(*S);
  }
}

}  // namespace vantiro

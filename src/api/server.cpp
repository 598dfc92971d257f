#include "api/server.hpp"

#include <utility>

#include "api/health_api.hpp"
#include "api/metrics_history_api.hpp"
#include "api/ui_api.hpp"

namespace vantiro {

// The table with the subsystems whose routes it holds.
struct Server::Routes {
  RouteTable Table;
  // Route handlers such as ProcessApi's capture a bare this. Holding the subsystems beside the
  // table keeps them alive as long as any handler that can still reach them.
  std::vector<std::shared_ptr<ApiSubsystem>> Owners;
};

Server::Server(Config Cfg, ServerDeps Deps) : Listen_(Cfg.Listen) {
  Guard_ = std::make_shared<AccessGuard>(Cfg, std::move(Deps.Throttle), std::move(Deps.RefusalLog), Deps.Random);
  // The collector's ticks also write the guard's refusal counts whose minute has ended.
  Metrics_ = std::make_shared<MetricsApi>(Cfg, std::move(Deps.Hub), std::move(Deps.Alerts), std::move(Deps.Metrics),
                                          std::move(Deps.SampleReuse), Deps.History, std::move(Deps.Version),
                                          [G = Guard_] { G->flushRefusalLog(); });
  // Each subsystem is built here from its seams in Deps, one line each:
  //   Subsystems_.push_back(std::make_shared<FooApi>(std::move(Deps.Foo)));
  Subsystems_.push_back(std::make_shared<HealthApi>());
  Subsystems_.push_back(Metrics_);
  Subsystems_.push_back(std::make_shared<LanApi>(std::move(Deps.LanInfo)));
  Subsystems_.push_back(std::make_shared<PowerApi>(std::move(Deps.Power), std::move(Deps.PowerCmds),
                                                   std::move(Deps.PowerTime), std::move(Deps.Random)));
  Subsystems_.push_back(std::make_shared<ProcessApi>(std::move(Deps.Processes)));
  Subsystems_.push_back(FilesApi_ = std::make_shared<FilesApi>(std::move(Deps.Files)));
  Subsystems_.push_back(std::make_shared<UiApi>());
  Subsystems_.push_back(
      std::make_shared<MetricsHistoryApi>(Metrics_->history(), collectorPeriod(Cfg).count(), Cfg.Thresholds));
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
  return Listen_;
}

void Server::SetListen(std::string Address) {
  std::unique_lock<std::shared_mutex> L(Mu_);
  Listen_ = std::move(Address);
}

HttpHandler Server::Handler() {
  std::shared_ptr<const Routes> R;
  {
    std::lock_guard<std::mutex> L(RoutesMu_);
    if (!Routes_) {
      auto Built = std::make_shared<Routes>();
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

void Server::RunCollector(const Context& Run, CollectorOptions Opt) { Metrics_->RunCollector(Run, Opt); }

}  // namespace vantiro

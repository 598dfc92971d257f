#include "app/agent_program.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "api/hub.hpp"
#include "api/https_server.hpp"
#include "api/power.hpp"
#include "api/server.hpp"
#include "core/log.hpp"
#include "metrics/alerts.hpp"

namespace vantiro {

AgentProgram::AgentProgram(Config Cfg, std::string CertPath, std::string KeyPath, AgentTimings T)
    : Cfg_(std::move(Cfg)), CertPath_(std::move(CertPath)), KeyPath_(std::move(KeyPath)), T_(T) {}

AgentProgram::~AgentProgram() {
  if (Cancel_) Cancel_();
  wait();
  if (CollectorThread_.joinable()) CollectorThread_.join();
}

Status AgentProgram::Start() {
  auto [Run, Cancel] = Context::withCancel(Context());
  Cancel_ = Cancel;
  RunThread_ = std::thread([this, Run = Run] { run(Run); });
  return ok();
}

Status AgentProgram::Stop() {
  if (Cancel_) Cancel_();
  return ok();
}

void AgentProgram::wait() {
  if (RunThread_.joinable()) RunThread_.join();
}

void AgentProgram::run(const Context& Run) {
  Io_ = std::make_unique<IoRuntime>();
  Srv_ = NewServer(Cfg_, newHub(), newAlertState(), newPowerState());
  CollectorThread_ = std::thread([Srv = Srv_, Run] { Srv->RunCollector(Run); });

  auto L = HttpsListener::listen(*Io_, Cfg_.Listen, Srv_->Handler());
  if (!L) {
    logLine("listen error: " + L.error().Message);
    return;  // the collector keeps running until the signal fires
  }
  HttpSrv_ = *L;
  logLine("Vantiro listening https://" + Cfg_.Listen);

  // Whichever comes first: the run's signal or the end of serving.
  std::mutex Mu;
  std::condition_variable Cv;
  std::optional<Status> Served;
  bool Cancelled = false;
  std::thread Serving([&, Srv = HttpSrv_] {
    Status R = Srv->serve(CertPath_, KeyPath_);
    std::lock_guard<std::mutex> G(Mu);
    Served = std::move(R);
    Cv.notify_all();
  });
  auto Sub = Run.onCancel([&] {
    std::lock_guard<std::mutex> G(Mu);
    Cancelled = true;
    Cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> G(Mu);
    Cv.wait(G, [&] { return Cancelled || Served.has_value(); });
  }
  Sub.reset();
  bool ShutDown = false;
  {
    std::lock_guard<std::mutex> G(Mu);
    ShutDown = Cancelled && !Served;
  }
  if (ShutDown) HttpSrv_->shutdown(T_.ShutdownDeadline);
  Serving.join();
  if (!ShutDown && Served && !*Served) logLine("server error: " + Served->error().Message);
}

}  // namespace vantiro

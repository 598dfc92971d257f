#include "app/agent_program.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "api/https_server.hpp"
#include "api/hub.hpp"
#include "api/power.hpp"
#include "api/server.hpp"
#include "app/listen_retry.hpp"
#include "core/log.hpp"
#include "core/shield.hpp"
#include "metrics/alerts.hpp"

namespace vantiro {

AgentProgram::AgentProgram(Config Cfg, std::string CertPath, std::string KeyPath, ServerDeps Deps,
                           AgentTimings T)
    : Cfg_(std::move(Cfg)),
      CertPath_(std::move(CertPath)),
      KeyPath_(std::move(KeyPath)),
      Deps_(std::move(Deps)),
      T_(T) {}

AgentProgram::~AgentProgram() {
  // The signal goes first, or the joins could block for good. The run thread is joined before
  // CollectorThread_ is looked at, because run() assigns that member on its own thread.
  if (Cancel_) Cancel_();
  wait();
  if (CollectorThread_.joinable()) CollectorThread_.join();
}

Status AgentProgram::Start() {
  auto [Run, Cancel] = Context::withCancel(Context());
  Cancel_ = Cancel;
  std::promise<Status> Listening;
  std::future<Status> Opened = Listening.get_future();
  RunThread_ = std::thread([this, Run = Run, L = std::move(Listening)]() mutable {
    shieldedCall("agent", [&] { run(Run, std::move(L)); });
  });
  try {
    return Opened.get();
  } catch (const std::future_error&) {
    // The run threw (logged by its shield) before it could tell.
    return fail("the agent's run ended before it listened");
  }
}

void AgentProgram::Stop() {
  if (Cancel_) Cancel_();
}

void AgentProgram::wait() {
  if (RunThread_.joinable()) RunThread_.join();
}

void AgentProgram::run(const Context& Run, std::promise<Status> Listening) {
  Io_ = std::make_unique<IoRuntime>();
  Srv_ = NewServer(Cfg_, std::move(Deps_));
  Srv_->cleanUpEarlierRun();
  CollectorThread_ = std::thread([Srv = Srv_, Run] { shieldedCall("agent", [&] { Srv->RunCollector(Run); }); });

  ListenerBind Bind = [&] { return HttpsListener::listen(*Io_, Cfg_.Listen, Srv_->Service()); };
  auto First = Bind();
  if (First) {
    HttpSrv_ = *First;
  } else {
    // Start's caller logs this one; the collector runs meanwhile.
    Status_.failed(First.error().Message);
    ListenBackoff Backoff(T_.Retry);
    Backoff.failed(First.error().Message);  // the first failure: always new
    Listening.set_value(fail(First.error()));
    HttpSrv_ = keepListening(Run, Backoff, Bind, [this](const std::string& E, bool New) {
      Status_.failed(E);
      if (New) logLine("listen error: " + E);
    });
    if (!HttpSrv_) return;
  }
  Status_.listening();
  logLine("Vantiro listening https://" + Cfg_.Listen);
  if (First) Listening.set_value(ok());

  // Whichever comes first: the run's signal or the end of serving. The state
  // is shared because the cancelling thread may still be in its callback
  // when this function returns.
  struct Outcome {
    std::mutex Mu;
    std::condition_variable Cv;
    std::optional<Status> Served;
    bool Cancelled = false;
  };
  auto O = std::make_shared<Outcome>();
  std::thread Serving([O, Srv = HttpSrv_, Cert = CertPath_, Key = KeyPath_] {
    Status R = fail("serving ended by an exception");
    shieldedCall("agent", [&] { R = Srv->serve(Cert, Key); });
    std::lock_guard<std::mutex> G(O->Mu);
    O->Served = std::move(R);
    O->Cv.notify_all();
  });
  auto Sub = Run.onCancel([O] {
    std::lock_guard<std::mutex> G(O->Mu);
    O->Cancelled = true;
    O->Cv.notify_all();
  });
  bool ShutDown = false;
  {
    std::unique_lock<std::mutex> G(O->Mu);
    O->Cv.wait(G, [&] { return O->Cancelled || O->Served.has_value(); });
    ShutDown = O->Cancelled && !O->Served;
  }
  if (ShutDown) {
    auto Until = std::chrono::steady_clock::now() + T_.ShutdownDeadline;
    HttpSrv_->shutdown(T_.ShutdownDeadline);
    Io_->closeStreams(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                Until - std::chrono::steady_clock::now())));
  }
  Serving.join();
  if (!ShutDown && O->Served && !*O->Served) logLine("server error: " + O->Served->error().Message);
}

}  // namespace vantiro

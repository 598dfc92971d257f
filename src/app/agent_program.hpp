// The headless agent: one server, its collector and one HTTPS listener.
//
// Start and Stop are called by the run's driver (a console wait or the
// service protocol), in that order, from one thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api/server.hpp"
#include "app/listen_retry.hpp"
#include "base/context.hpp"
#include "core/config.hpp"

namespace vantiro {

class HttpsListener;
class IoRuntime;

struct AgentTimings {
  std::chrono::milliseconds ShutdownDeadline{5000};
  ListenRetryTimings Retry;  // a port that is taken
};

class AgentProgram {
 public:
  // Deps: the run's outside world (agentWorld().Server in the agent).
  AgentProgram(Config Cfg, std::string CertPath, std::string KeyPath, ServerDeps Deps, AgentTimings T = {});
  ~AgentProgram();  // fires the signal and joins every thread it started

  // Starts run() on a thread of its own and returns once its listener is open
  // or has failed to open. A failure means only that: the caller logs it as
  // "listen error: <reason>" and keeps running, while the run serves its
  // collector and tries the port again (ListenRetryTimings), logging each
  // new error the same way and "Vantiro listening ..." once it binds.
  Status Start();
  // Fires the run's cancellation signal; returns at once.
  void Stop();
  // Blocks until run() has returned (after Stop: within the shutdown deadline).
  void wait();

  // nullopt while the listener serves; else why it is down (any thread).
  std::optional<std::string> listenerError() const { return Status_.error(); }

 private:
  void run(const Context& Run, std::promise<Status> Listening);

  Config Cfg_;
  std::string CertPath_, KeyPath_;
  ServerDeps Deps_;  // moved into the server by run()
  AgentTimings T_;
  // The runtime is declared first so it outlives the listener and server on it.
  std::unique_ptr<IoRuntime> Io_;
  std::shared_ptr<Server> Srv_;
  std::shared_ptr<HttpsListener> HttpSrv_;
  std::function<void()> Cancel_;
  std::thread RunThread_, CollectorThread_;
  ListenerStatus Status_;
};

}  // namespace vantiro

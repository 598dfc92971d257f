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
#include "base/context.hpp"
#include "core/config.hpp"

namespace vantiro {

class HttpsListener;
class IoRuntime;

struct AgentTimings {
  std::chrono::milliseconds ShutdownDeadline{5000};
};

class AgentProgram {
 public:
  // Deps: the run's outside world (agentWorld().Server in the agent).
  AgentProgram(Config Cfg, std::string CertPath, std::string KeyPath, ServerDeps Deps, AgentTimings T = {});
  ~AgentProgram();  // fires the signal and joins every thread it started

  // Starts run() on a thread of its own and returns once its listener is open
  // or has failed to open. A failure means only that: the run goes on without
  // a listener (its collector runs until Stop), and the caller logs it as
  // "listen error: <reason>" and keeps running.
  Status Start();
  // Fires the run's cancellation signal; returns at once.
  void Stop();
  // Blocks until run() has returned (after Stop: within the shutdown deadline).
  void wait();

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
};

}  // namespace vantiro

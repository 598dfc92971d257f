// The agent side of the tray run: one server, its collector, and the HTTPS
// listener that a port change replaces.
//
// Every hook may be called from any thread. Listener starts are serialised by
// the listener lock, so the current listener is always the last one started;
// the listen address and language have a short lock of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/server.hpp"
#include "app/listen_retry.hpp"
#include "app/service.hpp"
#include "base/context.hpp"
#include "tray/tray.hpp"

namespace vantiro {

class HttpsListener;
class IoRuntime;

struct TrayAgentOptions {
  std::chrono::milliseconds ReplaceDeadline{2000};  // old listener, on a port change
  std::chrono::milliseconds StopDeadline{3000};     // last listener, at exit
  std::function<void()> StopAllHelpers = [] {};     // ends the sensor helpers at exit
  CollectorOptions Collector;
  ListenRetryTimings Retry;  // a port that is taken at the start

};

class TrayAgent : public std::enable_shared_from_this<TrayAgent> {
 public:
  TrayAgent(Config Cfg, TLSPaths TLS, ServerDeps Deps, TrayAgentOptions Opt = {});
  ~TrayAgent();  // stops whatever still runs, without the exit log line

  // The hooks, each holding the agent alive; getListenerError is listenerError().
  trayHooks hooks();

  std::string getToken() const;
  Status setToken(const std::string& Code);
  std::int64_t getPort() const;
  // Binds the new port first: when it cannot be bound, or saving fails, the
  // old listener and the saved port stay and the error is returned.
  Status setPort(std::int64_t Port);
  std::string getLang() const;
  Status setLang(const std::string& Lang);
  // The collector and the first listener. A port that cannot be bound is
  // logged ("listen: <reason>", and each new reason once) and tried again
  // (Opt.Retry) until it binds, the port is changed or the tray stops.
  void onStart();
  // Collector, sensor helpers, listener; then "exited cleanly". Once.
  void onStop();

  // The current listener's bound address, if one is open (for tests).
  std::optional<std::string> boundAddress() const;
  // For the tray's status: nullopt while a listener serves (or before
  // onStart); else why there is none ("listen tcp 0.0.0.0:8787: Address
  // already in use") while the port is tried again. Any thread; cheap.
  std::optional<std::string> listenerError() const { return Status_.error(); }
  // Base with the parts the agent owns: the tooltip's transfer suffix reads
  // the record the server's file routes write.
  TrayServices trayServices(TrayServices Base) const;

 private:
  void startListener(const std::string& Address);
  // With ListenerMu_ held: a retry under way given up, the current listener
  // (if any) shut down, Next made current and served on a thread of its own.
  void replaceListenerLocked(std::shared_ptr<HttpsListener> Next, const std::string& Address);
  // With ListenerMu_ held: Address tried again on a thread of its own after
  // the failure First.
  void retryListenerLocked(const std::string& Address, const std::string& First);
  void cancelRetryLocked();
  void stopAll();

  // The runtime is declared first so it outlives the listeners on it.
  std::unique_ptr<IoRuntime> Io_;
  TLSPaths TLS_;
  TrayAgentOptions Opt_;
  std::shared_ptr<TransferState> Transfers_;
  std::shared_ptr<Server> Srv_;
  Context Run_;
  std::function<void()> Cancel_;
  std::thread Collector_;

  mutable std::mutex ListenerMu_;
  std::shared_ptr<HttpsListener> Current_;
  std::vector<std::thread> Serving_;  // serving and retry threads
  std::uint64_t RetryGen_ = 0;        // the retry that may still install its listener
  std::function<void()> RetryCancel_;
  ListenerStatus Status_;

  mutable std::mutex StateMu_;
  std::string Listen_, Lang_;
  std::once_flag Stopped_;
};

}  // namespace vantiro

#include "app/tray_agent.hpp"

#include "api/file_transfer.hpp"
#include "api/https_server.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/shield.hpp"

namespace vantiro {

TrayAgent::TrayAgent(Config Cfg, TLSPaths TLS, ServerDeps Deps, TrayAgentOptions Opt)
    : Io_(std::make_unique<IoRuntime>()), TLS_(std::move(TLS)), Opt_(std::move(Opt)) {
  // One record for the file routes and the tooltip.
  if (!Deps.Files.Transfers) Deps.Files.Transfers = newTransferState();
  Transfers_ = Deps.Files.Transfers;
  // Listen_ and Lang_ are read before Cfg is moved into the server.
  Listen_ = Cfg.Listen;
  Lang_ = normalizeUILang(Cfg.UILang);
  Srv_ = NewServer(std::move(Cfg), std::move(Deps));
  auto [Run, Cancel] = Context::withCancel(Context());
  Run_ = Run;
  Cancel_ = Cancel;
}

TrayAgent::~TrayAgent() { stopAll(); }

trayHooks TrayAgent::hooks() {
  auto Self = shared_from_this();
  return {
      .getToken = [Self] { return Self->getToken(); },
      .setToken = [Self](const std::string& C) { return Self->setToken(C); },
      .getPort = [Self] { return Self->getPort(); },
      .setPort = [Self](std::int64_t P) { return Self->setPort(P); },
      .getLang = [Self] { return Self->getLang(); },
      .setLang = [Self](const std::string& L) { return Self->setLang(L); },
      .onStart = [Self] { Self->onStart(); },
      .onStop = [Self] { Self->onStop(); },
      .getListenerError = [Self] { return Self->listenerError(); },
  };
}

std::string TrayAgent::getToken() const { return Srv_->token(); }

Status TrayAgent::setToken(const std::string& Code) {
  // Saved before the server takes it, so a failed save leaves the running server on the old code.
  VT_TRY_STATUS(savePairCode(Code));
  Srv_->SetToken(Code);
  logLine("pair code updated");
  return ok();
}

std::int64_t TrayAgent::getPort() const {
  std::lock_guard<std::mutex> G(StateMu_);
  return listenPort(Listen_);
}

Status TrayAgent::setPort(std::int64_t Port) {
  VT_TRY_STATUS(checkListenPort(Port));
  std::lock_guard<std::mutex> G(ListenerMu_);
  std::string Old;
  {
    std::lock_guard<std::mutex> S(StateMu_);
    Old = Listen_;
  }
  const std::string Address = withListenPort(Old, Port);
  // The new port is taken before anything changes: one that cannot be bound
  // leaves the old listener serving and the saved port as it was.
  std::shared_ptr<HttpsListener> Next;
  if (!Current_ || Address != Old) {
    auto L = HttpsListener::listen(*Io_, Address, Srv_->Service());
    if (!L) return fail(L.error());
    Next = *L;
  }
  if (Result<std::string> Saved = saveListenPort(Port); !Saved) {
    if (Next) Next->shutdown(std::chrono::milliseconds(0));
    return fail(Saved.error());
  }
  {
    std::lock_guard<std::mutex> S(StateMu_);
    Listen_ = Address;
  }
  Srv_->SetListen(Address);
  if (Next) replaceListenerLocked(std::move(Next), Address);
  logLine("listen port updated to " + std::to_string(Port));
  return ok();
}

std::string TrayAgent::getLang() const {
  std::lock_guard<std::mutex> G(StateMu_);
  return Lang_;
}

Status TrayAgent::setLang(const std::string& Lang) {
  const std::string Code = normalizeUILang(Lang);
  VT_TRY_STATUS(saveUILang(Code));
  std::lock_guard<std::mutex> G(StateMu_);
  Lang_ = Code;
  return ok();
}

void TrayAgent::onStart() {
  Srv_->cleanUpEarlierRun();
  Collector_ = std::thread(
      [Srv = Srv_, Run = Run_, Opt = Opt_.Collector] { shieldedCall("agent", [&] { Srv->RunCollector(Run, Opt); }); });
  std::string Address;
  {
    std::lock_guard<std::mutex> G(StateMu_);
    Address = Listen_;
  }
  startListener(Address);
}

// Binding here rather than on the serving thread keeps the current listener
// the one last started, however quickly port changes follow each other.
void TrayAgent::startListener(const std::string& Address) {
  std::lock_guard<std::mutex> G(ListenerMu_);
  cancelRetryLocked();
  auto L = HttpsListener::listen(*Io_, Address, Srv_->Service());
  if (!L) {
    logLine("listen: " + L.error().Message);
    Status_.failed(L.error().Message);
    retryListenerLocked(Address, L.error().Message);
    return;
  }
  replaceListenerLocked(*L, Address);
}

void TrayAgent::cancelRetryLocked() {
  ++RetryGen_;
  if (RetryCancel_) RetryCancel_();
  RetryCancel_ = nullptr;
}

void TrayAgent::retryListenerLocked(const std::string& Address, const std::string& First) {
  auto [Retry, Cancel] = Context::withCancel(Run_);
  RetryCancel_ = Cancel;
  const std::uint64_t Gen = RetryGen_;
  Serving_.emplace_back([this, Retry = Retry, Gen, Address, First] {
    shieldedCall("agent", [&] {
      ListenBackoff Backoff(Opt_.Retry);
      Backoff.failed(First);  // logged by the caller
      // A retry given up (a port change, the exit) neither reports nor installs.
      auto Mine = [&] { return Gen == RetryGen_ && !Run_.done(); };
      auto L = keepListening(
          Retry, Backoff, [&] { return HttpsListener::listen(*Io_, Address, Srv_->Service()); },
          [&](const std::string& E, bool New) {
            std::lock_guard<std::mutex> G(ListenerMu_);
            if (!Mine()) return;
            Status_.failed(E);
            if (New) logLine("listen: " + E);
          });
      if (!L) return;
      std::lock_guard<std::mutex> G(ListenerMu_);
      if (!Mine()) {
        L->shutdown(std::chrono::milliseconds(0));
        return;
      }
      replaceListenerLocked(std::move(L), Address);
    });
  });
}

void TrayAgent::replaceListenerLocked(std::shared_ptr<HttpsListener> Next, const std::string& Address) {
  cancelRetryLocked();
  Status_.listening();
  if (Current_) {
    Current_->shutdown(Opt_.ReplaceDeadline);
    Current_.reset();
  }
  Current_ = Next;
  Serving_.emplace_back([L = std::move(Next), Address, TLS = TLS_] {
    shieldedCall("agent", [&] {
      logLine("https://" + Address + " (pair code ready)");
      if (Status S = L->serve(TLS.Cert, TLS.Key); !S) logLine("server: " + S.error().Message);
    });
  });
}

void TrayAgent::onStop() {
  // A second caller that arrives during the first stop waits here until that stop has finished.
  std::call_once(Stopped_, [&] {
    Cancel_();
    Opt_.StopAllHelpers();
    std::shared_ptr<HttpsListener> Last;
    {
      std::lock_guard<std::mutex> G(ListenerMu_);
      // Copied under the lock and shut down outside it, so the drain does not hold up other users
      // of ListenerMu_.
      Last = Current_;
    }
    if (Last) Last->shutdown(Opt_.StopDeadline);
    // Stream clients hear that the agent goes away (1001) before it ends.
    if (Io_) Io_->closeStreams(Opt_.StopDeadline);
    stopAll();
    logLine("exited cleanly");
  });
}

void TrayAgent::stopAll() {
  Cancel_();
  if (Collector_.joinable()) Collector_.join();
  std::vector<std::thread> Serving;
  {
    std::lock_guard<std::mutex> G(ListenerMu_);
    cancelRetryLocked();
    if (Current_) Current_->shutdown(std::chrono::milliseconds(0));
    Current_.reset();
    Serving.swap(Serving_);
  }
  for (std::thread& T : Serving) T.join();
}

std::optional<std::string> TrayAgent::boundAddress() const {
  std::lock_guard<std::mutex> G(ListenerMu_);
  if (!Current_) return std::nullopt;
  return Current_->localAddress();
}

TrayServices TrayAgent::trayServices(TrayServices Base) const {
  // Captures the transfer record rather than the agent, so the suffix does not extend the agent's
  // life.
  Base.TransferSuffix = [T = Transfers_] { return T->transferTooltipSuffix(); };
  return Base;
}

}  // namespace vantiro

// The I/O runtime and the listeners: accepting, admission of new connections, shutdown.
#include "api/https_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api/http_session.hpp"
#include "api/listen_options.hpp"
#include "api/transport_detail.hpp"
#include "api/ws_session.hpp"
#include "base/host_port.hpp"
#include "base/ip_address.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

// The limit is raised and read once, on the first call; initialization of a static local is
// thread-safe, and later calls return the stored number.
std::size_t defaultMaxConnections() {
  static const std::size_t N = [] {
    std::size_t Limit = platform::raiseDescriptorLimit();
    constexpr std::size_t Reserve = 128;
    // A limit of 1024 gives 1024 - 128 = 896, and anything up to 192 gives 64. Comparing before
    // subtracting keeps the unsigned difference from wrapping.
    return Limit > Reserve + 64 ? Limit - Reserve : std::size_t(64);
  }();
  return N;
}

// ---------------------------------------------------------------------------
// IoRuntime

namespace {

// A reactor (epoll) keeps one record per socket it ever held at once and
// never frees it. Made one by one as connections come, each lands among that
// connection's memory and keeps a page of the heap resident after it left;
// made together here, before any connection, they sit side by side and later
// sockets reuse them.
void warmSocketRecords(net::io_context& Ioc, std::size_t Count) {
#if defined(BOOST_ASIO_HAS_EPOLL)
  std::vector<tcp::socket> Open;
  Open.reserve(Count);
  for (std::size_t I = 0; I < Count; ++I) {
    tcp::socket S(Ioc);
    error_code Ec;
    S.open(tcp::v4(), Ec);
    if (Ec) break;  // out of descriptors: fewer records, nothing else lost
    Open.push_back(std::move(S));
  }
#else
  (void)Ioc;
  (void)Count;
#endif
}

}  // namespace

IoRuntime::IoRuntime(std::size_t SocketRecords) : I_(std::make_unique<Impl>()) {
  // OpenSSL writes the sockets itself, without MSG_NOSIGNAL.
  platform::ignoreBrokenPipes();
  warmSocketRecords(I_->Ioc, std::min(SocketRecords, defaultMaxConnections()));
  I_->Thread = std::thread([R = I_.get()] {
    for (;;) {
      try {
        R->Ioc.run();
        return;
      } catch (const std::exception& E) {
        // Sessions catch their own handlers' exceptions; this one came from
        // inside a library operation, which is lost with the session holding
        // it. The session then ends and closes its socket.
        logLine("http: unexpected exception: " + std::string(E.what()));
      } catch (...) {
        logLine("http: unexpected exception");
      }
    }
  });
}

// The order matters: the pool is joined while the I/O thread still runs, so work in progress can
// still post its answer. Only then does stop() make run() return, even with operations pending,
// and the join keeps Impl alive until the thread has left it.
IoRuntime::~IoRuntime() {
  I_->Work.reset();
  I_->Pool.join();
  I_->Ioc.stop();
  if (I_->Thread.joinable()) I_->Thread.join();
}

std::size_t IoRuntime::openConnections() const { return I_->Open->load(); }

void IoRuntime::Impl::connectionEnded() {
  TrimAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  if (TrimArmed) return;
  TrimArmed = true;
  armTrim();
}

void IoRuntime::Impl::armTrim() {
  TrimTimer.expires_at(TrimAt);
  TrimTimer.async_wait([this](error_code Ec) {
    if (Ec) {
      TrimArmed = false;
      return;
    }
    if (std::chrono::steady_clock::now() < TrimAt) {
      armTrim();  // more clients left meanwhile
      return;
    }
    TrimArmed = false;
    trim();
  });
}

// Each thread that served the load gives back its cache of freed blocks,
// then the last of them trims. A pool job waits a moment for the others so
// that each lands on a thread of its own; a busy thread holds nobody up for
// longer than that.
void IoRuntime::Impl::trim() {
  platform::releaseThreadCache();
  struct Round {
    std::mutex Mu;
    std::condition_variable Cv;
    std::size_t Arrived = 0;
  };
  auto R = std::make_shared<Round>();
  for (std::size_t I = 0; I < PoolThreads; ++I)
    net::post(Pool, [R] {
      platform::releaseThreadCache();
      std::unique_lock<std::mutex> L(R->Mu);
      if (++R->Arrived == PoolThreads) {
        L.unlock();
        R->Cv.notify_all();
        platform::releaseFreeMemory();
        return;
      }
      R->Cv.wait_for(L, std::chrono::milliseconds(20), [&] { return R->Arrived == PoolThreads; });
    });
}

// Both steps are posted to the I/O thread while the caller blocks. Called on that thread, the
// posted close frames could not go out until the wait was over.
void IoRuntime::closeStreams(std::chrono::milliseconds Deadline) {
  auto Until = std::chrono::steady_clock::now() + Deadline;
  auto Live = I_->Streams.live();
  if (Live.empty()) return;
  net::post(I_->Ioc, [Live] {
    for (const auto& S : Live) S->goAway(1001);
  });
  if (I_->Streams.waitEmpty(Until)) return;
  net::post(I_->Ioc, [Live] {
    for (const auto& S : Live) S->close();
  });
}

// ---------------------------------------------------------------------------
// Addresses of clients

namespace {

net::ip::address plainAddress(const tcp::endpoint& E) {
  auto A = E.address();
  if (!A.is_v6()) return A;
  IPAddress Ip;
  Ip.Bytes = A.to_v6().to_bytes();
  Ip = Ip.unmapped();
  if (!Ip.IsV4) return A;  // with its scope, if it has one
  return net::ip::address_v4(ipv4Bytes(Ip));
}

// "10.0.0.5", "[fd00::1]": a client address as the unadmitted slots count it.
std::string hostText(const tcp::endpoint& E) {
  auto A = plainAddress(E);
  return A.is_v6() ? "[" + A.to_string() + "]" : A.to_string();
}

std::string endpointText(const tcp::endpoint& E) {
  return joinHostPort(plainAddress(E).to_string(), std::to_string(E.port()));
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpsListener

struct HttpsListener::Impl : std::enable_shared_from_this<HttpsListener::Impl> {
  Impl(IoRuntime::Impl& R, HttpService S, ServeOptions O)
      : Rt(R),
        Acceptor(std::in_place, R.Ioc),
        Retry(std::in_place, R.Ioc),
        ParkTick(std::in_place, R.Ioc),
        Handler(std::move(S.Handle)),
        Paired(std::move(S.Paired)),
        Opt(std::move(O)) {}

  IoRuntime::Impl& Rt;
  // Both are dropped on the I/O thread when serving ends, so a listener kept
  // past its runtime holds no I/O object.
  std::optional<tcp::acceptor> Acceptor;
  std::optional<net::steady_timer> Retry;
  // Newcomers no slot could be made for yet, oldest first, retried while
  // their address's connections go on to their requests.
  struct Waiting {
    tcp::socket Sock;
    std::string Host;
    tcp::endpoint Peer;
    std::chrono::steady_clock::time_point Since;
  };
  std::deque<Waiting> Parked;
  std::optional<net::steady_timer> ParkTick;
  HttpHandler Handler;
  PairingCheck Paired;
  ServeOptions Opt;
  // Passed to each session as a shared_ptr, since a busy session may outlast the listener.
  std::shared_ptr<Tracker> Track = std::make_shared<Tracker>();
  // Set by serve before it posts the first accept, so the I/O thread reads it without a lock.
  std::shared_ptr<net::ssl::context> TLS;
  std::string Bound;

  // Guards the two flags below; the session list has its own mutex in Track.
  std::mutex Mu;
  std::condition_variable Cv;
  bool Ended = false;  // serve may return
  // Set by shutdown and by a failed serve. A later serve then returns success at once, and the
  // destructor skips its own shutdown.
  bool ShutDown = false;

  // On the I/O thread. Accepting goes on whatever the load: room is made by
  // dropping the oldest unadmitted connection, never by leaving the backlog.
  void acceptNext() {
    // A retry or a finished admission can get here after dropAcceptor, when the optional is empty
    // and must not be dereferenced.
    if (Track->Closing.load() || !Acceptor) return;
    // One accept is pending at a time, and its handler holds Self, so Impl outlives the operation
    // even if the listener is released.
    Acceptor->async_accept(Rt.Ioc, [Self = shared_from_this()](error_code Ec, tcp::socket S) {
      if (Self->Track->Closing.load() || Ec == net::error::operation_aborted) return;
      if (Ec) {
        // Out of descriptors or a connection reset before accept: try again soon.
        Self->retryAfter(std::chrono::milliseconds(100));
        return;
      }
      // Small answers and stream frames go out at once, not after a delayed ACK.
      error_code Ignored;
      S.set_option(tcp::no_delay(true), Ignored);
      // A failed admission costs that one connection; the exception is caught here so that
      // acceptNext below still runs.
      try {
        Self->admitNew(std::move(S));
      } catch (const std::exception& E) {
        logLine("http: accept: " + std::string(E.what()));
      }
      Self->acceptNext();
    });
  }

  void admitNew(tcp::socket S) {
    error_code PeerEc;
    auto Peer = S.remote_endpoint(PeerEc);
    if (PeerEc) return;  // already gone; the socket closes here
    std::string Host = hostText(Peer);
    if (tryAdmit(S, Host, Peer, canPark(Host))) return;
    if (canPark(Host)) {
      Parked.push_back({std::move(S), std::move(Host), Peer, std::chrono::steady_clock::now()});
      if (Parked.size() == 1) tickParked();
      return;
    }
    tryAdmit(S, Host, Peer, false);  // or the socket closes here
  }

  // Makes room for S and starts its session; false when there is none now,
  // with S left as it was.
  bool tryAdmit(tcp::socket& S, const std::string& Host, const tcp::endpoint& Peer, bool MayWait) {
    UnadmittedConnections::Room Room;
    {
      std::lock_guard<std::mutex> L(Track->Mu);
      // On the I/O thread, where the sessions may be asked.
      Room = Track->Unadmitted.makeRoom(
          Host, Rt.Open->load(), Opt.Admission,
          [](void* Conn) { return static_cast<HttpSession*>(Conn)->hasUnreadBytes(); }, std::chrono::steady_clock::now(),
          MayWait);
    }
    for (auto& V : Room.Drop) std::static_pointer_cast<HttpSession>(V)->drop();
    if (!Room.Admit) return false;
    auto Session = std::make_shared<HttpSession>(Rt, std::move(S), TLS, Handler, Opt, Track, endpointText(Peer));
    Session->start(Host);
    return true;
  }

  // A burst of real clients from one address (a phone's pollers, a browser)
  // can outrun its slots while every one of them is busy with its
  // handshake; rather than be closed at once, or push out one whose hello
  // is on its way, a newcomer then waits with its hello unread for a slot,
  // within bounds.
  bool canPark(const std::string& Host) const {
    std::size_t Mine = 0;
    for (const auto& W : Parked) Mine += W.Host == Host;
    return Parked.size() < Opt.MaxParked && Mine < Opt.MaxParkedPerAddress && Rt.Open->load() < Opt.Admission.MaxConnections;
  }

  void tickParked() {
    if (!ParkTick) return;
    ParkTick->expires_after(Opt.ParkRetry);
    ParkTick->async_wait([Self = shared_from_this()](error_code Ec) {
      if (Ec || Self->Track->Closing.load()) return;
      try {
        Self->retryParked();
      } catch (const std::exception& E) {
        logLine("http: accept: " + std::string(E.what()));
      }
    });
  }

  void retryParked() {
    auto Now = std::chrono::steady_clock::now();
    for (auto It = Parked.begin(); It != Parked.end();) {
      // Having waited, it may take the place of one still silent.
      bool Done = Now - It->Since >= Opt.ParkWait || tryAdmit(It->Sock, It->Host, It->Peer, false);
      It = Done ? Parked.erase(It) : std::next(It);
    }
    if (!Parked.empty()) tickParked();
  }

  void retryAfter(std::chrono::milliseconds D) {
    if (!Retry) return;
    Retry->expires_after(D);
    Retry->async_wait([Self = shared_from_this()](error_code Ec) {
      if (!Ec) Self->acceptNext();
    });
  }

  // Runs F on the I/O thread and waits for it.
  template <class F>
  void onIoThread(F&& Fn) {
    // Fn and Done are captured by reference, which holds because this frame waits until the
    // handler has run. On the I/O thread the wait would block the very handler it waits for.
    std::promise<void> Done;
    auto Fut = Done.get_future();
    net::post(Rt.Ioc, [&] {
      Fn();
      Done.set_value();
    });
    Fut.wait();
  }

  // On the I/O thread.
  void dropAcceptor() {
    Retry.reset();
    ParkTick.reset();
    Parked.clear();
    Acceptor.reset();
  }
};

Result<std::shared_ptr<HttpsListener>> HttpsListener::listen(IoRuntime& Rt, const std::string& Address,
                                                             HttpHandler Handler, ServeOptions Opt) {
  return listen(Rt, Address, HttpService{std::move(Handler), {}}, std::move(Opt));
}

Result<std::shared_ptr<HttpsListener>> HttpsListener::listen(IoRuntime& Rt, const std::string& Address,
                                                             HttpService Service, ServeOptions Opt) {
  auto Fail = [&](const std::string& Reason) { return fail("listen tcp " + Address + ": " + Reason); };
  auto HP = splitHostPort(Address);
  if (!HP) return Fail("missing port in address");
  auto Port = parseInt(HP->second);
  if (!Port || *Port < 0 || *Port > 65535) return Fail("invalid port");

  std::vector<tcp::endpoint> Candidates;
  const std::string& Host = HP->first;
  error_code Ec;
  if (Host.empty()) {
    Candidates.emplace_back(net::ip::address_v6::any(), static_cast<unsigned short>(*Port));
    Candidates.emplace_back(net::ip::address_v4::any(), static_cast<unsigned short>(*Port));
  } else if (auto A = net::ip::make_address(Host, Ec); !Ec) {
    Candidates.emplace_back(A, static_cast<unsigned short>(*Port));
  } else {
    tcp::resolver Res(Rt.impl().Ioc);
    auto Found = Res.resolve(Host, std::to_string(*Port), tcp::resolver::passive, Ec);
    if (Ec) return Fail(lowerFirst(Ec.message()));
    for (const auto& E : Found)
      if (E.endpoint().address().is_v4()) Candidates.push_back(E.endpoint());
    for (const auto& E : Found)
      if (E.endpoint().address().is_v6()) Candidates.push_back(E.endpoint());
    if (Candidates.empty()) return Fail("no suitable address found");
  }

  auto I = std::make_shared<Impl>(Rt.impl(), std::move(Service), std::move(Opt));
  error_code Last;
  for (const auto& E : Candidates) {
    error_code Ignored;
    I->Acceptor->close(Ignored);
    I->Acceptor->open(E.protocol(), Last);
    if (Last) continue;
    if (E.address().is_v6() && E.address().is_unspecified()) I->Acceptor->set_option(net::ip::v6_only(false), Ignored);
    if (reuseAddressOnListen()) I->Acceptor->set_option(tcp::acceptor::reuse_address(true), Ignored);
    I->Acceptor->bind(E, Last);
    if (Last) continue;
    I->Acceptor->listen(net::socket_base::max_listen_connections, Last);
    if (Last) continue;
    break;
  }
  if (Last) {
    error_code Ignored;
    I->Acceptor->close(Ignored);
    return Fail(lowerFirst(Last.message()));
  }
  auto Local = I->Acceptor->local_endpoint(Ec);
  I->Bound = Ec ? Address : endpointText(Local);
  return std::shared_ptr<HttpsListener>(new HttpsListener(std::move(I)));
}

// The lock is released before shutdown, which takes the same non-recursive mutex.
HttpsListener::~HttpsListener() {
  bool Need;
  {
    std::lock_guard<std::mutex> L(I_->Mu);
    Need = !I_->ShutDown;
  }
  if (Need) shutdown(std::chrono::milliseconds(0));
}

std::string HttpsListener::localAddress() const { return I_->Bound; }

Status HttpsListener::serve(const std::string& CertPath, const std::string& KeyPath) {
  {
    std::lock_guard<std::mutex> L(I_->Mu);
    if (I_->ShutDown) return ok();
  }
  auto TLS = makeServerTLSContext(CertPath, KeyPath, I_->Rt.Tickets, I_->Paired);
  if (!TLS) {
    {
      std::lock_guard<std::mutex> L(I_->Mu);
      I_->ShutDown = true;
      I_->Ended = true;
    }
    I_->Track->Closing.store(true);
    I_->onIoThread([I = I_.get()] { I->dropAcceptor(); });
    return fail(TLS.error());
  }
  I_->TLS = *TLS;
  net::post(I_->Rt.Ioc, [I = I_] { I->acceptNext(); });
  std::unique_lock<std::mutex> L(I_->Mu);
  I_->Cv.wait(L, [&] { return I_->Ended; });
  return ok();
}

// Deadline becomes a point in time first, so the time spent on the I/O thread counts against it.
// serve is released at once, before the requests in progress have ended.
void HttpsListener::shutdown(std::chrono::milliseconds Deadline) {
  auto Until = std::chrono::steady_clock::now() + Deadline;
  {
    std::lock_guard<std::mutex> L(I_->Mu);
    I_->ShutDown = true;
    I_->Ended = true;
  }
  I_->Cv.notify_all();
  I_->Track->Closing.store(true);
  I_->onIoThread([this] {
    I_->dropAcceptor();
    std::vector<std::shared_ptr<HttpSession>> Live;
    {
      std::lock_guard<std::mutex> L(I_->Track->Mu);
      // Sessions are locked into strong pointers under the mutex and closed after it is released.
      for (auto& [P, W] : I_->Track->Sessions)
        if (auto S = W.lock()) Live.push_back(std::move(S));
    }
    for (auto& S : Live) S->closeIfIdle();
  });
  std::unique_lock<std::mutex> L(I_->Track->Mu);
  I_->Track->Cv.wait_until(L, Until, [&] { return I_->Track->Sessions.empty(); });
}

std::size_t HttpsListener::trackedConnections() const {
  std::lock_guard<std::mutex> L(I_->Track->Mu);
  return I_->Track->Sessions.size();
}

}  // namespace vantiro

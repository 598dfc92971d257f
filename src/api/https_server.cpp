// HTTPS connections: TLS handshake, header read, admission, body, work, answer.
#include "api/https_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "api/answers.hpp"
#include "api/http_checks.hpp"
#include "api/listen_options.hpp"
#include "api/transport_detail.hpp"
#include "api/url.hpp"
#include "base/host_port.hpp"
#include "api/ws_session.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

std::size_t defaultMaxConnections() {
  static const std::size_t N = [] {
    std::size_t Limit = platform::raiseDescriptorLimit();
    constexpr std::size_t Reserve = 128;
    return Limit > Reserve + 64 ? Limit - Reserve : std::size_t(64);
  }();
  return N;
}

// ---------------------------------------------------------------------------
// IoRuntime

IoRuntime::IoRuntime() : I_(std::make_unique<Impl>()) {
  // OpenSSL writes the sockets itself, without MSG_NOSIGNAL.
  platform::ignoreBrokenPipes();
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

IoRuntime::~IoRuntime() {
  I_->Work.reset();
  I_->Pool.join();
  I_->Ioc.stop();
  if (I_->Thread.joinable()) I_->Thread.join();
}

std::size_t IoRuntime::openConnections() const { return I_->Open->load(); }

void IoRuntime::Impl::streamEnded() {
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
    net::post(Pool, [] { platform::releaseFreeMemory(); });
  });
}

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
// Connection tracking of one listener

namespace {

class HttpSession;
using Clock = std::chrono::steady_clock;

// Connections on which no request has passed the guard yet, oldest first.
struct Waiting {
  std::weak_ptr<HttpSession> Session;
  std::string Host;
};
using WaitingList = std::list<Waiting>;

struct Tracker {
  std::mutex Mu;
  std::condition_variable Cv;
  std::map<HttpSession*, std::weak_ptr<HttpSession>> Sessions;
  std::atomic<bool> Closing{false};
  // Under Mu, like each session's place in it.
  WaitingList Unadmitted;
  std::map<std::string, std::size_t> UnadmittedPerHost;

  // Where room is made for a newcomer from Newcomer: the oldest connection of
  // the address holding the most unadmitted ones. When that is the
  // newcomer's own address, the newcomer is refused instead (nullopt): a
  // flood from many addresses then churns its own connections, cheaply, and
  // never the one of a client holding a single slot.
  std::optional<std::weak_ptr<HttpSession>> victimFor(const std::string& Newcomer) const {
    std::size_t Most = 0;
    for (const auto& [Host, N] : UnadmittedPerHost) Most = std::max(Most, N);
    auto Own = UnadmittedPerHost.find(Newcomer);
    if (Own != UnadmittedPerHost.end() && Own->second >= Most) return std::nullopt;
    for (const auto& W : Unadmitted)
      if (UnadmittedPerHost.at(W.Host) == Most) return W.Session;
    return std::nullopt;
  }

  void leaveLocked(std::optional<WaitingList::iterator>& Pos) {
    if (!Pos) return;
    auto It = UnadmittedPerHost.find((*Pos)->Host);
    if (It != UnadmittedPerHost.end() && --It->second == 0) UnadmittedPerHost.erase(It);
    Unadmitted.erase(*Pos);
    Pos.reset();
  }
};

net::ip::address plainAddress(const tcp::endpoint& E) {
  auto A = E.address();
  if (A.is_v6() && A.to_v6().is_v4_mapped()) A = net::ip::make_address_v4(net::ip::v4_mapped, A.to_v6());
  return A;
}

// "10.0.0.5", "[fd00::1]": a client address as the unadmitted slots count it.
std::string hostText(const tcp::endpoint& E) {
  auto A = plainAddress(E);
  return A.is_v6() ? "[" + A.to_string() + "]" : A.to_string();
}

std::string endpointText(const tcp::endpoint& E) {
  return joinHostPort(plainAddress(E).to_string(), std::to_string(E.port()));
}

std::string lowerFirst(std::string M) {
  while (!M.empty() && (M.back() == '\n' || M.back() == '\r' || M.back() == '.' || M.back() == ' ')) M.pop_back();
  if (!M.empty() && M[0] >= 'A' && M[0] <= 'Z' && !(M.size() > 1 && M[1] >= 'A' && M[1] <= 'Z'))
    M[0] = static_cast<char>(M[0] - 'A' + 'a');
  return M;
}

bool isHttpParseError(const error_code& Ec) {
  return Ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
         Ec != http::error::end_of_stream && Ec != http::error::partial_message;
}

// One HTTP connection. All members are touched only on the runtime's single
// I/O thread, which serialises them without a strand; only the place in the
// tracker's unadmitted list is shared, under the tracker's lock.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  // Ends the session after an exception: answered 500 when no answer is on
  // its way yet, closed otherwise; logged once.
  void fault(std::string_view What);

  // Wraps a completion handler: it keeps the session alive, and an exception
  // from it ends the session (answered when an answer is still possible)
  // instead of reaching the I/O thread.
  template <class F>
  auto shielded(F Fn) {
    // Invocable exactly as Fn is, so callers that probe a handler's
    // signature see the right one.
    return [Self = shared_from_this(), Fn = std::move(Fn)](auto&&... Args) mutable
           -> decltype(std::declval<F&>()(std::forward<decltype(Args)>(Args)...), void()) {
      try {
        Fn(std::forward<decltype(Args)>(Args)...);
      } catch (const std::exception& E) {
        Self->fault(E.what());
      } catch (...) {
        Self->fault("unknown exception");
      }
    };
  }

 public:
  HttpSession(IoRuntime::Impl& Rt, tcp::socket Sock, std::shared_ptr<net::ssl::context> TLS, HttpHandler Handler,
              const ServeOptions& Opt, std::shared_ptr<Tracker> T, std::string Remote)
      : Rt_(Rt),
        TLS_(std::move(TLS)),
        Stream_(std::move(Sock), TLS_->native_handle()),
        Exec_(Stream_.get_executor()),
        Deadline_(Exec_),
        Handler_(std::move(Handler)),
        Opt_(Opt),
        Tracker_(std::move(T)),
        Total_(Rt.Open),
        Remote_(std::move(Remote)),
        // Bounds whatever the parser must hold at once beyond the headers:
        // an oversized trailer or chunk extension fails here instead of
        // growing without end.
        Buffer_(std::max(Opt.HeaderLimit, Opt.TrailerLimit) + 4096) {}

  ~HttpSession() {
    std::lock_guard<std::mutex> L(Tracker_->Mu);
    Tracker_->leaveLocked(WaitPos_);
    Tracker_->Sessions.erase(this);
    Tracker_->Cv.notify_all();
  }

  // Registers the connection as unadmitted (the caller made room) and starts it.
  void start(const std::string& Host) {
    {
      std::lock_guard<std::mutex> L(Tracker_->Mu);
      Tracker_->Sessions[this] = weak_from_this();
      WaitPos_ = Tracker_->Unadmitted.insert(Tracker_->Unadmitted.end(), Waiting{weak_from_this(), Host});
      ++Tracker_->UnadmittedPerHost[Host];
    }
    net::dispatch(Exec_, shielded([this] {
      armHeaderDeadline();
      Stream_.async_handshake(net::ssl::stream_base::server,
                              shielded([this](error_code Ec) { Ec ? closeNow() : readHeader(); }));
    }));
  }

  // From the listener's shutdown: a connection not inside a request ends now.
  void closeIfIdle() {
    net::post(Exec_, shielded([this] {
      if (Phase_ == Phase::Waiting) closeNow();
    }));
  }

  // Dropped to make room for a newer connection: leaves the unadmitted list
  // under the tracker's lock, then closes on the I/O thread.
  void dropLocked(Tracker& T) { T.leaveLocked(WaitPos_); }
  void drop() { closeNow(); }

 private:
  enum class Phase { Waiting, Busy, Done };

  void admit() {
    std::lock_guard<std::mutex> L(Tracker_->Mu);
    Tracker_->leaveLocked(WaitPos_);
  }

  // The handshake-and-header deadline: shorter for an unadmitted connection
  // while more than half the unadmitted slots are taken.
  void armHeaderDeadline() {
    bool Pressed = false;
    {
      std::lock_guard<std::mutex> L(Tracker_->Mu);
      Pressed = WaitPos_ && Tracker_->Unadmitted.size() * 2 > Opt_.MaxUnadmitted;
    }
    arm(Pressed ? std::min(Opt_.PressureHeaderTimeout, Opt_.HeaderTimeout) : Opt_.HeaderTimeout);
  }

  // The timer holds the session weakly: a session whose pending operation was
  // lost ends (and closes its socket) instead of waiting for its deadline.
  void arm(std::chrono::milliseconds D) {
    std::uint64_t Gen = ++Gen_;
    Deadline_.expires_after(D);
    Deadline_.async_wait([Weak = weak_from_this(), Gen](error_code Ec) {
      auto Self = Weak.lock();
      if (!Ec && Self && Gen == Self->Gen_) Self->closeNow();
    });
  }

  void disarm() {
    ++Gen_;
    Deadline_.cancel();
  }

  // A body read or an answer write: done within Total, and after each
  // MinRateWindow at least MinDataRate bytes a second over that window.
  void armTransfer(std::chrono::milliseconds Total) {
    auto Now = Clock::now();
    TransferEnd_ = Now + Total;
    Moved_ = MovedAtCheck_ = 0;
    NextCheck_ = Opt_.MinDataRate ? Now + std::max(Opt_.MinRateWindow, std::chrono::milliseconds(1)) : TransferEnd_;
    armTransferTimer();
  }

  void armTransferTimer() {
    std::uint64_t Gen = ++Gen_;
    Deadline_.expires_at(std::min(NextCheck_, TransferEnd_));
    Deadline_.async_wait([Weak = weak_from_this(), Gen](error_code Ec) {
      auto Self = Weak.lock();
      if (Ec || !Self || Gen != Self->Gen_) return;
      auto Now = Clock::now();
      if (Now >= Self->TransferEnd_) {
        Self->closeNow();
        return;
      }
      if (Now >= Self->NextCheck_) {
        auto Window = std::max(Self->Opt_.MinRateWindow, std::chrono::milliseconds(1));
        std::uint64_t Need = Self->Opt_.MinDataRate * static_cast<std::uint64_t>(Window.count()) / 1000;
        if (Self->Moved_ - Self->MovedAtCheck_ < Need) {
          Self->closeNow();
          return;
        }
        Self->MovedAtCheck_ = Self->Moved_;
        Self->NextCheck_ += Window;
      }
      Self->armTransferTimer();
    });
  }

  void readHeader() {
    Phase_ = Phase::Waiting;
    Head_.emplace();
    Head_->header_limit(static_cast<std::uint32_t>(Opt_.HeaderLimit));
    Head_->body_limit(boost::none);  // each route sets its own once admitted
    http::async_read_header(Stream_, Buffer_, *Head_, shielded([this](error_code Ec, std::size_t) { onHeader(Ec); }));
  }

  // Says what was wrong, then ends the connection.
  void refuseInput(int Status, std::string_view Message) {
    KeepAlive_ = false;
    Phase_ = Phase::Busy;
    writeAnswer(errorAnswer(Status, Message));
  }

  void onHeader(error_code Ec) {
    if (Phase_ == Phase::Done) return;
    if (Ec) {
      Version_ = 11;
      IsHead_ = false;
      if (Ec == http::error::header_limit || Ec == http::error::buffer_overflow)
        refuseInput(431, "request header fields too large");
      else if (isHttpParseError(Ec))
        refuseInput(400, "bad request");
      else
        closeNow();
      return;
    }
    Phase_ = Phase::Busy;
    const auto& H = Head_->get();
    Version_ = H.version();
    KeepAlive_ = H.keep_alive();
    IsHead_ = H.method() == http::verb::head;
    bool HasBody = Head_->chunked() || (Head_->content_length() && *Head_->content_length() > 0);

    auto Req = std::make_shared<HttpRequest>();
    Req->Method = std::string(H.method_string());
    Req->Target = std::string(H.target());
    for (const auto& F : H) Req->Headers.emplace_back(std::string(F.name_string()), std::string(trimBlanks(F.value())));
    Req->RemoteAddress = Remote_;
    auto Parts = parseTarget(Req->Target);
    if (!Parts || !acceptableHead(*Req, Version_)) {
      refuseInput(400, "bad request");
      return;
    }
    Req->Path = std::move(Parts->Path);
    Req->Query = std::move(Parts->Query);

    Dispatch D = Handler_(*Req);
    if (D.Refused) KeepAlive_ = false;
    else if (!D.Unchecked) admit();

    if (D.Immediate) {
      if (HasBody) KeepAlive_ = false;  // the body stays unread
      writeAnswer(std::move(*D.Immediate));
    } else if (D.Upgrade) {
      upgrade(std::move(*D.Upgrade));
    } else if (D.Sink) {
      readStreamed(std::move(Req), std::move(D), HasBody);
    } else if (D.Work) {
      readBody(std::move(Req), std::move(D), HasBody);
    } else {
      if (HasBody) KeepAlive_ = false;
      writeAnswer(errorAnswer(404, NotFoundText));
    }
  }

  void upgrade(StreamRoute Route) {
    disarm();
    Phase_ = Phase::Done;
    // Frames the client sent right behind its request belong to the stream.
    std::string Early = beast::buffers_to_string(Buffer_.data());
    Buffer_.consume(Buffer_.size());
    auto Ws = std::make_shared<WSSession>(Rt_, std::move(Stream_), std::move(Route), Opt_, TLS_, std::move(Total_));
    Ws->start(Head_->release(), std::move(Early));
    // This session has handed its stream over and ends with its last handler.
  }

  void readBody(std::shared_ptr<HttpRequest> Req, Dispatch D, bool HasBody) {
    if (!HasBody) {
      runWork(std::move(Req), std::move(D.Work));
      return;
    }
    bool Stray = D.BodyLimit == NoBody;
    std::size_t Limit = Stray ? Opt_.StrayBodyLimit : D.BodyLimit;
    if (Head_->content_length() && *Head_->content_length() > Limit) {
      refuseInput(413, BodyTooLargeText);
      return;
    }
    Body_.emplace(std::move(*Head_));
    Body_->body_limit(Limit);  // still counts for chunked bodies
    armTransfer(Opt_.RequestTimeout);
    auto Work = std::make_shared<BlockingHandler>(std::move(D.Work));
    if (beast::iequals(Body_->get()[http::field::expect], "100-continue")) {
      auto Cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(Stream_, *Cont, shielded([this, Cont, Req, Work, Stray](error_code Ec, std::size_t) {
        if (Phase_ == Phase::Done) return;
        if (Ec) {
          closeNow();
          return;
        }
        readBodySome(Req, Work, Stray);
      }));
      return;
    }
    readBodySome(std::move(Req), std::move(Work), Stray);
  }

  void readBodySome(std::shared_ptr<HttpRequest> Req, std::shared_ptr<BlockingHandler> Work, bool Stray) {
    http::async_read_some(Stream_, Buffer_, *Body_,
                          shielded([this, Req, Work, Stray](error_code Ec, std::size_t N) mutable {
                            if (Phase_ == Phase::Done) return;
                            Moved_ += N;
                            if (Ec == http::error::body_limit) {
                              refuseInput(413, BodyTooLargeText);
                              return;
                            }
                            if (Ec == http::error::buffer_overflow) {
                              refuseInput(431, "request header fields too large");
                              return;
                            }
                            if (isHttpParseError(Ec)) {
                              refuseInput(400, "bad request");
                              return;
                            }
                            if (Ec) {
                              closeNow();
                              return;
                            }
                            if (!Body_->is_done()) {
                              readBodySome(std::move(Req), std::move(Work), Stray);
                              return;
                            }
                            if (!Stray) Req->Body = std::move(Body_->get().body());
                            Body_.reset();
                            runWork(std::move(Req), std::move(*Work));
                          }));
  }

  void runWork(std::shared_ptr<HttpRequest> Req, BlockingHandler Work) {
    disarm();
    auto [Ctx, Cancel] = Context::withCancel(Context());
    Req->Ctx = Ctx;
    CancelRequest_ = Cancel;
    // While the work runs, a read watches for the client going away.
    if (Buffer_.size() == 0 && !Watching_) watch();
    net::post(Rt_.Pool, [Self = shared_from_this(), Req = std::move(Req), Work = std::move(Work)]() mutable {
      HttpAnswer A;
      bool Failed = false;
      std::string What;
      try {
        A = Work(*Req);
      } catch (const std::exception& E) {
        Failed = true;
        What = E.what();
      } catch (...) {
        Failed = true;
        What = "unknown exception";
      }
      net::post(Self->Exec_, Self->shielded([Self, A = std::move(A), Failed, What = std::move(What)]() mutable {
        if (Self->Phase_ == Phase::Done) return;
        if (Failed) {
          Self->fault(What);
          return;
        }
        Self->writeAnswer(std::move(A));
      }));
    });
  }

  void watch() {
    Watching_ = true;
    Stream_.async_read_some(Buffer_.prepare(4096), shielded([this](error_code Ec, std::size_t N) {
      Watching_ = false;
      if (Phase_ == Phase::Done) return;
      if (Ec) {
        PeerGone_ = true;
        if (CancelRequest_) CancelRequest_();
        if (Phase_ == Phase::Waiting) closeNow();
        return;
      }
      Buffer_.commit(N);
      if (Phase_ == Phase::Waiting) {
        armHeaderDeadline();
        readHeader();
      }
    }));
  }

  struct Outgoing {
    http::response<http::string_body> Res;
    std::optional<http::response_serializer<http::string_body>> Sr;
  };

  void writeAnswer(HttpAnswer A) {
    if (PoolFault_.exchange(false)) KeepAlive_ = false;
    if (A.Source) {
      writeStreamed(std::move(A));
      return;
    }
    auto Out = std::make_shared<Outgoing>();
    auto& Res = Out->Res;
    Res.version(Version_ == 10 ? 10 : 11);
    Res.result(static_cast<unsigned>(A.Status));
    for (auto& [K, V] : A.Headers) {
      if (beast::iequals(K, "Connection") && beast::iequals(V, "close")) KeepAlive_ = false;
      Res.insert(K, V);
    }
    Res.body() = std::move(A.Body);
    bool Keep = KeepAlive_ && !PeerGone_ && !Tracker_->Closing.load();
    KeepAlive_ = Keep;
    Res.keep_alive(Keep);
    Res.prepare_payload();
    if (IsHead_) Res.body().clear();  // Content-Length stays that of the body
    Out->Sr.emplace(Res);
    Writing_ = true;
    armTransfer(Opt_.WriteTimeout);
    writeSome(std::move(Out));
  }

  void writeSome(std::shared_ptr<Outgoing> Out) {
    http::async_write_some(Stream_, *Out->Sr, shielded([this, Out](error_code Ec, std::size_t N) mutable {
      if (Phase_ == Phase::Done) return;
      if (Ec) {
        closeNow();
        return;
      }
      Moved_ += N;
      if (!Out->Sr->is_done()) {
        writeSome(std::move(Out));
        return;
      }
      Writing_ = false;
      CancelRequest_ = nullptr;
      if (!KeepAlive_ || PeerGone_ || Tracker_->Closing.load()) {
        closeGracefully();
        return;
      }
      waitForNext();
    }));
  }

  void waitForNext() {
    Phase_ = Phase::Waiting;
    if (Buffer_.size() > 0) {
      armHeaderDeadline();
      readHeader();
      return;
    }
    arm(Opt_.IdleTimeout);
    if (!Watching_) watch();
  }

  void closeGracefully() {
    if (Watching_) {
      closeNow();
      return;
    }
    Phase_ = Phase::Busy;
    arm(Opt_.CloseTimeout);
    Stream_.async_shutdown(shielded([this](error_code) { closeNow(); }));
  }

  void closeNow() {
    if (Phase_ == Phase::Done) return;
    Phase_ = Phase::Done;
    disarm();
    if (CancelRequest_) CancelRequest_();
    {
      std::lock_guard<std::mutex> L(Tracker_->Mu);
      Tracker_->leaveLocked(WaitPos_);
    }
    error_code Ignored;
    auto& Sock = beast::get_lowest_layer(Stream_);
    Sock.shutdown(tcp::socket::shutdown_both, Ignored);
    Sock.close(Ignored);
  }

  // -------------------------------------------------------------------------
  // Streamed bodies and answers. One buffer per transfer and one piece in
  // flight: the pool does the handler's (disk) work on a piece while this
  // thread waits, and reads or writes the next piece only after that, so a
  // slow disk holds the client back through TCP rather than through memory.

  char* pieceBuffer() {
    if (!Piece_) Piece_ = std::make_unique<char[]>(Opt_.StreamPieceBytes);
    return Piece_.get();
  }

  // On the pool: a handler's exception becomes a 500 answer, logged once.
  template <class F>
  auto guarded(F&& Fn) -> decltype(Fn()) {
    try {
      return Fn();
    } catch (const std::exception& E) {
      logLine("http: " + std::string(E.what()) + " (" + Remote_ + ")");
    } catch (...) {
      logLine("http: unknown exception (" + Remote_ + ")");
    }
    PoolFault_ = true;  // the answer then ends the connection
    return errorAnswer(500, InternalErrorText);
  }

  void readStreamed(std::shared_ptr<HttpRequest> Req, Dispatch D, bool HasBody) {
    if (HasBody && Head_->content_length() && *Head_->content_length() > D.BodyLimit) {
      refuseInput(413, BodyTooLargeText);
      return;
    }
    StreamLimit_ = D.BodyLimit;
    auto [Ctx, Cancel] = Context::withCancel(Context());
    Req->Ctx = Ctx;
    CancelRequest_ = Cancel;
    armTransfer(Opt_.RequestTimeout);
    net::post(Rt_.Pool, [Self = shared_from_this(), Sink = std::move(D.Sink), Req = std::move(Req), HasBody]() mutable {
      std::optional<HttpAnswer> A = Self->guarded([&] { return Sink->open(*Req); });
      if (A) Sink.reset();  // the last call: released here, not on the I/O thread
      net::post(Self->Exec_, Self->shielded([Self, Sink = std::move(Sink), A = std::move(A), HasBody]() mutable {
        Self->onSinkOpened(std::move(Sink), std::move(A), HasBody);
      }));
    });
  }

  void onSinkOpened(std::shared_ptr<BodySink> Sink, std::optional<HttpAnswer> A, bool HasBody) {
    if (A) {
      endStreamedBody(std::move(*A), HasBody);
      return;
    }
    if (Phase_ == Phase::Done) {
      finishSink(std::move(Sink), BodyEnd::Failed);
      return;
    }
    if (!HasBody) {
      finishSink(std::move(Sink), BodyEnd::Complete);
      return;
    }
    Sink_ = std::move(Sink);
    bool Continue = beast::iequals(Head_->get()[http::field::expect], "100-continue");
    Stream_.setBulkRead(true);
    if (!Head_->chunked() && Head_->content_length()) {
      // A body of known length needs no parser: it is read straight into the piece.
      Left_ = *Head_->content_length();
      Filled_ = 0;
    } else {
      Left_ = Unbounded;
      BodyParser_.emplace(std::move(*Head_));
      BodyParser_->body_limit(StreamLimit_);
      // Beast reads as much as the buffer has room for; without room for a
      // whole TLS record every record would take a dozen small reads.
      Buffer_.reserve(ReadAheadBytes);
    }
    if (!Continue) {
      nextBodyPiece();
      return;
    }
    auto Cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(Stream_, *Cont, shielded([this, Cont](error_code Ec, std::size_t) {
      if (Ec || Phase_ == Phase::Done) {
        finishSink(std::move(Sink_), BodyEnd::Failed);
        closeNow();
        return;
      }
      nextBodyPiece();
    }));
  }

  void nextBodyPiece() { Left_ == Unbounded ? readPiece() : readKnownPiece(); }

  // Fills the piece from what the header read left over, then from TLS
  // records decrypted into it directly, waiting on the socket only when
  // OpenSSL has no whole record: no copy through the parser and no trip
  // through the scheduler per record. A piece is at most 256 KiB, so the
  // loop holds the I/O thread only briefly.
  void readKnownPiece() {
    if (Phase_ == Phase::Done) {
      finishSink(std::move(Sink_), BodyEnd::Failed);
      return;
    }
    std::size_t Want = static_cast<std::size_t>(std::min<std::uint64_t>(Opt_.StreamPieceBytes, Left_));
    char* Buf = pieceBuffer();
    while (Filled_ < Want) {
      if (Buffer_.size() > 0) {
        std::size_t Take = net::buffer_copy(net::buffer(Buf + Filled_, Want - Filled_), Buffer_.data());
        Buffer_.consume(Take);
        Filled_ += Take;
        Moved_ += Take;
        continue;
      }
      std::size_t Got = 0;
      error_code Ec;
      TlsSocket::Ready R = Stream_.readNow(Buf + Filled_, Want - Filled_, Got, Ec);
      if (R == TlsSocket::Ready::Data) {
        Filled_ += Got;
        Moved_ += Got;
        continue;
      }
      if (R == TlsSocket::Ready::Failed) {
        // Gone before the end: the sink still gets to clean up.
        finishSink(std::move(Sink_), BodyEnd::Failed);
        closeNow();
        return;
      }
      auto Wait = R == TlsSocket::Ready::WaitRead ? tcp::socket::wait_read : tcp::socket::wait_write;
      Stream_.next_layer().async_wait(Wait, shielded([this](error_code Ec) {
        if (Ec && Phase_ != Phase::Done) {
          finishSink(std::move(Sink_), BodyEnd::Failed);
          closeNow();
          return;
        }
        readKnownPiece();
      }));
      return;
    }
    Left_ -= Want;
    Filled_ = 0;
    handPiece(Want, Left_ == 0);
  }

  void readPiece() {
    auto& Body = BodyParser_->get().body();
    Body.data = pieceBuffer();
    Body.size = Opt_.StreamPieceBytes;
    http::async_read(Stream_, Buffer_, *BodyParser_, shielded([this](error_code Ec, std::size_t N) {
                       Moved_ += N;
                       onPiece(Ec);
                     }));
  }

  void onPiece(error_code Ec) {
    if (Ec == http::error::need_buffer) Ec = {};  // the buffer is full
    if (Phase_ != Phase::Done && (Ec == http::error::buffer_overflow || isHttpParseError(Ec)) &&
        Ec != http::error::body_limit) {
      // Badly framed: the sink cleans up, the client learns why.
      finishSink(std::move(Sink_), BodyEnd::Failed);
      bool TooLarge = Ec == http::error::buffer_overflow;
      refuseInput(TooLarge ? 431 : 400, TooLarge ? "request header fields too large" : "bad request");
      return;
    }
    if (Phase_ == Phase::Done || (Ec && Ec != http::error::body_limit)) {
      // Gone or timed out: the sink still gets to clean up.
      finishSink(std::move(Sink_), BodyEnd::Failed);
      closeNow();
      return;
    }
    if (Ec == http::error::body_limit) {
      finishSink(std::move(Sink_), BodyEnd::TooLarge);
      return;
    }
    std::size_t N = Opt_.StreamPieceBytes - BodyParser_->get().body().size;
    bool End = BodyParser_->is_done();
    if (N == 0 && !End) {
      readPiece();
      return;
    }
    handPiece(N, End);
  }

  // The pool stores the piece (and ends the body after the last); this
  // thread reads on only when it is done.
  void handPiece(std::size_t N, bool End) {
    net::post(Rt_.Pool, [Self = shared_from_this(), Sink = std::move(Sink_), N, End]() mutable {
      std::optional<HttpAnswer> A;
      if (N > 0) A = Self->guarded([&] { return Sink->piece(std::span<const char>(Self->Piece_.get(), N)); });
      if (!A && End) A = Self->guarded([&] { return Sink->finish(BodyEnd::Complete); });
      if (A) Sink.reset();
      net::post(Self->Exec_, Self->shielded([Self, Sink = std::move(Sink), A = std::move(A), End]() mutable {
        if (A) {
          Self->endStreamedBody(std::move(*A), !End);
        } else if (Self->Phase_ == Phase::Done) {
          Self->finishSink(std::move(Sink), BodyEnd::Failed);
        } else {
          Self->Sink_ = std::move(Sink);
          Self->nextBodyPiece();
        }
      }));
    });
  }

  // Runs the sink's finish on the pool and sends its answer.
  void finishSink(std::shared_ptr<BodySink> Sink, BodyEnd How) {
    if (!Sink) return;
    net::post(Rt_.Pool, [Self = shared_from_this(), Sink = std::move(Sink), How]() mutable {
      HttpAnswer A = Self->guarded([&] { return Sink->finish(How); });
      Sink.reset();
      net::post(Self->Exec_, Self->shielded([Self, A = std::move(A), How]() mutable {
        Self->endStreamedBody(std::move(A), How != BodyEnd::Complete);
      }));
    });
  }

  void endStreamedBody(HttpAnswer A, bool BodyUnread) {
    if (Phase_ == Phase::Done) return;
    Stream_.setBulkRead(false);
    BodyParser_.reset();
    Piece_.reset();
    if (Buffer_.size() == 0) Buffer_.shrink_to_fit();
    if (BodyUnread) KeepAlive_ = false;
    writeAnswer(std::move(A));
  }

  void writeStreamed(HttpAnswer A) {
    auto Src = std::move(A.Source);
    auto Res = std::make_shared<http::response<http::empty_body>>();
    Res->version(Version_ == 10 ? 10 : 11);
    Res->result(static_cast<unsigned>(A.Status));
    std::optional<std::uint64_t> Length;
    for (auto& [K, V] : A.Headers) {
      if (beast::iequals(K, "Content-Length")) {
        auto N = parseInt(V);
        if (!N || *N < 0) continue;
        Length = static_cast<std::uint64_t>(*N);
      }
      Res->insert(K, V);
    }
    // Without a length the end of the body is the end of the connection.
    bool Keep = KeepAlive_ && !PeerGone_ && !Tracker_->Closing.load() && Length;
    KeepAlive_ = Keep;
    Res->keep_alive(Keep);
    Owed_ = IsHead_ ? 0 : Length.value_or(Unbounded);
    Sent_ = 0;
    Writing_ = true;
    armTransfer(Opt_.WriteTimeout);
    http::async_write(Stream_, *Res, shielded([this, Res, Src = std::move(Src)](error_code Ec, std::size_t N) mutable {
      if (Ec || Phase_ == Phase::Done) {
        endSource(std::move(Src), false);
        closeNow();
        return;
      }
      Moved_ += N;
      nextAnswerPiece(std::move(Src));
    }));
  }

  void nextAnswerPiece(std::shared_ptr<AnswerSource> Src) {
    if (Owed_ == 0) {
      endSource(std::move(Src), true);
      afterStreamedAnswer();
      return;
    }
    std::size_t Want = static_cast<std::size_t>(std::min<std::uint64_t>(Opt_.StreamPieceBytes, Owed_));
    char* Buf = pieceBuffer();
    net::post(Rt_.Pool, [Self = shared_from_this(), Src = std::move(Src), Buf, Want, Sent = Sent_]() mutable {
      Result<std::size_t> N = fail("read failed");
      try {
        if (Sent > 0) Src->sent(Sent);
        N = Src->read(std::span<char>(Buf, Want));
      } catch (const std::exception& E) {
        logLine("http: " + std::string(E.what()) + " (" + Self->Remote_ + ")");
      }
      net::post(Self->Exec_, Self->shielded([Self, Src = std::move(Src), N = std::move(N), Buf, Want]() mutable {
        Self->onAnswerPiece(std::move(Src), std::move(N), Buf, Want);
      }));
    });
  }

  void onAnswerPiece(std::shared_ptr<AnswerSource> Src, Result<std::size_t> N, char* Buf, std::size_t Want) {
    if (Phase_ == Phase::Done) {
      endSource(std::move(Src), false);
      return;
    }
    if (!N || *N == 0) {
      bool Complete = N && Owed_ == Unbounded;
      endSource(std::move(Src), Complete);
      if (Complete) {
        afterStreamedAnswer();  // not kept alive: the close ends the body
      } else {
        closeNow();  // the client sees fewer bytes than announced
      }
      return;
    }
    std::size_t Len = std::min(*N, Want);
    // The whole piece in one call: OpenSSL sends it record by record and
    // the scheduler is involved only when the socket is full.
    error_code Ec;
    TlsSocket::Outcome O = Stream_.tryWrite(Buf, Len, Ec);
    if (O != TlsSocket::Outcome::Busy) {
      onAnswerPieceSent(std::move(Src), Len, Ec);
      return;
    }
    Stream_.finishWrite(shielded([this, Src = std::move(Src), Len](error_code Ec) mutable {
      onAnswerPieceSent(std::move(Src), Len, Ec);
    }));
  }

  void onAnswerPieceSent(std::shared_ptr<AnswerSource> Src, std::size_t Len, error_code Ec) {
    if (Ec || Phase_ == Phase::Done) {
      endSource(std::move(Src), false);
      closeNow();
      return;
    }
    Moved_ += Len;
    Sent_ += Len;
    if (Owed_ != Unbounded) Owed_ -= Len;
    nextAnswerPiece(std::move(Src));
  }

  // Reports the last count and the outcome on the pool, where the source ends.
  void endSource(std::shared_ptr<AnswerSource> Src, bool Complete) {
    if (!Src) return;
    net::post(Rt_.Pool, [Src = std::move(Src), Sent = Sent_, Complete]() mutable {
      try {
        if (Sent > 0) Src->sent(Sent);
        Src->finished(Complete);
      } catch (const std::exception& E) {
        logLine("http: " + std::string(E.what()));
      }
      Src.reset();
    });
  }

  void afterStreamedAnswer() {
    Writing_ = false;
    Piece_.reset();
    CancelRequest_ = nullptr;
    if (!KeepAlive_ || PeerGone_ || Tracker_->Closing.load()) {
      closeGracefully();
      return;
    }
    waitForNext();
  }

  static constexpr std::uint64_t Unbounded = ~std::uint64_t(0);
  static constexpr std::size_t ReadAheadBytes = 32 * 1024;  // two TLS records
  std::unique_ptr<char[]> Piece_;  // the one buffer of the streamed transfer under way
  std::shared_ptr<BodySink> Sink_;  // while this thread reads the body; the pool's while it works
  std::optional<http::request_parser<http::buffer_body>> BodyParser_;
  std::size_t StreamLimit_ = 0;
  std::uint64_t Owed_ = 0, Sent_ = 0;  // of a streamed answer
  std::uint64_t Left_ = 0;  // of a streamed body of known length still to read; Unbounded: chunked
  std::size_t Filled_ = 0;  // of the piece being read

  IoRuntime::Impl& Rt_;
  std::shared_ptr<net::ssl::context> TLS_;
  TLSStream Stream_;
  net::any_io_executor Exec_;  // the I/O thread; Stream_ may have been handed over
  net::steady_timer Deadline_;
  std::uint64_t Gen_ = 0;
  HttpHandler Handler_;
  ServeOptions Opt_;
  std::shared_ptr<Tracker> Tracker_;
  std::optional<WaitingList::iterator> WaitPos_;  // under Tracker_->Mu
  CountedSlot Total_;
  std::string Remote_;
  beast::flat_buffer Buffer_;
  std::optional<http::request_parser<http::empty_body>> Head_;
  std::optional<http::request_parser<http::string_body>> Body_;
  std::function<void()> CancelRequest_;
  Clock::time_point TransferEnd_{}, NextCheck_{};
  std::uint64_t Moved_ = 0, MovedAtCheck_ = 0;
  Phase Phase_ = Phase::Waiting;
  unsigned Version_ = 11;
  bool KeepAlive_ = true, IsHead_ = false, Watching_ = false, PeerGone_ = false, Writing_ = false, Faulted_ = false;
  std::atomic<bool> PoolFault_{false};  // set on the pool by guarded
};

void HttpSession::fault(std::string_view What) {
  if (Phase_ == Phase::Done) return;
  logLine("http: " + std::string(What) + " (" + Remote_ + ")");
  if (Writing_ || Faulted_) {
    closeNow();
    return;
  }
  Faulted_ = true;
  KeepAlive_ = false;
  Phase_ = Phase::Busy;
  try {
    writeAnswer(errorAnswer(500, InternalErrorText));
  } catch (...) {
    closeNow();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpsListener

struct HttpsListener::Impl : std::enable_shared_from_this<HttpsListener::Impl> {
  Impl(IoRuntime::Impl& R, HttpHandler H, ServeOptions O)
      : Rt(R), Acceptor(std::in_place, R.Ioc), Retry(std::in_place, R.Ioc), Handler(std::move(H)), Opt(std::move(O)) {}

  IoRuntime::Impl& Rt;
  // Both are dropped on the I/O thread when serving ends, so a listener kept
  // past its runtime holds no I/O object.
  std::optional<tcp::acceptor> Acceptor;
  std::optional<net::steady_timer> Retry;
  HttpHandler Handler;
  ServeOptions Opt;
  std::shared_ptr<Tracker> Track = std::make_shared<Tracker>();
  std::shared_ptr<net::ssl::context> TLS;
  std::string Bound;

  std::mutex Mu;
  std::condition_variable Cv;
  bool Ended = false;  // serve may return
  bool ShutDown = false;

  // On the I/O thread. Accepting goes on whatever the load: room is made by
  // dropping the oldest unadmitted connection, never by leaving the backlog.
  void acceptNext() {
    if (Track->Closing.load() || !Acceptor) return;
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
    std::vector<std::shared_ptr<HttpSession>> Victims;
    {
      std::lock_guard<std::mutex> L(Track->Mu);
      auto It = Track->UnadmittedPerHost.find(Host);
      if (It != Track->UnadmittedPerHost.end() && It->second >= Opt.MaxUnadmittedPerAddress) return;
      auto Full = [&] {
        return Track->Unadmitted.size() >= Opt.MaxUnadmitted ||
               Rt.Open->load() >= Opt.MaxConnections + Victims.size();
      };
      while (Full() && !Track->Unadmitted.empty()) {
        auto Victim = Track->victimFor(Host);
        if (!Victim) return;
        auto Oldest = Victim->lock();
        if (!Oldest) break;  // ending right now; its destructor frees the slot
        Victims.push_back(Oldest);
        Oldest->dropLocked(*Track);
      }
      if (Full()) return;
    }
    for (auto& V : Victims) V->drop();
    auto Session = std::make_shared<HttpSession>(Rt, std::move(S), TLS, Handler, Opt, Track, endpointText(Peer));
    Session->start(Host);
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
    Acceptor.reset();
  }
};

Result<std::shared_ptr<HttpsListener>> HttpsListener::listen(IoRuntime& Rt, const std::string& Address,
                                                             HttpHandler Handler, ServeOptions Opt) {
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

  auto I = std::make_shared<Impl>(Rt.impl(), std::move(Handler), std::move(Opt));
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
  auto TLS = makeServerTLSContext(CertPath, KeyPath);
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

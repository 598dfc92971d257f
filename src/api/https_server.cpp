// HTTPS connections: TLS handshake, header read, admission, body, work, answer.
#include "api/https_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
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
#include "api/listen_options.hpp"
#include "api/transport_detail.hpp"
#include "api/url.hpp"
#include "base/host_port.hpp"
#include "api/ws_session.hpp"
#include "base/strings.hpp"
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
      } catch (const std::exception&) {
        // A handler must not end the I/O thread; the failed operation is lost.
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

struct Tracker {
  std::mutex Mu;
  std::condition_variable Cv;
  std::map<HttpSession*, std::weak_ptr<HttpSession>> Sessions;
  std::atomic<bool> Closing{false};
  std::shared_ptr<std::atomic<std::size_t>> Unadmitted = std::make_shared<std::atomic<std::size_t>>(0);
};

std::string endpointText(const tcp::endpoint& E) {
  auto A = E.address();
  if (A.is_v6() && A.to_v6().is_v4_mapped())
    A = net::ip::make_address_v4(net::ip::v4_mapped, A.to_v6());
  return joinHostPort(A.to_string(), std::to_string(E.port()));
}

std::string lowerFirst(std::string M) {
  while (!M.empty() && (M.back() == '\n' || M.back() == '\r' || M.back() == '.' || M.back() == ' ')) M.pop_back();
  if (!M.empty() && M[0] >= 'A' && M[0] <= 'Z' && !(M.size() > 1 && M[1] >= 'A' && M[1] <= 'Z'))
    M[0] = static_cast<char>(M[0] - 'A' + 'a');
  return M;
}

// One HTTP connection. All members are touched only on the runtime's single
// I/O thread, which serialises them without a strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(IoRuntime::Impl& Rt, tcp::socket Sock, std::shared_ptr<net::ssl::context> TLS, HttpHandler Handler,
              const ServeOptions& Opt, std::shared_ptr<Tracker> T)
      : Rt_(Rt),
        TLS_(std::move(TLS)),
        Stream_(std::move(Sock), TLS_->native_handle()),
        Exec_(Stream_.get_executor()),
        Deadline_(Exec_),
        Handler_(std::move(Handler)),
        Opt_(Opt),
        Tracker_(std::move(T)),
        Total_(Rt.Open),
        Unadmitted_(Tracker_->Unadmitted) {
    error_code Ec;
    auto Peer = beast::get_lowest_layer(Stream_).remote_endpoint(Ec);
    Remote_ = Ec ? std::string() : endpointText(Peer);
  }

  ~HttpSession() {
    std::lock_guard<std::mutex> L(Tracker_->Mu);
    Tracker_->Sessions.erase(this);
    Tracker_->Cv.notify_all();
  }

  void start() {
    {
      std::lock_guard<std::mutex> L(Tracker_->Mu);
      Tracker_->Sessions[this] = weak_from_this();
    }
    net::dispatch(Exec_, [Self = shared_from_this()] {
      Self->arm(Self->Opt_.HeaderTimeout);
      Self->Stream_.async_handshake(net::ssl::stream_base::server,
                                    [Self](error_code Ec) { Ec ? Self->closeNow() : Self->readHeader(); });
    });
  }

  // From the listener's shutdown: a connection not inside a request ends now.
  void closeIfIdle() {
    net::post(Exec_, [Self = shared_from_this()] {
      if (Self->Phase_ == Phase::Waiting) Self->closeNow();
    });
  }

 private:
  enum class Phase { Waiting, Busy, Done };

  void arm(std::chrono::milliseconds D) {
    std::uint64_t Gen = ++Gen_;
    Deadline_.expires_after(D);
    Deadline_.async_wait([Self = shared_from_this(), Gen](error_code Ec) {
      if (!Ec && Gen == Self->Gen_) Self->closeNow();
    });
  }

  void disarm() {
    ++Gen_;
    Deadline_.cancel();
  }

  void readHeader() {
    Phase_ = Phase::Waiting;
    Head_.emplace();
    Head_->header_limit(static_cast<std::uint32_t>(Opt_.HeaderLimit));
    Head_->body_limit(boost::none);  // each route sets its own once admitted
    http::async_read_header(Stream_, Buffer_, *Head_, [Self = shared_from_this()](error_code Ec, std::size_t) {
      Self->onHeader(Ec);
    });
  }

  void onHeader(error_code Ec) {
    if (Phase_ == Phase::Done) return;
    if (Ec) {
      bool Malformed = Ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
                       Ec != http::error::end_of_stream && Ec != http::error::partial_message;
      if (!Malformed) {
        closeNow();
        return;
      }
      // Say what was wrong, then end the connection.
      KeepAlive_ = false;
      Version_ = 11;
      IsHead_ = false;
      Phase_ = Phase::Busy;
      bool TooLarge = Ec == http::error::header_limit;
      writeAnswer(errorAnswer(TooLarge ? 431 : 400, TooLarge ? "request header fields too large" : "bad request"));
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
    if (!Parts) {
      KeepAlive_ = false;
      writeAnswer(errorAnswer(400, "bad request"));
      return;
    }
    Req->Path = std::move(Parts->Path);
    Req->Query = std::move(Parts->Query);

    Dispatch D;
    try {
      D = Handler_(*Req);
    } catch (const std::exception&) {
      D = Dispatch::answer(errorAnswer(500, "internal error"));
    }
    if (!D.Refused) Unadmitted_.release();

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
      writeAnswer(errorAnswer(404, "404 page not found"));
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
    if (Head_->content_length() && *Head_->content_length() > D.BodyLimit) {
      KeepAlive_ = false;
      writeAnswer(errorAnswer(413, "request body too large"));
      return;
    }
    Body_.emplace(std::move(*Head_));
    Body_->body_limit(D.BodyLimit);  // still counts for chunked bodies
    arm(Opt_.RequestTimeout);
    auto ReadBody = [Self = shared_from_this(), Req = std::move(Req), Work = std::move(D.Work)]() mutable {
      http::async_read(Self->Stream_, Self->Buffer_, *Self->Body_,
                       [Self, Req = std::move(Req), Work = std::move(Work)](error_code Ec, std::size_t) mutable {
                         if (Self->Phase_ == Phase::Done) return;
                         if (Ec == http::error::body_limit) {
                           Self->KeepAlive_ = false;
                           Self->writeAnswer(errorAnswer(413, "request body too large"));
                           return;
                         }
                         if (Ec) {
                           Self->closeNow();
                           return;
                         }
                         Req->Body = std::move(Self->Body_->get().body());
                         Self->Body_.reset();
                         Self->runWork(std::move(Req), std::move(Work));
                       });
    };
    if (beast::iequals(Body_->get()[http::field::expect], "100-continue")) {
      auto Cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(Stream_, *Cont, [Self = shared_from_this(), Cont, ReadBody = std::move(ReadBody)](error_code Ec, std::size_t) mutable {
        if (Self->Phase_ == Phase::Done) return;
        if (Ec) {
          Self->closeNow();
          return;
        }
        ReadBody();
      });
      return;
    }
    ReadBody();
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
      try {
        A = Work(*Req);
      } catch (const std::exception&) {
        A = errorAnswer(500, "internal error");
      }
      net::post(Self->Exec_, [Self, A = std::move(A)]() mutable {
        if (Self->Phase_ == Phase::Done) return;
        Self->writeAnswer(std::move(A));
      });
    });
  }

  void watch() {
    Watching_ = true;
    Stream_.async_read_some(Buffer_.prepare(4096), [Self = shared_from_this()](error_code Ec, std::size_t N) {
      Self->Watching_ = false;
      if (Self->Phase_ == Phase::Done) return;
      if (Ec) {
        Self->PeerGone_ = true;
        if (Self->CancelRequest_) Self->CancelRequest_();
        if (Self->Phase_ == Phase::Waiting) Self->closeNow();
        return;
      }
      Self->Buffer_.commit(N);
      if (Self->Phase_ == Phase::Waiting) {
        Self->arm(Self->Opt_.HeaderTimeout);
        Self->readHeader();
      }
    });
  }

  void writeAnswer(HttpAnswer A) {
    if (A.Source) {
      writeStreamed(std::move(A));
      return;
    }
    auto Res = std::make_shared<http::response<http::string_body>>();
    Res->version(Version_ == 10 ? 10 : 11);
    Res->result(static_cast<unsigned>(A.Status));
    for (auto& [K, V] : A.Headers) Res->insert(K, V);
    Res->body() = std::move(A.Body);
    bool Keep = KeepAlive_ && !PeerGone_ && !Tracker_->Closing.load();
    KeepAlive_ = Keep;
    Res->keep_alive(Keep);
    Res->prepare_payload();
    if (IsHead_) Res->body().clear();  // Content-Length stays that of the body
    arm(Opt_.WriteTimeout);
    http::async_write(Stream_, *Res, [Self = shared_from_this(), Res](error_code Ec, std::size_t) {
      if (Self->Phase_ == Phase::Done) return;
      if (Ec) {
        Self->closeNow();
        return;
      }
      Self->CancelRequest_ = nullptr;
      if (!Self->KeepAlive_ || Self->PeerGone_ || Self->Tracker_->Closing.load()) {
        Self->closeGracefully();
        return;
      }
      Self->waitForNext();
    });
  }

  void waitForNext() {
    Phase_ = Phase::Waiting;
    if (Buffer_.size() > 0) {
      arm(Opt_.HeaderTimeout);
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
    Stream_.async_shutdown([Self = shared_from_this()](error_code) { Self->closeNow(); });
  }

  void closeNow() {
    if (Phase_ == Phase::Done) return;
    Phase_ = Phase::Done;
    disarm();
    if (CancelRequest_) CancelRequest_();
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

  template <class F>
  static auto guarded(F&& Fn) -> decltype(Fn()) {
    try {
      return Fn();
    } catch (const std::exception&) {
      return errorAnswer(500, "internal error");
    }
  }

  void readStreamed(std::shared_ptr<HttpRequest> Req, Dispatch D, bool HasBody) {
    if (HasBody && Head_->content_length() && *Head_->content_length() > D.BodyLimit) {
      KeepAlive_ = false;
      writeAnswer(errorAnswer(413, "request body too large"));
      return;
    }
    StreamLimit_ = D.BodyLimit;
    auto [Ctx, Cancel] = Context::withCancel(Context());
    Req->Ctx = Ctx;
    CancelRequest_ = Cancel;
    arm(Opt_.RequestTimeout);
    net::post(Rt_.Pool, [Self = shared_from_this(), Sink = std::move(D.Sink), Req = std::move(Req), HasBody]() mutable {
      std::optional<HttpAnswer> A = guarded([&] { return Sink->open(*Req); });
      if (A) Sink.reset();  // the last call: released here, not on the I/O thread
      net::post(Self->Exec_, [Self, Sink = std::move(Sink), A = std::move(A), HasBody]() mutable {
        Self->onSinkOpened(std::move(Sink), std::move(A), HasBody);
      });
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
    BodyParser_.emplace(std::move(*Head_));
    BodyParser_->body_limit(StreamLimit_);
    // Beast reads as much as the buffer has room for; without room for a
    // whole TLS record every record would take a dozen small reads.
    Buffer_.reserve(ReadAheadBytes);
    if (!beast::iequals(BodyParser_->get()[http::field::expect], "100-continue")) {
      readPiece();
      return;
    }
    auto Cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(Stream_, *Cont, [Self = shared_from_this(), Cont](error_code Ec, std::size_t) {
      if (Ec || Self->Phase_ == Phase::Done) {
        Self->finishSink(std::move(Self->Sink_), BodyEnd::Failed);
        Self->closeNow();
        return;
      }
      Self->readPiece();
    });
  }

  void readPiece() {
    auto& Body = BodyParser_->get().body();
    Body.data = pieceBuffer();
    Body.size = Opt_.StreamPieceBytes;
    http::async_read(Stream_, Buffer_, *BodyParser_,
                     [Self = shared_from_this()](error_code Ec, std::size_t) { Self->onPiece(Ec); });
  }

  void onPiece(error_code Ec) {
    if (Ec == http::error::need_buffer) Ec = {};  // the buffer is full
    if (Phase_ == Phase::Done || (Ec && Ec != http::error::body_limit)) {
      // Gone, timed out or badly framed: the sink still gets to clean up.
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
    net::post(Rt_.Pool, [Self = shared_from_this(), Sink = std::move(Sink_), N, End]() mutable {
      std::optional<HttpAnswer> A;
      if (N > 0) A = guarded([&] { return Sink->piece(std::span<const char>(Self->Piece_.get(), N)); });
      if (!A && End) A = guarded([&] { return Sink->finish(BodyEnd::Complete); });
      if (A) Sink.reset();
      net::post(Self->Exec_, [Self, Sink = std::move(Sink), A = std::move(A), End]() mutable {
        if (A) {
          Self->endStreamedBody(std::move(*A), !End);
        } else if (Self->Phase_ == Phase::Done) {
          Self->finishSink(std::move(Sink), BodyEnd::Failed);
        } else {
          Self->Sink_ = std::move(Sink);
          Self->readPiece();
        }
      });
    });
  }

  // Runs the sink's finish on the pool and sends its answer.
  void finishSink(std::shared_ptr<BodySink> Sink, BodyEnd How) {
    if (!Sink) return;
    net::post(Rt_.Pool, [Self = shared_from_this(), Sink = std::move(Sink), How]() mutable {
      HttpAnswer A = guarded([&] { return Sink->finish(How); });
      Sink.reset();
      net::post(Self->Exec_, [Self, A = std::move(A), How]() mutable {
        Self->endStreamedBody(std::move(A), How != BodyEnd::Complete);
      });
    });
  }

  void endStreamedBody(HttpAnswer A, bool BodyUnread) {
    if (Phase_ == Phase::Done) return;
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
    arm(Opt_.WriteTimeout);
    http::async_write(Stream_, *Res, [Self = shared_from_this(), Res, Src = std::move(Src)](error_code Ec, std::size_t) mutable {
      if (Ec || Self->Phase_ == Phase::Done) {
        Self->endSource(std::move(Src), false);
        Self->closeNow();
        return;
      }
      Self->nextAnswerPiece(std::move(Src));
    });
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
      } catch (const std::exception&) {
      }
      net::post(Self->Exec_, [Self, Src = std::move(Src), N = std::move(N), Buf, Want]() mutable {
        Self->onAnswerPiece(std::move(Src), std::move(N), Buf, Want);
      });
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
    net::async_write(Stream_, net::buffer(Buf, Len),
                     [Self = shared_from_this(), Src = std::move(Src), Len](error_code Ec, std::size_t) mutable {
                       if (Ec || Self->Phase_ == Phase::Done) {
                         Self->endSource(std::move(Src), false);
                         Self->closeNow();
                         return;
                       }
                       Self->Sent_ += Len;
                       if (Self->Owed_ != Unbounded) Self->Owed_ -= Len;
                       Self->nextAnswerPiece(std::move(Src));
                     });
  }

  // Reports the last count and the outcome on the pool, where the source ends.
  void endSource(std::shared_ptr<AnswerSource> Src, bool Complete) {
    if (!Src) return;
    net::post(Rt_.Pool, [Src = std::move(Src), Sent = Sent_, Complete]() mutable {
      try {
        if (Sent > 0) Src->sent(Sent);
        Src->finished(Complete);
      } catch (const std::exception&) {
      }
      Src.reset();
    });
  }

  void afterStreamedAnswer() {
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

  IoRuntime::Impl& Rt_;
  std::shared_ptr<net::ssl::context> TLS_;
  TLSStream Stream_;
  net::any_io_executor Exec_;  // the I/O thread; Stream_ may have been handed over
  net::steady_timer Deadline_;
  std::uint64_t Gen_ = 0;
  HttpHandler Handler_;
  ServeOptions Opt_;
  std::shared_ptr<Tracker> Tracker_;
  CountedSlot Total_;
  CountedSlot Unadmitted_;
  std::string Remote_;
  beast::flat_buffer Buffer_;
  std::optional<http::request_parser<http::empty_body>> Head_;
  std::optional<http::request_parser<http::string_body>> Body_;
  std::function<void()> CancelRequest_;
  Phase Phase_ = Phase::Waiting;
  unsigned Version_ = 11;
  bool KeepAlive_ = true, IsHead_ = false, Watching_ = false, PeerGone_ = false;
};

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

  // On the I/O thread.
  void acceptNext() {
    if (Track->Closing.load() || !Acceptor) return;
    if (Rt.Open->load() >= Opt.MaxConnections || Track->Unadmitted->load() >= Opt.MaxUnadmitted) {
      retryAfter(std::chrono::milliseconds(50));
      return;
    }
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
      std::make_shared<HttpSession>(Self->Rt, std::move(S), Self->TLS, Self->Handler, Self->Opt, Self->Track)->start();
      Self->acceptNext();
    });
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

#include "api/http_session.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "api/answer_wire.hpp"
#include "api/answers.hpp"
#include "api/beast_head.hpp"
#include "api/session_tickets.hpp"
#include "api/ws_session.hpp"
#include "core/log.hpp"

namespace vantiro {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

std::optional<InputRefusal> inputRefusal(const error_code& Ec) {
  if (Ec == http::error::header_limit || Ec == http::error::buffer_overflow)
    return InputRefusal{431, "request header fields too large"};
  if (Ec == http::error::body_limit) return InputRefusal{413, BodyTooLargeText};
  bool Parse = Ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
               Ec != http::error::end_of_stream && Ec != http::error::partial_message;
  if (Parse) return InputRefusal{400, "bad request"};
  return std::nullopt;
}

HttpSession::HttpSession(IoRuntime::Impl& Rt, tcp::socket Sock, std::shared_ptr<net::ssl::context> TLS,
                         HttpHandler Handler, const ServeOptions& Opt, std::shared_ptr<Tracker> T, std::string Remote)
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

// Repeats the leave for a session that was neither admitted nor closed through closeNow, then
// wakes whoever waits on the tracker for sessions to end.
HttpSession::~HttpSession() {
  std::lock_guard<std::mutex> L(Tracker_->Mu);
  Tracker_->Unadmitted.leave(WaitId_);
  Tracker_->Sessions.erase(this);
  Tracker_->Cv.notify_all();
}

void HttpSession::start(const std::string& Host) {
  {
    std::lock_guard<std::mutex> L(Tracker_->Mu);
    Tracker_->Sessions[this] = weak_from_this();
    WaitId_ = Tracker_->Unadmitted.enter(weak_from_this(), Host);
  }
  Stream_.watchPeer(this);
  net::dispatch(Exec_, shielded([this] {
    armHeaderDeadline();
    // The handshake's buffers (some 34 KB) only once the client has sent
    // something: a connection that stays silent, or is dropped for a newer
    // one from its address first, costs its socket and this session alone.
    beast::get_lowest_layer(Stream_).async_wait(tcp::socket::wait_read, shielded([this](error_code Ec) {
      if (Phase_ == Phase::Done) return;
      if (Ec) {
        closeNow();
        return;
      }
      Stream_.async_handshake(net::ssl::stream_base::server, shielded([this](error_code Ec) { onHandshake(Ec); }));
    }));
  }));
}

void HttpSession::onHandshake(error_code Ec) {
  if (Ec) {
    closeNow();
    return;
  }
  // The paired client again: admitted before it asks, so no flood from its
  // address or elsewhere can drop it while its request is on the way.
  if (!resumedPairingMark(Stream_.native_handle()).empty()) admit();
  readHeader(false);
}

bool HttpSession::hasUnreadBytes() {
  if (Phase_ == Phase::Done) return false;
  if (Buffer_.size() > 0 || Stream_.hasPending()) return true;
  error_code Ec;
  return beast::get_lowest_layer(Stream_).available(Ec) > 0 && !Ec;
}

// Posted so that Phase_ is read on Exec_. Waiting includes a header that has arrived only in part;
// a busy session goes on with its request.
void HttpSession::closeIfIdle() {
  net::post(Exec_, shielded([this] {
    if (Phase_ == Phase::Waiting) closeNow();
  }));
}

void HttpSession::fault(std::string_view What) {
  if (Phase_ == Phase::Done) return;
  logLine("http: " + std::string(What) + " (" + Remote_ + ")");
  // Bytes of an answer may already be out, and a 500 behind them would corrupt it. A second fault
  // closes too, so a failing error answer cannot loop.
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

void HttpSession::logFault(std::string_view What) const {
  logLine("http: " + std::string(What) + " (" + Remote_ + ")");
}

HttpAnswer HttpSession::poolFaultAnswer() { return errorAnswer(500, InternalErrorText); }

void HttpSession::admit() {
  Admitted_ = true;
  Stream_.watchPeer(nullptr);
  std::lock_guard<std::mutex> L(Tracker_->Mu);
  Tracker_->Unadmitted.leave(WaitId_);
}

void HttpSession::peerSent() {
  if (Admitted_) return;
  std::lock_guard<std::mutex> L(Tracker_->Mu);
  Tracker_->Unadmitted.waiting(WaitId_);
}

void HttpSession::owedAnswer() {
  if (Admitted_) return;
  std::lock_guard<std::mutex> L(Tracker_->Mu);
  Tracker_->Unadmitted.owed(WaitId_);
}

// The handshake-and-header deadline: shorter for an unadmitted connection
// while more than half the unadmitted slots are taken.
void HttpSession::armHeaderDeadline() {
  bool Pressed = false;
  {
    std::lock_guard<std::mutex> L(Tracker_->Mu);
    Pressed = Tracker_->Unadmitted.holds(WaitId_) && Tracker_->Unadmitted.pressed(Opt_.Admission.MaxUnadmitted);
  }
  arm(Pressed ? std::min(Opt_.PressureHeaderTimeout, Opt_.HeaderTimeout) : Opt_.HeaderTimeout);
}

void HttpSession::arm(std::chrono::milliseconds D) { setDue(DueAct::Close, Clock::now() + D); }

// The timer itself is left running; onDue finds None and does nothing.
void HttpSession::disarm() {
  DueAct_ = DueAct::None;
  Due_ = Clock::time_point::max();
}

// A body read or an answer write: done within Total and, for a connection
// not admitted, after each MinRateWindow at least MinDataRate bytes a second
// over that window.
void HttpSession::armTransfer(std::chrono::milliseconds Total) {
  auto Now = Clock::now();
  TransferEnd_ = Now + Total;
  Moved_ = MovedAtCheck_ = 0;
  NextCheck_ = Opt_.MinDataRate && !Admitted_ ? Now + std::max(Opt_.MinRateWindow, std::chrono::milliseconds(1))
                                              : TransferEnd_;
  setDue(DueAct::Transfer, std::min(NextCheck_, TransferEnd_));
}

// The timer holds the session weakly: a session whose pending operation was
// lost ends (and closes its socket) instead of waiting for its deadline.
void HttpSession::setDue(DueAct Act, Clock::time_point At) {
  // Later deadlines cost no timer call: armed for 10 s and then due at 30 s, the timer fires at 10
  // s and onDue waits again. An earlier one, say 3 s, re-arms at once, and the new Gen_ makes a
  // callback already queued for the old time return without effect.
  DueAct_ = Act;
  Due_ = At;
  if (At >= Armed_) return;  // the timer fires first and waits again for At
  Armed_ = At;
  std::uint64_t Gen = ++Gen_;
  Deadline_.expires_at(At);
  Deadline_.async_wait([Weak = weak_from_this(), Gen](error_code Ec) {
    auto Self = Weak.lock();
    if (Ec || !Self || Gen != Self->Gen_) return;
    Self->onDue();
  });
}

void HttpSession::onDue() {
  // Nothing is armed any more; without this reset setDue would take the fired timer for a pending
  // one and never wait again.
  Armed_ = Clock::time_point::max();
  if (DueAct_ == DueAct::None || Phase_ == Phase::Done) return;
  auto Now = Clock::now();
  if (Now < Due_) {
    setDue(DueAct_, Due_);
    return;
  }
  if (DueAct_ == DueAct::Close || Now >= TransferEnd_) {
    closeNow();
    return;
  }
  if (Now >= NextCheck_) {
    auto Window = std::max(Opt_.MinRateWindow, std::chrono::milliseconds(1));
    // Bytes needed per window: 1000 bytes a second over 5000 ms makes 5000. Only the bytes since
    // the last check count, so a fast start does not excuse a later stall.
    std::uint64_t Need = Opt_.MinDataRate * static_cast<std::uint64_t>(Window.count()) / 1000;
    if (Moved_ - MovedAtCheck_ < Need) {
      closeNow();
      return;
    }
    MovedAtCheck_ = Moved_;
    NextCheck_ += Window;
  }
  setDue(DueAct::Transfer, std::min(NextCheck_, TransferEnd_));
}

void HttpSession::readHeader(bool ArmIfWaiting) {
  Phase_ = Phase::Waiting;
  // A parser serves one message, so each request gets a new one.
  Head_.emplace();
  Head_->header_limit(static_cast<std::uint32_t>(Opt_.HeaderLimit));
  Head_->body_limit(boost::none);  // each route sets its own once admitted
  if (Buffer_.size() > 0) {
    // The parse Beast's read would start with, without its round through
    // the I/O queue.
    error_code Ec;
    // Only what the parser used is dropped; body bytes or a following request stay in Buffer_.
    Buffer_.consume(Head_->put(Buffer_.data(), Ec));
    if (Ec != http::error::need_more && (Ec || Head_->is_header_done())) {
      onHeader(Ec);
      return;
    }
  }
  if (ArmIfWaiting) armHeaderDeadline();
  http::async_read_header(Stream_, Buffer_, *Head_, shielded([this](error_code Ec, std::size_t) { onHeader(Ec); }));
}

// Says what was wrong, then ends the connection.
void HttpSession::refuseInput(int Status, std::string_view Message) {
  // After bad input the start of the next request cannot be known, so the connection is not kept.
  KeepAlive_ = false;
  Phase_ = Phase::Busy;
  writeAnswer(errorAnswer(Status, Message));
}

void HttpSession::onHeader(error_code Ec) {
  if (Phase_ == Phase::Done) return;
  if (Ec) {
    Version_ = 11;
    IsHead_ = false;
    if (auto R = inputRefusal(Ec))
      refuseInput(R->Status, R->Text);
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

  auto Read = requestFromHead(H, Remote_);
  if (!Read) {
    refuseInput(400, "bad request");
    return;
  }
  auto Req = std::make_shared<HttpRequest>(std::move(*Read));
  Req->ConnectionAdmitted = Admitted_;
  Req->PairingMark = resumedPairingMark(Stream_.native_handle());

  Dispatch D = Handler_(*Req);
  if (D.Refused)
    KeepAlive_ = false;
  else if (!D.Unchecked)
    admit();
  owedAnswer();
  // Sent ahead of the answer; phones' TLS stacks keep it and resume with it.
  if (!D.PairingMark.empty() && !Ticketed_) {
    Ticketed_ = true;
    (void)queuePairedTicket(Stream_.native_handle(), D.PairingMark);  // none on TLS 1.2
  }

  if (D.Immediate) {
    if (HasBody) KeepAlive_ = false;  // the body stays unread
    writeAnswer(std::move(*D.Immediate));
  } else if (D.Upgrade) {
    upgrade(std::move(*D.Upgrade));
  } else if (D.Sink) {
    In_.start(std::move(Req), std::move(D), HasBody);
  } else if (D.Work) {
    readBody(std::move(Req), std::move(D), HasBody);
  } else {
    if (HasBody) KeepAlive_ = false;
    writeAnswer(errorAnswer(404, NotFoundText));
  }
}

void HttpSession::upgrade(StreamRoute Route) {
  disarm();
  // Set before the stream is moved away, so that a late handler or closeNow returns without
  // touching the moved-from socket.
  Phase_ = Phase::Done;
  // Frames the client sent right behind its request belong to the stream.
  std::string Early = beast::buffers_to_string(Buffer_.data());
  Buffer_.consume(Buffer_.size());
  auto Ws = std::make_shared<WSSession>(Rt_, std::move(Stream_), std::move(Route), Opt_, TLS_, std::move(Total_));
  Ws->start(Head_->release(), std::move(Early));
  // This session has handed its stream over and ends with its last handler.
}

void HttpSession::readBody(std::shared_ptr<HttpRequest> Req, Dispatch D, bool HasBody) {
  if (!HasBody) {
    runWork(std::move(Req), std::move(D.Work));
    return;
  }
  // The route expects no body. One within StrayBodyLimit is still read and then dropped, which
  // leaves the connection usable for the next request.
  bool Stray = D.BodyLimit == NoBody;
  std::size_t Limit = Stray ? Opt_.StrayBodyLimit : D.BodyLimit;
  // A declared length is refused before any body is read, and before a client waiting for 100
  // Continue is told to send it.
  if (Head_->content_length() && *Head_->content_length() > Limit) {
    refuseInput(413, BodyTooLargeText);
    return;
  }
  Body_.emplace(std::move(*Head_));
  Body_->body_limit(Limit);  // still counts for chunked bodies
  armTransfer(Opt_.RequestTimeout);
  auto Work = std::make_shared<BlockingHandler>(std::move(D.Work));
  if (beast::iequals(Body_->get()[http::field::expect], "100-continue")) {
    // Shared with the completion handler because the response must live until the write has ended.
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

void HttpSession::readBodySome(std::shared_ptr<HttpRequest> Req, std::shared_ptr<BlockingHandler> Work, bool Stray) {
  http::async_read_some(Stream_, Buffer_, *Body_, shielded([this, Req, Work, Stray](error_code Ec, std::size_t N) mutable {
                          if (Phase_ == Phase::Done) return;
                          Moved_ += N;
                          if (auto R = inputRefusal(Ec)) {
                            refuseInput(R->Status, R->Text);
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

void HttpSession::runWork(std::shared_ptr<HttpRequest> Req, BlockingHandler Work) {
  // No deadline runs during the work; it ends by itself or through the context cancelled below.
  disarm();
  auto [Ctx, Cancel] = Context::withCancel(Context());
  Req->Ctx = Ctx;
  CancelRequest_ = Cancel;
  // While the work runs, a read watches for the client going away.
  if (Buffer_.size() == 0 && !Watching_) watch();
  // An exception must not escape on the pool thread, so it is carried back as text and becomes
  // fault's 500 on Exec_. If the session closed in the meantime, the answer is dropped.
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

// Keeps one read pending to notice a client that leaves. Bytes that arrive while busy stay in
// Buffer_ for the next header; while waiting they start it at once.
void HttpSession::watch() {
  Watching_ = true;
  Stream_.async_read_some(Buffer_.prepare(4096), shielded([this](error_code Ec, std::size_t N) {
    Watching_ = false;
    if (Phase_ == Phase::Done) return;
    if (Ec) {
      // During work the session is not closed here: the request's context is cancelled and the
      // answer still comes back through runWork.
      PeerGone_ = true;
      if (CancelRequest_) CancelRequest_();
      if (Phase_ == Phase::Waiting) closeNow();
      return;
    }
    Buffer_.commit(N);
    if (Phase_ == Phase::Waiting) readHeader(true);
  }));
}

void HttpSession::writeAnswer(HttpAnswer A) {
  // The flag is consumed by the exchange, so one fault on the pool ends this connection after the
  // current answer.
  if (PoolFault_.exchange(false)) KeepAlive_ = false;
  addAnswerHeaders(A);
  if (A.Source) {
    Out_.start(std::move(A));
    return;
  }
  for (const auto& [K, V] : A.Headers)
    if (beast::iequals(K, "Connection") && beast::iequals(V, "close")) KeepAlive_ = false;
  // Settled before the head is built, so that what it says about the connection reflects the
  // decision.
  KeepAlive_ = keptAlive();
  Wire_.clear();
  WireSent_ = 0;
  answerWire(A, {Version_ == 10 ? 10u : 11u, KeepAlive_, IsHead_}, Wire_);
  Writing_ = true;
  writeWire();
}

void HttpSession::writeWire() {
  // A record at a time, as Beast's writes went: the first carries the head
  // and the start of the body.
  constexpr std::size_t Record = 16 * 1024;
  while (WireSent_ < Wire_.size()) {
    // An answer of 40000 bytes goes out as 16384, 16384 and 7232.
    std::size_t Len = std::min(Wire_.size() - WireSent_, Record);
    error_code Ec;
    auto R = Stream_.tryWrite(Wire_.data() + WireSent_, Len, Ec);
    if (R == TlsSocket::Outcome::Failed) {
      closeNow();
      return;
    }
    if (R == TlsSocket::Outcome::Busy) {
      // Armed at the first record that has to wait and not again for later ones, so WriteTimeout
      // bounds the answer and not each record.
      if (DueAct_ != DueAct::Transfer) armTransfer(Opt_.WriteTimeout);
      Stream_.finishWrite(shielded([this, Len](error_code Ec) {
        if (Phase_ == Phase::Done) return;
        if (Ec) {
          closeNow();
          return;
        }
        WireSent_ += Len;
        Moved_ += Len;
        writeWire();
      }));
      return;
    }
    WireSent_ += Len;
    Moved_ += Len;
  }
  if (Wire_.capacity() > Record) std::string().swap(Wire_);  // a large answer is not kept
  answered();
}

void HttpSession::answered() {
  Writing_ = false;
  // The request is over; a client leaving from now on has no work to cancel.
  CancelRequest_ = nullptr;
  if (!keptAlive()) {
    closeGracefully();
    return;
  }
  waitForNext();
}

void HttpSession::waitForNext() {
  Phase_ = Phase::Waiting;
  peerSent();  // answered: the agent waits for it from now on
  if (Buffer_.size() > 0) {
    // A request sent right behind the last one: taken up from the queue, so
    // that a long run of them does not nest.
    net::post(Exec_, shielded([this] {
      if (Phase_ == Phase::Waiting) readHeader(true);
    }));
    return;
  }
  arm(Opt_.IdleTimeout);
  if (!Watching_) watch();
}

void HttpSession::closeGracefully() {
  // A TLS shutdown also reads, for the peer's closing message, and must not run beside the read
  // that watch has pending.
  if (Watching_) {
    closeNow();
    return;
  }
  // Keeps closeIfIdle from cutting the shutdown short; CloseTimeout bounds it if the peer never
  // replies.
  Phase_ = Phase::Busy;
  arm(Opt_.CloseTimeout);
  Stream_.async_shutdown(shielded([this](error_code) { closeNow(); }));
}

void HttpSession::closeNow() {
  if (Phase_ == Phase::Done) return;
  Phase_ = Phase::Done;
  disarm();
  ++Gen_;
  Armed_ = Clock::time_point::max();
  Deadline_.cancel();
  if (CancelRequest_) CancelRequest_();
  {
    std::lock_guard<std::mutex> L(Tracker_->Mu);
    Tracker_->Unadmitted.leave(WaitId_);
  }
  error_code Ignored;
  auto& Sock = beast::get_lowest_layer(Stream_);
  Sock.shutdown(tcp::socket::shutdown_both, Ignored);
  Sock.close(Ignored);
  Rt_.connectionEnded();
}

}  // namespace vantiro

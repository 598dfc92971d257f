#include "api/ws_session.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "api/answer_wire.hpp"
#include "api/answers.hpp"
#include "base/strings.hpp"
#include "core/shield.hpp"

namespace vantiro {

namespace http = boost::beast::http;
using boost::system::error_code;

void StreamOutbox::post(std::shared_ptr<WSSession> To, std::shared_ptr<const std::string> Frame) {
  bool Wake = false;
  {
    std::lock_guard<std::mutex> L(Mu_);
    Items_.push_back({std::move(To), std::move(Frame)});
    // Only the post that finds Posted_ false schedules a drain; later ones join the batch already
    // on its way.
    Wake = !std::exchange(Posted_, true);
  }
  if (Wake) net::post(Ioc_, [this] { drain(); });
}

void StreamOutbox::drain() {
  std::vector<Item> Batch;
  {
    std::lock_guard<std::mutex> L(Mu_);
    // Taking the items and resetting Posted_ under one lock means that a frame posted afterwards
    // schedules its own drain.
    Batch.swap(Items_);
    Posted_ = false;
  }
  // Runs without the lock, because queueFrame can call StreamRoute::Ended, and a sendFrame from
  // there would lock Mu_ again.
  for (Item& I : Batch) I.To->queueFrame(std::move(I.Frame));
}

void StreamRegistry::remember(WSSession* S, std::weak_ptr<WSSession> W) {
  std::lock_guard<std::mutex> L(Mu_);
  Live_[S] = std::move(W);
}

void StreamRegistry::forget(WSSession* S) {
  std::lock_guard<std::mutex> L(Mu_);
  // Both closeNow and the destructor call this; the second call erases nothing and wakes nobody.
  if (Live_.erase(S) > 0) Cv_.notify_all();
}

std::vector<std::shared_ptr<WSSession>> StreamRegistry::live() {
  std::lock_guard<std::mutex> L(Mu_);
  std::vector<std::shared_ptr<WSSession>> Out;
  // Hands out owning pointers, so the caller can work on the sessions after Mu_ is released;
  // closing one takes Mu_ again in forget. Sessions already being destroyed fail to lock and are
  // left out.
  for (auto& [P, W] : Live_)
    if (auto S = W.lock()) Out.push_back(std::move(S));
  return Out;
}

bool StreamRegistry::waitEmpty(std::chrono::steady_clock::time_point Until) {
  std::unique_lock<std::mutex> L(Mu_);
  // False means that sessions were still registered when Until passed.
  return Cv_.wait_until(L, Until, [&] { return Live_.empty(); });
}

namespace {

// Client frames are read into this and parsed at once; sessions keep only
// the parser's counters. Only the I/O thread reads; made on first use, as
// the TLS scratch is.
char* readScratch() {
  thread_local std::unique_ptr<char[]> Buf;
  if (!Buf) Buf = std::make_unique_for_overwrite<char[]>(4096);
  return Buf.get();
}

// True when the comma-separated header value holds Token (without case).
bool hasToken(std::string_view Value, std::string_view Token) {
  // Only the header value is lowered, so Token must be given in lower case.
  for (std::string_view Part : splitAll(Value, ','))
    if (toLowerAscii(trimSpace(Part)) == Token) return true;
  return false;
}

}  // namespace

WSSession::WSSession(IoRuntime::Impl& Rt, TlsSocket&& S, StreamRoute Route, const ServeOptions& Opt,
                     std::shared_ptr<net::ssl::context> TLS, CountedSlot Slot)
    : Rt_(Rt),
      TLS_(std::move(TLS)),
      Sock_(std::move(S)),
      Route_(std::move(Route)),
      WriteTimeout_(Opt.StreamWriteTimeout),
      CloseTimeout_(Opt.CloseTimeout),
      QueueLimit_(Opt.StreamQueueLimit),
      PingBurst_(static_cast<double>(std::max<std::size_t>(Opt.StreamPingBurst, 1))),
      PingRate_(std::max(Opt.StreamPingsPerSecond, 0.0)),
      PingTokens_(PingBurst_),
      PingRefilled_(std::chrono::steady_clock::now()),
      Slot_(std::move(Slot)),
      Timer_(Sock_.get_executor()) {}

WSSession::~WSSession() { Rt_.Streams.forget(this); }

void WSSession::start(http::request<http::empty_body> Req, std::string Early) {
  if (Req.version() < 11 || !hasToken(Req[http::field::upgrade], "websocket") ||
      !hasToken(Req[http::field::connection], "upgrade")) {
    refuse(400, "bad request");
    return;
  }
  if (Req[http::field::sec_websocket_version] != "13") {
    refuse(426, "upgrade required", {{"Sec-WebSocket-Version", "13"}});
    return;
  }
  std::string_view Key = Req[http::field::sec_websocket_key];
  if (!isWebSocketKey(Key)) {
    refuse(400, "bad request");
    return;
  }
  auto Answer = std::make_shared<std::string>(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      webSocketAccept(Key) + "\r\n\r\n");
  // Stored before the write starts, since onOpen parses these bytes ahead of the first socket
  // read.
  Early_ = std::move(Early);
  writeRaw(std::move(Answer), true);
}

void WSSession::refuse(int Status, std::string Reason, std::vector<std::pair<std::string, std::string>> Extra) {
  HttpAnswer A = errorAnswer(Status, Reason);
  for (auto& [K, V] : Extra) A.Headers.emplace_back(std::move(K), std::move(V));
  addAnswerHeaders(A);
  auto Out = std::make_shared<std::string>();
  answerWire(A, {11, false, false}, *Out);
  writeRaw(std::move(Out), false);
}

// Used for the handshake answer, before Queue_ is in use. The handler's copy of Bytes keeps the
// buffer alive during the write; without ThenOpen the connection closes afterwards.
void WSSession::writeRaw(std::shared_ptr<std::string> Bytes, bool ThenOpen) {
  Writing_ = true;
  WriteStarted_ = std::chrono::steady_clock::now();
  armWriteTimer(WriteStarted_ + WriteTimeout_);
  net::async_write(Sock_, net::buffer(*Bytes), [Self = shared_from_this(), Bytes, ThenOpen](error_code Ec, std::size_t) {
    Self->Writing_ = false;
    if (Self->Closed_) return;
    if (Ec || !ThenOpen) {
      Self->closeNow();
      return;
    }
    Self->onOpen();
  });
}

void WSSession::onOpen() {
  Open_ = true;
  Rt_.Streams.remember(this, weak_from_this());
  if (Route_.Opened && !shieldedCall("http", [&] { Route_.Opened(shared_from_this()); })) {
    closeNow();
    return;
  }
  std::string Early = std::move(Early_);
  if (!Early.empty() && !consume(Early.data(), Early.size())) return;
  readNext();
}

// False tells the caller to stop reading: the session is closed, or afterCloseSent will start
// reading again. One read can hold several frames, hence the loop over what feed left unused.
bool WSSession::consume(const char* Data, std::size_t Size) {
  if (Closing_) return true;  // after a close only the end of the stream matters
  while (Size > 0) {
    WsFrameReader::Result R = Reader_.feed(Data, Size);
    Data += R.Used;
    Size -= R.Used;
    switch (R.What) {
      case WsFrameReader::Event::None:
        break;
      case WsFrameReader::Event::Ping:
        if (!pingAllowed()) {
          startClosing(1008);
          return false;
        }
        pushControl(wsPongFrame(R.Payload), true);
        break;
      case WsFrameReader::Event::Close:
      case WsFrameReader::Event::Fail:
        // The close exchange reads on by itself once the close frame is out.
        startClosing(R.Code);
        return false;
    }
    // Sending the pong may have failed and closed the session.
    if (Closed_) return false;
  }
  return true;
}

void WSSession::readNext() {
  // A wait is already pending and will call back here; a second one would run two read loops on
  // one socket.
  if (Reading_) return;
  // At most 16 reads of 4096 bytes, 64 KiB, are handled before other handlers get a turn.
  for (int Round = 0; Round < 16; ++Round) {
    if (Closed_) return;
    std::size_t Got = 0;
    error_code Ec;
    char* Buf = readScratch();
    TlsSocket::Ready R = Sock_.readNow(Buf, 4096, Got, Ec);
    if (R == TlsSocket::Ready::Data) {
      if (!consume(Buf, Got)) return;
      continue;
    }
    if (R == TlsSocket::Ready::Failed) {
      end();
      closeNow();
      return;
    }
    Reading_ = true;
    // TLS may have to write before it can read on, so the wait follows what the socket asks for.
    auto Wait = R == TlsSocket::Ready::WaitRead ? tcp::socket::wait_read : tcp::socket::wait_write;
    Sock_.next_layer().async_wait(Wait, [Self = shared_from_this()](error_code Ec) {
      Self->Reading_ = false;
      if (Self->Closed_) return;
      if (Ec) {
        Self->end();
        Self->closeNow();
        return;
      }
      Self->readNext();
    });
    return;
  }
  // A client that keeps sending must not hold the I/O thread.
  net::post(Sock_.get_executor(), [Self = shared_from_this()] { Self->readNext(); });
}

void WSSession::sendFrame(std::shared_ptr<const std::string> Frame) {
  Rt_.Outbox.post(shared_from_this(), std::move(Frame));
}

void WSSession::queueFrame(std::shared_ptr<const std::string> Frame) {
  if (!Open_ || Closed_ || Closing_) return;
  // The frame in flight counts too: with a limit of 2, one being written and one waiting, a third
  // ends the session.
  if (QueuedData_ >= QueueLimit_) {
    end();
    closeNow();
    return;
  }
  Queue_.push_back({std::move(Frame), false});
  ++QueuedData_;
  if (!Writing_) writeNext();
}

bool WSSession::pingAllowed() {
  auto Now = std::chrono::steady_clock::now();
  double Sec = std::chrono::duration<double>(Now - PingRefilled_).count();
  PingRefilled_ = Now;
  PingTokens_ = std::min(PingBurst_, PingTokens_ + Sec * PingRate_);
  if (PingTokens_ < 1) return false;
  PingTokens_ -= 1;
  return true;
}

void WSSession::pushControl(std::string Frame, bool Pong) {
  // Ahead of waiting data, behind the frame in flight and earlier control frames.
  std::size_t At = Writing_ ? 1 : 0;
  auto Bytes = std::make_shared<const std::string>(std::move(Frame));
  for (; At < Queue_.size() && Queue_[At].Control; ++At) {
    // A pong still waiting answers the latest ping instead: one at most.
    if (Pong && Queue_[At].Pong) {
      Queue_[At].Frame = std::move(Bytes);
      return;
    }
  }
  // At now points behind the last leading control frame, so the new one goes ahead of the waiting
  // data.
  Queue_.insert(Queue_.begin() + static_cast<std::ptrdiff_t>(At), Item{std::move(Bytes), true, Pong});
  if (!Writing_) writeNext();
}

void WSSession::popFront() {
  if (!Queue_.front().Control) --QueuedData_;
  // The close frame is recognised by its pointer, and this must be noted before erase drops the
  // item.
  bool WasClose = Queue_.front().Frame == CloseFrame_;
  Queue_.erase(Queue_.begin());
  if (WasClose) afterCloseSent();
}

// Sends from the front until the queue is empty or the socket can't take a frame at once. That
// frame stays at the front until the handler pops it, and Writing_ makes pushControl and
// startClosing leave it in place.
void WSSession::writeNext() {
  while (!Queue_.empty() && !Closed_ && !CloseSent_) {
    const std::string& F = *Queue_.front().Frame;
    error_code Ec;
    TlsSocket::Outcome O = Sock_.tryWrite(F.data(), F.size(), Ec);
    if (O == TlsSocket::Outcome::Sent) {
      popFront();
      continue;
    }
    if (O == TlsSocket::Outcome::Failed) {
      end();
      closeNow();
      return;
    }
    Writing_ = true;
    WriteStarted_ = std::chrono::steady_clock::now();
    // A timer still pending from an earlier write is left to run; it works out the new deadline
    // when it fires.
    if (!TimerPending_) armWriteTimer(WriteStarted_ + WriteTimeout_);
    Sock_.finishWrite([Self = shared_from_this()](error_code Ec) {
      Self->Writing_ = false;
      if (Self->Closed_) return;
      if (Ec) {
        Self->end();
        Self->closeNow();
        return;
      }
      Self->popFront();
      Self->writeNext();
    });
    return;
  }
}

void WSSession::armWriteTimer(std::chrono::steady_clock::time_point At) {
  TimerPending_ = true;
  Timer_.expires_at(At);
  Timer_.async_wait([Self = shared_from_this()](error_code Ec) {
    Self->TimerPending_ = false;
    if (Ec || Self->Closed_) return;
    if (Self->CloseSent_) {
      Self->closeNow();  // the peer did not end the connection after our close
      return;
    }
    if (!Self->Writing_) return;
    // With a 10 s time-out, a timer set at 0 s that finds a write begun at 7 s is set again for 17
    // s.
    auto Due = Self->WriteStarted_ + Self->WriteTimeout_;
    if (std::chrono::steady_clock::now() >= Due) {
      Self->end();
      Self->closeNow();
      return;
    }
    Self->armWriteTimer(Due);  // a later write is in flight now
  });
}

void WSSession::goAway(std::uint16_t Code) {
  // Before the upgrade is done the client can't read a close frame, so the connection just ends.
  if (!Open_) {
    closeNow();
    return;
  }
  startClosing(Code);
}

void WSSession::startClosing(std::uint16_t Code) {
  if (Closing_ || Closed_) return;
  // Set before end(), so that queueFrame refuses data from here on and a second call returns at
  // once.
  Closing_ = true;
  end();
  // Data not yet on its way is dropped; the close frame follows what is.
  std::vector<Item> Kept;
  for (std::size_t I = 0; I < Queue_.size(); ++I)
    if (I == 0 && Writing_) Kept.push_back(std::move(Queue_[I]));
  Queue_ = std::move(Kept);
  // At most the frame in flight was kept, so the count is 1 if that is data and 0 otherwise.
  QueuedData_ = Queue_.empty() || Queue_.front().Control ? 0 : 1;
  auto F = std::make_shared<const std::string>(wsCloseFrame(Code));
  CloseFrame_ = F;
  Queue_.push_back({F, true});
  // With a write in flight, its handler goes on to the close frame.
  if (!Writing_) writeNext();
}

void WSSession::afterCloseSent() {
  CloseSent_ = true;
  Queue_.clear();
  // Half-close, then let the peer end the connection (or the timer), so that
  // it reads the close frame rather than a reset.
  Sock_.closeNotifyNow();
  error_code Ignored;
  Sock_.next_layer().shutdown(tcp::socket::shutdown_send, Ignored);
  Timer_.cancel();
  TimerPending_ = true;
  Timer_.expires_after(CloseTimeout_);
  Timer_.async_wait([Self = shared_from_this()](error_code Ec) {
    Self->TimerPending_ = false;
    if (!Ec) Self->closeNow();
  });
  // Reading resumes to notice the peer's end; consume now ignores the bytes. It is posted because
  // this may run inside readNext, by way of consume and startClosing.
  if (!Reading_) net::post(Sock_.get_executor(), [Self = shared_from_this()] { Self->readNext(); });
}

void WSSession::close() {
  net::post(Sock_.get_executor(), [Self = shared_from_this()] {
    // A session closing itself ends within its close time-out.
    if (!Self->Closing_) Self->closeNow();
  });
}

void WSSession::end() {
  if (Ended_ || !Open_) return;
  Ended_ = true;
  if (Route_.Ended) shieldedCall("http", [&] { Route_.Ended(shared_from_this()); });
}

void WSSession::closeNow() {
  if (Closed_) return;
  Closed_ = true;
  Queue_.clear();
  Timer_.cancel();
  Rt_.Streams.forget(this);
  if (Open_) Rt_.connectionEnded();
  error_code Ignored;
  auto& Sock = Sock_.next_layer();
  Sock.shutdown(tcp::socket::shutdown_both, Ignored);
  Sock.close(Ignored);
}

}  // namespace vantiro

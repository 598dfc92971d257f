// Streamed bodies and answers of an HTTP connection.
#include <algorithm>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "api/answers.hpp"
#include "api/http_session.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"

namespace vantiro {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {
constexpr std::uint64_t Unbounded = ~std::uint64_t(0);
constexpr std::size_t ReadAheadBytes = 32 * 1024;  // two TLS records
}  // namespace

// ---------------------------------------------------------------------------
// StreamedBody

char* StreamedBody::pieceBuffer() {
  if (!Piece_) Piece_ = std::make_unique<char[]>(S_.Opt_.StreamPieceBytes);
  return Piece_.get();
}

void StreamedBody::start(std::shared_ptr<HttpRequest> Req, Dispatch D, bool HasBody) {
  if (HasBody && S_.Head_->content_length() && *S_.Head_->content_length() > D.BodyLimit) {
    S_.refuseInput(413, BodyTooLargeText);
    return;
  }
  Limit_ = D.BodyLimit;
  auto [Ctx, Cancel] = Context::withCancel(Context());
  Req->Ctx = Ctx;
  S_.CancelRequest_ = Cancel;
  S_.armTransfer(S_.Opt_.RequestTimeout);
  net::post(S_.Rt_.Pool, [Self = S_.shared_from_this(), this, Sink = std::move(D.Sink), Req = std::move(Req),
                          HasBody]() mutable {
    std::optional<HttpAnswer> A = Self->guarded([&] { return Sink->open(*Req); });
    if (A) Sink.reset();  // the last call: released here, not on the I/O thread
    net::post(Self->Exec_, Self->shielded([this, Sink = std::move(Sink), A = std::move(A), HasBody]() mutable {
      onOpened(std::move(Sink), std::move(A), HasBody);
    }));
  });
}

void StreamedBody::onOpened(std::shared_ptr<BodySink> Sink, std::optional<HttpAnswer> A, bool HasBody) {
  if (A) {
    end(std::move(*A), HasBody);
    return;
  }
  if (S_.Phase_ == HttpSession::Phase::Done) {
    finishSink(std::move(Sink), BodyEnd::Failed);
    return;
  }
  if (!HasBody) {
    finishSink(std::move(Sink), BodyEnd::Complete);
    return;
  }
  Sink_ = std::move(Sink);
  auto& Head = *S_.Head_;
  bool Continue = beast::iequals(Head.get()[http::field::expect], "100-continue");
  S_.Stream_.setBulkRead(true);
  if (!Head.chunked() && Head.content_length()) {
    // A body of known length needs no parser: it is read straight into the piece.
    Left_ = *Head.content_length();
    Filled_ = 0;
  } else {
    Left_ = Unbounded;
    Parser_.emplace(std::move(Head));
    Parser_->body_limit(Limit_);
    // Beast reads as much as the buffer has room for; without room for a
    // whole TLS record every record would take a dozen small reads.
    S_.Buffer_.reserve(ReadAheadBytes);
  }
  if (!Continue) {
    next();
    return;
  }
  auto Cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
  http::async_write(S_.Stream_, *Cont, S_.shielded([this, Cont](error_code Ec, std::size_t) {
    if (Ec || S_.Phase_ == HttpSession::Phase::Done) {
      finishSink(std::move(Sink_), BodyEnd::Failed);
      S_.closeNow();
      return;
    }
    next();
  }));
}

void StreamedBody::next() { Left_ == Unbounded ? readPiece() : readKnownPiece(); }

// Fills the piece from what the header read left over, then from TLS
// records decrypted into it directly, waiting on the socket only when
// OpenSSL has no whole record: no copy through the parser and no trip
// through the scheduler per record. A piece is at most 256 KiB, so the
// loop holds the I/O thread only briefly.
void StreamedBody::readKnownPiece() {
  if (S_.Phase_ == HttpSession::Phase::Done) {
    finishSink(std::move(Sink_), BodyEnd::Failed);
    return;
  }
  std::size_t Want = static_cast<std::size_t>(std::min<std::uint64_t>(S_.Opt_.StreamPieceBytes, Left_));
  char* Buf = pieceBuffer();
  auto& Buffer = S_.Buffer_;
  while (Filled_ < Want) {
    if (Buffer.size() > 0) {
      std::size_t Take = net::buffer_copy(net::buffer(Buf + Filled_, Want - Filled_), Buffer.data());
      Buffer.consume(Take);
      Filled_ += Take;
      S_.Moved_ += Take;
      continue;
    }
    std::size_t Got = 0;
    error_code Ec;
    TlsSocket::Ready R = S_.Stream_.readNow(Buf + Filled_, Want - Filled_, Got, Ec);
    if (R == TlsSocket::Ready::Data) {
      Filled_ += Got;
      S_.Moved_ += Got;
      continue;
    }
    if (R == TlsSocket::Ready::Failed) {
      // Gone before the end: the sink still gets to clean up.
      finishSink(std::move(Sink_), BodyEnd::Failed);
      S_.closeNow();
      return;
    }
    auto Wait = R == TlsSocket::Ready::WaitRead ? tcp::socket::wait_read : tcp::socket::wait_write;
    S_.Stream_.next_layer().async_wait(Wait, S_.shielded([this](error_code Ec) {
      if (Ec && S_.Phase_ != HttpSession::Phase::Done) {
        finishSink(std::move(Sink_), BodyEnd::Failed);
        S_.closeNow();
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

void StreamedBody::readPiece() {
  auto& Body = Parser_->get().body();
  Body.data = pieceBuffer();
  Body.size = S_.Opt_.StreamPieceBytes;
  http::async_read(S_.Stream_, S_.Buffer_, *Parser_, S_.shielded([this](error_code Ec, std::size_t N) {
                     S_.Moved_ += N;
                     onPiece(Ec);
                   }));
}

void StreamedBody::onPiece(error_code Ec) {
  bool Done = S_.Phase_ == HttpSession::Phase::Done;
  if (Ec == http::error::need_buffer) Ec = {};  // the buffer is full
  // A body past its limit ends the sink as too large, below.
  if (auto R = Ec == http::error::body_limit ? std::nullopt : inputRefusal(Ec); R && !Done) {
    // Badly framed: the sink cleans up, then the client learns why, in the
    // one answer of this request; the sink's own answer is not sent.
    finishSink(std::move(Sink_), BodyEnd::Failed, errorAnswer(R->Status, R->Text));
    return;
  }
  if (Done || (Ec && Ec != http::error::body_limit)) {
    // Gone or timed out: the sink still gets to clean up.
    finishSink(std::move(Sink_), BodyEnd::Failed);
    S_.closeNow();
    return;
  }
  if (Ec == http::error::body_limit) {
    finishSink(std::move(Sink_), BodyEnd::TooLarge);
    return;
  }
  std::size_t N = S_.Opt_.StreamPieceBytes - Parser_->get().body().size;
  bool End = Parser_->is_done();
  if (N == 0 && !End) {
    readPiece();
    return;
  }
  handPiece(N, End);
}

// The pool stores the piece (and ends the body after the last); the I/O
// thread reads on only when it is done.
void StreamedBody::handPiece(std::size_t N, bool End) {
  net::post(S_.Rt_.Pool, [Self = S_.shared_from_this(), this, Sink = std::move(Sink_), N, End]() mutable {
    std::optional<HttpAnswer> A;
    if (N > 0) A = Self->guarded([&] { return Sink->piece(std::span<const char>(Piece_.get(), N)); });
    if (!A && End) A = Self->guarded([&] { return Sink->finish(BodyEnd::Complete); });
    if (A) Sink.reset();
    net::post(Self->Exec_, Self->shielded([this, Sink = std::move(Sink), A = std::move(A), End]() mutable {
      if (A) {
        end(std::move(*A), !End);
      } else if (S_.Phase_ == HttpSession::Phase::Done) {
        finishSink(std::move(Sink), BodyEnd::Failed);
      } else {
        Sink_ = std::move(Sink);
        next();
      }
    }));
  });
}

// Runs the sink's finish on the pool and sends its answer, or Instead when
// the transport has its own.
void StreamedBody::finishSink(std::shared_ptr<BodySink> Sink, BodyEnd How, std::optional<HttpAnswer> Instead) {
  if (!Sink) {
    if (Instead) end(std::move(*Instead), true);
    return;
  }
  net::post(S_.Rt_.Pool, [Self = S_.shared_from_this(), this, Sink = std::move(Sink), How,
                          Instead = std::move(Instead)]() mutable {
    HttpAnswer A = Self->guarded([&] { return Sink->finish(How); });
    if (Instead) A = std::move(*Instead);
    Sink.reset();
    net::post(Self->Exec_, Self->shielded([this, A = std::move(A), How]() mutable {
      end(std::move(A), How != BodyEnd::Complete);
    }));
  });
}

void StreamedBody::end(HttpAnswer A, bool BodyUnread) {
  if (S_.Phase_ == HttpSession::Phase::Done) return;
  S_.Stream_.setBulkRead(false);
  Parser_.reset();
  Piece_.reset();
  if (S_.Buffer_.size() == 0) S_.Buffer_.shrink_to_fit();
  if (BodyUnread) S_.KeepAlive_ = false;
  S_.writeAnswer(std::move(A));
}

// ---------------------------------------------------------------------------
// StreamedAnswer

char* StreamedAnswer::pieceBuffer() {
  if (!Piece_) Piece_ = std::make_unique<char[]>(S_.Opt_.StreamPieceBytes);
  return Piece_.get();
}

void StreamedAnswer::start(HttpAnswer A) {
  auto Src = std::move(A.Source);
  auto Res = std::make_shared<http::response<http::empty_body>>();
  Res->version(S_.Version_ == 10 ? 10 : 11);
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
  S_.KeepAlive_ = S_.keptAlive() && Length;
  Res->keep_alive(S_.KeepAlive_);
  Owed_ = S_.IsHead_ ? 0 : Length.value_or(Unbounded);
  Sent_ = 0;
  S_.Writing_ = true;
  S_.armTransfer(S_.Opt_.WriteTimeout);
  http::async_write(S_.Stream_, *Res, S_.shielded([this, Res, Src = std::move(Src)](error_code Ec, std::size_t N) mutable {
    if (Ec || S_.Phase_ == HttpSession::Phase::Done) {
      endSource(std::move(Src), false);
      S_.closeNow();
      return;
    }
    S_.Moved_ += N;
    next(std::move(Src));
  }));
}

void StreamedAnswer::next(std::shared_ptr<AnswerSource> Src) {
  if (Owed_ == 0) {
    endSource(std::move(Src), true);
    done();
    return;
  }
  std::size_t Want = static_cast<std::size_t>(std::min<std::uint64_t>(S_.Opt_.StreamPieceBytes, Owed_));
  char* Buf = pieceBuffer();
  net::post(S_.Rt_.Pool, [Self = S_.shared_from_this(), this, Src = std::move(Src), Buf, Want, Sent = Sent_]() mutable {
    Result<std::size_t> N = fail("read failed");
    try {
      if (Sent > 0) Src->sent(Sent);
      N = Src->read(std::span<char>(Buf, Want));
    } catch (const std::exception& E) {
      Self->logFault(E.what());
    } catch (...) {
      Self->logFault("unknown exception");
    }
    net::post(Self->Exec_, Self->shielded([this, Src = std::move(Src), N = std::move(N), Buf, Want]() mutable {
      onPiece(std::move(Src), std::move(N), Buf, Want);
    }));
  });
}

void StreamedAnswer::onPiece(std::shared_ptr<AnswerSource> Src, Result<std::size_t> N, char* Buf, std::size_t Want) {
  if (S_.Phase_ == HttpSession::Phase::Done) {
    endSource(std::move(Src), false);
    return;
  }
  if (!N || *N == 0) {
    bool Complete = N && Owed_ == Unbounded;
    endSource(std::move(Src), Complete);
    if (Complete) {
      done();  // not kept alive: the close ends the body
    } else {
      S_.closeNow();  // the client sees fewer bytes than announced
    }
    return;
  }
  std::size_t Len = std::min(*N, Want);
  // The whole piece in one call: OpenSSL sends it record by record and
  // the scheduler is involved only when the socket is full.
  error_code Ec;
  TlsSocket::Outcome O = S_.Stream_.tryWrite(Buf, Len, Ec);
  if (O != TlsSocket::Outcome::Busy) {
    onPieceSent(std::move(Src), Len, Ec);
    return;
  }
  S_.Stream_.finishWrite(S_.shielded([this, Src = std::move(Src), Len](error_code Ec) mutable {
    onPieceSent(std::move(Src), Len, Ec);
  }));
}

void StreamedAnswer::onPieceSent(std::shared_ptr<AnswerSource> Src, std::size_t Len, error_code Ec) {
  if (Ec || S_.Phase_ == HttpSession::Phase::Done) {
    endSource(std::move(Src), false);
    S_.closeNow();
    return;
  }
  S_.Moved_ += Len;
  Sent_ += Len;
  if (Owed_ != Unbounded) Owed_ -= Len;
  next(std::move(Src));
}

// Reports the last count and the outcome on the pool, where the source ends.
void StreamedAnswer::endSource(std::shared_ptr<AnswerSource> Src, bool Complete) {
  if (!Src) return;
  net::post(S_.Rt_.Pool, [Src = std::move(Src), Sent = Sent_, Complete]() mutable {
    try {
      if (Sent > 0) Src->sent(Sent);
      Src->finished(Complete);
    } catch (const std::exception& E) {
      logLine("http: " + std::string(E.what()));
    } catch (...) {
      logLine("http: unknown exception");
    }
    Src.reset();
  });
}

void StreamedAnswer::done() {
  Piece_.reset();
  S_.answered();
}

}  // namespace vantiro

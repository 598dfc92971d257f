/*
 * Plays the transport's part for one request in the caller's thread. The body is set aside, the
 * head is checked and given to the handler, and the resulting Dispatch decides what follows: an
 * immediate answer, an upgrade, a sink fed in pieces, or work run inline. A streamed answer is
 * then collected into Body, and the common headers are added last.
 */
#include "api/in_process.hpp"

#include <algorithm>
#include <exception>

#include "api/answers.hpp"
#include "api/http_checks.hpp"
#include "base/strings.hpp"

namespace vantiro {

namespace {

// With Limit 10, Piece 4 and an undeclared body of 13 bytes, the sink gets 4, 4 and 2 bytes, then
// finish(TooLarge). An answer from open or piece ends the feeding early, without finish. Piece
// must be above zero, or At never advances.
HttpAnswer feedSink(BodySink& Sink, HttpRequest& R, const std::string& Body, std::size_t Limit, std::size_t Piece) {
  auto Declared = parseInt(R.header("Content-Length"));
  if (Declared && *Declared >= 0 && static_cast<unsigned long long>(*Declared) > Limit)
    return errorAnswer(413, BodyTooLargeText);
  if (auto A = Sink.open(R)) return std::move(*A);
  std::size_t Take = std::min(Body.size(), Limit);
  for (std::size_t At = 0; At < Take; At += Piece) {
    std::size_t N = std::min(Piece, Take - At);
    if (auto A = Sink.piece(std::span<const char>(Body.data() + At, N))) return std::move(*A);
  }
  return Sink.finish(Body.size() > Limit ? BodyEnd::TooLarge : BodyEnd::Complete);
}

// A read without a value is a failure and a read of zero bytes is the end; only the latter reports
// finished(true). After a failure the bytes read so far stay in Body.
void drainSource(HttpAnswer& A, std::size_t Piece) {
  auto Src = std::move(A.Source);
  A.Body.clear();
  std::string Buf(Piece, '\0');
  bool Complete = false;
  for (;;) {
    auto N = Src->read(std::span<char>(Buf.data(), Buf.size()));
    if (!N) break;
    if (*N == 0) {
      Complete = true;
      break;
    }
    A.Body.append(Buf.data(), std::min(*N, Buf.size()));
    // Passes the running total, not the size of this piece.
    Src->sent(A.Body.size());
  }
  Src->finished(Complete);
}

HttpAnswer answerInProcess(const HttpHandler& H, HttpRequest R, std::size_t PieceBytes) {
  try {
    std::string Body = std::move(R.Body);
    R.Body.clear();  // the head is seen without its body, as on the wire
    // Checked as a head without Host may be: a call without a connection
    // names no host.
    if (!completeHead(R, 10)) return errorAnswer(400, "bad request");
    Dispatch D = H(R);
    if (D.Immediate) return std::move(*D.Immediate);
    if (D.Upgrade) {
      HttpAnswer A;
      A.Status = 101;
      return A;
    }
    if (D.Sink) return feedSink(*D.Sink, R, Body, D.BodyLimit, PieceBytes);
    if (!D.Work) return errorAnswer(404, NotFoundText);
    if (D.BodyLimit == NoBody) {
      if (Body.size() > DefaultStrayBodyLimit) return errorAnswer(413, BodyTooLargeText);
      Body.clear();  // read and dropped, as on the wire
    } else if (Body.size() > D.BodyLimit) {
      return errorAnswer(413, BodyTooLargeText);
    }
    R.Body = std::move(Body);
    HttpAnswer A = D.Work(R);
    if (A.Source) drainSource(A, PieceBytes);
    return A;
  } catch (const std::exception&) {
    return errorAnswer(500, InternalErrorText);
  }
}

}  // namespace

HttpAnswer callInProcess(const HttpHandler& H, HttpRequest R, std::size_t PieceBytes) {
  HttpAnswer A = answerInProcess(H, std::move(R), PieceBytes);
  if (A.Status != 101) addAnswerHeaders(A);  // as the transport adds them
  return A;
}

}  // namespace vantiro

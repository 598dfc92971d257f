// Transport-free request and answer records, and the handler contract the
// HTTPS transport serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace vantiro {

struct HttpRequest {
  std::string Method;  // as received: "GET", "POST", ...
  std::string Target;  // the request target as received
  std::string Path;    // percent-decoded path of Target
  std::string Query;   // raw text after '?', empty when none
  // In arrival order; names as received, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;           // empty until the route has admitted and read it
  std::string RemoteAddress;  // "10.0.0.5:51234", "[fd00::1]:51234"
  // An earlier request on the same connection passed the guard, or the
  // connection resumed a paired session ticket.
  bool ConnectionAdmitted = false;
  // The mark of the paired session ticket the connection resumed (see
  // Dispatch::PairingMark); empty when it resumed none.
  std::string PairingMark;
  Context Ctx;                // cancelled when the connection goes away

  // The first value of a header, names compared case-insensitively; "" when absent.
  std::string header(std::string_view Name) const;
};

class AnswerSource;

struct HttpAnswer {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // Set for an answer too large to hold: its body comes from Source instead
  // of Body, and Headers must carry its Content-Length.
  std::shared_ptr<AnswerSource> Source;
};

// The body of a streamed answer, produced piece by piece into the
// connection's one buffer. The transport calls every method on the worker
// pool, one call at a time; the last reference is dropped there too.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // The next bytes into Buf (never more than the Content-Length still owed);
  // 0 or an error before the end leaves the client with a short body and
  // closes the connection.
  virtual Result<std::size_t> read(std::span<char> Buf) = 0;
  // Total bytes the client has been sent so far; after each written piece.
  virtual void sent(std::uint64_t Total) { (void)Total; }
  // Once, at the end: Complete when the whole body was written.
  virtual void finished(bool Complete) { (void)Complete; }
};

// How a streamed request body ended.
enum class BodyEnd {
  Complete,  // every byte was handed over
  TooLarge,  // more than the route's limit was sent
  Failed,    // reading stopped: the client went away, a time-out, a bad framing
};

// A request body too large to hold, taken piece by piece through the
// connection's one buffer. The transport calls every method on the worker
// pool, one call at a time, in this order: open; piece for each part of the
// body as it arrives; finish. An answer from open or piece is the last call
// (the rest of the body is not read); otherwise finish runs exactly once,
// even when the connection has gone and its answer cannot be sent.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Before any of the body is read (and before "100 Continue").
  virtual std::optional<HttpAnswer> open(HttpRequest& Head) = 0;
  virtual std::optional<HttpAnswer> piece(std::span<const char> Bytes) = 0;
  virtual HttpAnswer finish(BodyEnd How) = 0;
};

// One WebSocket stream client as the hub sees it. Both methods may be called
// from any thread and never block.
class StreamClient {
 public:
  virtual ~StreamClient() = default;
  // Queues one complete WebSocket frame; the bytes are shared, not copied.
  virtual void sendFrame(std::shared_ptr<const std::string> Frame) = 0;
  // Closes the connection at once (no close handshake); idempotent.
  virtual void close() = 0;
};

// Blocking handler work; runs on the worker pool, never on the I/O thread.
using BlockingHandler = std::function<HttpAnswer(HttpRequest&)>;

// What happens to a WebSocket connection after a successful upgrade. Both run
// on the I/O thread and must not block.
struct StreamRoute {
  std::function<void(const std::shared_ptr<StreamClient>&)> Opened;
  // After the first failed read; the client is still to be closed by the callee.
  std::function<void(const std::shared_ptr<StreamClient>&)> Ended;
};

// What a route reads of a request body unless it says otherwise.
inline constexpr std::size_t DefaultBodyLimit = 64 * 1024;
// The one buffer a streamed body or answer moves through.
inline constexpr std::size_t DefaultStreamPieceBytes = 256 * 1024;

// A route's body limit for routes that take no body.
inline constexpr std::size_t NoBody = 0;
// What such a route still reads (and drops) of a body sent anyway.
inline constexpr std::size_t DefaultStrayBodyLimit = 4096;

// The route's decision once a request's headers are in.
struct Dispatch {
  // Answered without reading any body (refusals, 404, 405).
  std::optional<HttpAnswer> Immediate;
  // Otherwise the body is read up to BodyLimit bytes and Work runs on it.
  // NoBody: the route takes none; a small stray body is read and dropped,
  // a larger one is refused and ends the connection.
  BlockingHandler Work;
  std::size_t BodyLimit = DefaultBodyLimit;
  // Set instead for a body taken piece by piece (BodyLimit applies).
  std::shared_ptr<BodySink> Sink;
  // Set instead for a WebSocket upgrade.
  std::optional<StreamRoute> Upgrade;
  // Set by the guard's refusals (401, 403, 429): answered, then the
  // connection is closed, so a refusal never holds a slot.
  bool Refused = false;
  // Set for a path the guard lets through unchecked (/health): the
  // connection stays unadmitted and may be dropped to make room.
  bool Unchecked = false;
  // Set by the guard for a request that presented the right pair code: the
  // connection is handed one TLS 1.3 session ticket carrying this mark (the
  // first time only), and a later connection that resumes that ticket is
  // admitted when its handshake ends, while HttpService::Paired holds for it.
  std::string PairingMark;

  static Dispatch answer(HttpAnswer A);
  static Dispatch work(BlockingHandler Fn, std::size_t BodyLimit = DefaultBodyLimit);
  static Dispatch webSocket(StreamRoute R);
  static Dispatch streamBody(std::shared_ptr<BodySink> Sink, std::size_t BodyLimit);
};

// Called on the I/O thread with the request's headers (Body empty); must be
// quick and must not block.
using HttpHandler = std::function<Dispatch(const HttpRequest& Head)>;

// Whether a session ticket's pairing mark still proves the pairing; called
// on the I/O thread during handshakes, must be quick.
using PairingCheck = std::function<bool(std::string_view Mark)>;

// What a listener serves: the request handler, and the check of the paired
// session tickets that connections resume (unset: no ticket resumes).
struct HttpService {
  HttpHandler Handle;
  PairingCheck Paired;
};

}  // namespace vantiro

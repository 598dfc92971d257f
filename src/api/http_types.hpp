// Transport-free request and answer records, and the handler contract the
// HTTPS transport serves.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"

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
  Context Ctx;                // cancelled when the connection goes away

  // The first value of a header, names compared case-insensitively; "" when absent.
  std::string header(std::string_view Name) const;
};

struct HttpAnswer {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

// One WebSocket stream client as the hub sees it. Both methods may be called
// from any thread and never block.
class StreamClient {
 public:
  virtual ~StreamClient() = default;
  // Queues one text message; the bytes are shared, not copied.
  virtual void sendText(std::shared_ptr<const std::string> Bytes) = 0;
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
  std::size_t BodyLimit = 64 * 1024;
  // Set instead for a WebSocket upgrade.
  std::optional<StreamRoute> Upgrade;
  // Set by the guard's refusals (401, 403, 429): answered, then the
  // connection is closed, so a refusal never holds a slot.
  bool Refused = false;
  // Set for a path the guard lets through unchecked (/health): the
  // connection stays unadmitted and may be dropped to make room.
  bool Unchecked = false;

  static Dispatch answer(HttpAnswer A);
  static Dispatch work(BlockingHandler Fn, std::size_t BodyLimit = 64 * 1024);
  static Dispatch webSocket(StreamRoute R);
};

// Called on the I/O thread with the request's headers (Body empty); must be
// quick and must not block.
using HttpHandler = std::function<Dispatch(const HttpRequest& Head)>;

}  // namespace vantiro

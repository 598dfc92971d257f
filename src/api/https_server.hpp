// The HTTPS transport: one I/O runtime for the process and the listeners on it.
//
// Requests are served with HTTP/1.1 keep-alive over TLS (1.2 at least, ECDHE
// with AEAD ciphers only). Headers reach the HttpHandler on the I/O thread; a
// route's body is read only after the handler admitted the request; blocking
// work runs on the runtime's worker pool and its answer is written back on
// the I/O thread. WebSocket upgrades become stream sessions that
// belong to the runtime, not to the listener that accepted them.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "api/admission.hpp"
#include "api/http_types.hpp"
#include "base/result.hpp"

namespace vantiro {

// Total connections a process may hold: the descriptor limit (raised on the
// first call) minus a reserve for files, pipes and the sensor helper.
std::size_t defaultMaxConnections();

struct ServeOptions {
  // From accept (TLS handshake included) to the end of a request's headers;
  // on keep-alive, from the next request's first byte to the end of its headers.
  std::chrono::milliseconds HeaderTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds RequestTimeout = std::chrono::seconds(1800);  // reading a body
  std::chrono::milliseconds WriteTimeout = std::chrono::seconds(1800);    // writing an answer
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(120);      // keep-alive wait
  std::chrono::milliseconds CloseTimeout = std::chrono::seconds(1);       // TLS close exchange
  std::size_t HeaderLimit = 16 * 1024;  // bytes of request line and headers
  std::size_t StreamPieceBytes = DefaultStreamPieceBytes;
  // Also bounds what a chunked body may buffer at once: a chunk header with
  // its extensions, or the trailer fields.
  std::size_t TrailerLimit = 16 * 1024;
  // Which connections wait for their first request past the guard, and
  // whom a newcomer takes the place of. Accepting never pauses: a newcomer
  // from an address at its cap, or one arriving while the table is full,
  // takes the place of the connection that has kept the agent waiting
  // longest for its next bytes (see UnadmittedConnections); the whole
  // runtime's connections are bounded by the descriptor limit.
  AdmissionLimits Admission{.MaxConnections = defaultMaxConnections()};
  // A newcomer no room can be made for (its address's budget is spent while
  // all its connections are busy with their handshakes) waits, its hello
  // unread, for up to ParkWait, tried again every ParkRetry; at most
  // MaxParkedPerAddress of an address and MaxParked in all, beyond which it
  // is closed at once.
  std::size_t MaxParked = 32;
  std::size_t MaxParkedPerAddress = 8;
  std::chrono::milliseconds ParkWait = std::chrono::seconds(3);
  std::chrono::milliseconds ParkRetry{20};
  // Replaces HeaderTimeout for unadmitted connections while more than half
  // of Admission.MaxUnadmitted is taken.
  std::chrono::milliseconds PressureHeaderTimeout = std::chrono::seconds(3);
  // Reading a body and writing an answer on a connection the guard has not
  // admitted: after the first MinRateWindow, each further window must carry
  // MinDataRate bytes a second on average (0 turns the check off). An
  // admitted request and its answer have the long limits above alone, so a
  // paired client may pause a transfer (an app sent to the background).
  std::size_t MinDataRate = 1024;
  std::chrono::milliseconds MinRateWindow = std::chrono::seconds(10);
  // A body sent to a route that takes none: up to this many bytes are read
  // and dropped; more are answered 413 and end the connection.
  std::size_t StrayBodyLimit = DefaultStrayBodyLimit;
  // Stream sessions: each write must end within StreamWriteTimeout; a client
  // with more than StreamQueueLimit messages waiting is dropped. What a
  // client sends is read and dropped whatever its size.
  std::chrono::milliseconds StreamWriteTimeout = std::chrono::seconds(2);
  std::size_t StreamQueueLimit = 8;
  // Pings a stream client may send: StreamPingBurst at once, refilled at
  // StreamPingsPerSecond; one more is closed with 1008. At most one pong
  // waits to be written, answering the latest ping.
  std::size_t StreamPingBurst = 10;
  double StreamPingsPerSecond = 2;
};

// One I/O thread running every socket of the process, and a small worker pool
// for blocking handler work. Build one for the whole process; every listener
// must be released before it is destroyed. The destructor stops the thread
// and the pool (waiting for work in progress) and drops open connections.
class IoRuntime {
 public:
  // Sockets the I/O runtime sets its per-socket bookkeeping up for at start,
  // so that memory comes back after as many connections as this left.
  static constexpr std::size_t DefaultSocketRecords = 1024;
  explicit IoRuntime(std::size_t SocketRecords = DefaultSocketRecords);
  ~IoRuntime();
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;

  // Open connections of the runtime: HTTP connections and stream sessions.
  std::size_t openConnections() const;

  // Sends every stream client a close frame (1001, going away) and waits up
  // to Deadline for the connections to end; those still open then are cut.
  // For the end of a run; not for a listener restart, which keeps streams.
  void closeStreams(std::chrono::milliseconds Deadline);

  struct Impl;
  Impl& impl() { return *I_; }

 private:
  std::unique_ptr<Impl> I_;
};

// One TCP listener with its HTTPS serving; never restarted, a new one is made.
// listen, serve and shutdown block and must not be called on the I/O thread.
class HttpsListener {
 public:
  // "0.0.0.0:8787" (IPv4), "[::]:8787" and ":8787" (all interfaces, IPv6 and
  // IPv4), "127.0.0.1:0" (any free port), "localhost:8787" (resolved, IPv4
  // first). Errors read "listen tcp <address>: <reason>".
  static Result<std::shared_ptr<HttpsListener>> listen(IoRuntime& Rt, const std::string& Address,
                                                       HttpService Service, ServeOptions Opt = {});
  // No session ticket resumes on this one.
  static Result<std::shared_ptr<HttpsListener>> listen(IoRuntime& Rt, const std::string& Address,
                                                       HttpHandler Handler, ServeOptions Opt = {});
  // Shuts down (without waiting) if that has not happened yet.
  ~HttpsListener();
  HttpsListener(const HttpsListener&) = delete;
  HttpsListener& operator=(const HttpsListener&) = delete;

  // "127.0.0.1:40123", "[::]:8787": the address as bound.
  std::string localAddress() const;

  // Reads the certificate chain and key (PEM) now and serves until shutdown,
  // then returns success. A file that can't be read or parsed ends serving
  // at once with an error and closes the listener. Returns at once after a
  // shutdown that came first.
  Status serve(const std::string& CertPath, const std::string& KeyPath);

  // Stops accepting, closes connections that wait for a request, and waits up
  // to Deadline for requests in progress; connections still busy then are
  // left to end on their own. Stream sessions are not touched. Idempotent.
  void shutdown(std::chrono::milliseconds Deadline);

  // Connections this listener still tracks (not stream sessions).
  std::size_t trackedConnections() const;

  struct Impl;

 private:
  explicit HttpsListener(std::shared_ptr<Impl> I) : I_(std::move(I)) {}
  std::shared_ptr<Impl> I_;
};

}  // namespace vantiro

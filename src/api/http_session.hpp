// One HTTP connection of a listener (internal to the transport): the
// handshake, request heads, buffered bodies, the work and its answer. Bodies
// and answers too large to hold stream through StreamedBody and
// StreamedAnswer, which the session owns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/admission.hpp"
#include "api/http_types.hpp"
#include "api/transport_detail.hpp"

namespace vantiro {

class HttpSession;

// The connections of one listener.
struct Tracker {
  std::mutex Mu;
  std::condition_variable Cv;
  std::map<HttpSession*, std::weak_ptr<HttpSession>> Sessions;
  std::atomic<bool> Closing{false};
  UnadmittedConnections Unadmitted;  // under Mu, like each session's place in it
};

// A body too large to hold, handed to its BodySink piece by piece. One
// buffer per transfer and one piece in flight: the pool does the sink's
// (disk) work on a piece while the I/O thread waits, and reads the next piece
// only after that, so a slow disk holds the client back through TCP rather
// than through memory.
class StreamedBody {
 public:
  explicit StreamedBody(HttpSession& S) : S_(S) {}
  // Once the head is in and the route chose a sink.
  void start(std::shared_ptr<HttpRequest> Req, Dispatch D, bool HasBody);

 private:
  void onOpened(std::shared_ptr<BodySink> Sink, std::optional<HttpAnswer> A, bool HasBody);
  void next();
  void readKnownPiece();
  void readPiece();
  void onPiece(boost::system::error_code Ec);
  void handPiece(std::size_t N, bool End);
  void finishSink(std::shared_ptr<BodySink> Sink, BodyEnd How, std::optional<HttpAnswer> Instead = std::nullopt);
  void end(HttpAnswer A, bool BodyUnread);
  char* pieceBuffer();

  HttpSession& S_;
  std::unique_ptr<char[]> Piece_;   // the one buffer of the transfer under way
  std::shared_ptr<BodySink> Sink_;  // while the I/O thread reads the body; the pool's while it works
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> Parser_;
  std::size_t Limit_ = 0;
  std::uint64_t Left_ = 0;  // of a body of known length still to read; Unbounded: chunked
  std::size_t Filled_ = 0;  // of the piece being read
};

// An answer with a Source, written piece by piece from the one buffer.
class StreamedAnswer {
 public:
  explicit StreamedAnswer(HttpSession& S) : S_(S) {}
  void start(HttpAnswer A);

 private:
  void next(std::shared_ptr<AnswerSource> Src);
  void onPiece(std::shared_ptr<AnswerSource> Src, Result<std::size_t> N, char* Buf, std::size_t Want);
  void onPieceSent(std::shared_ptr<AnswerSource> Src, std::size_t Len, boost::system::error_code Ec);
  void endSource(std::shared_ptr<AnswerSource> Src, bool Complete);
  void done();
  char* pieceBuffer();

  HttpSession& S_;
  std::unique_ptr<char[]> Piece_;
  std::uint64_t Owed_ = 0, Sent_ = 0;
};

// All members are touched only on the runtime's single I/O thread, which
// serialises them without a strand; only the place in the tracker's
// unadmitted list is shared, under the tracker's lock.
class HttpSession : public std::enable_shared_from_this<HttpSession>, private TlsSocket::PeerWatch {
 public:
  HttpSession(IoRuntime::Impl& Rt, tcp::socket Sock, std::shared_ptr<net::ssl::context> TLS, HttpHandler Handler,
              const ServeOptions& Opt, std::shared_ptr<Tracker> T, std::string Remote);
  ~HttpSession();

  // Registers the connection as unadmitted (the caller made room) and starts it.
  void start(const std::string& Host);
  // From the listener's shutdown: a connection not inside a request ends now.
  void closeIfIdle();
  // Dropped to make room for a newer connection (it has left the unadmitted
  // list already): closes on the I/O thread.
  void drop() { closeNow(); }
  // Bytes from the peer wait to be read: it waits for the agent, not the
  // other way round. On the I/O thread.
  bool hasUnreadBytes();

 private:
  friend class StreamedBody;
  friend class StreamedAnswer;
  using Clock = std::chrono::steady_clock;
  enum class Phase { Waiting, Busy, Done };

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

  // On the pool: a handler's exception becomes a 500 answer, logged once.
  template <class F>
  auto guarded(F&& Fn) -> decltype(Fn()) {
    try {
      return Fn();
    } catch (const std::exception& E) {
      logFault(E.what());
    } catch (...) {
      logFault("unknown exception");
    }
    PoolFault_ = true;  // the answer then ends the connection
    return poolFaultAnswer();
  }
  void logFault(std::string_view What) const;
  static HttpAnswer poolFaultAnswer();

  void onHandshake(boost::system::error_code Ec);
  // Leaves the unadmitted connections: a request passed the guard, or the
  // handshake resumed a paired ticket.
  void admit();
  // While unadmitted: the agent waits for the peer's bytes from now on, or
  // the peer waits for the agent.
  void peerSent() override;
  void owedAnswer();
  // One deadline at a time, on one timer that is set again only when a
  // deadline comes earlier than the one it waits for: a later one (the next
  // keep-alive wait, say) is looked at when the timer fires.
  enum class DueAct { None, Close, Transfer };
  void armHeaderDeadline();
  void arm(std::chrono::milliseconds D);
  void disarm();
  void armTransfer(std::chrono::milliseconds Total);
  void setDue(DueAct Act, Clock::time_point At);
  void onDue();

  // A head already in the buffer is parsed at once; otherwise the rest is
  // read, within the header deadline when ArmIfWaiting.
  void readHeader(bool ArmIfWaiting);
  void refuseInput(int Status, std::string_view Message);
  void onHeader(boost::system::error_code Ec);
  void upgrade(StreamRoute Route);
  void readBody(std::shared_ptr<HttpRequest> Req, Dispatch D, bool HasBody);
  void readBodySome(std::shared_ptr<HttpRequest> Req, std::shared_ptr<BlockingHandler> Work, bool Stray);
  void runWork(std::shared_ptr<HttpRequest> Req, BlockingHandler Work);
  void watch();
  void writeAnswer(HttpAnswer A);
  // Writes Wire_ from WireSent_ on, a record at a time, at once while the
  // socket takes it; the write deadline starts when it does not.
  void writeWire();
  // After an answer's last byte: the next request, or the end.
  void answered();
  void waitForNext();
  void closeGracefully();
  void closeNow();
  // The connection is kept for another request.
  bool keptAlive() const { return KeepAlive_ && !PeerGone_ && !Tracker_->Closing.load(); }

  IoRuntime::Impl& Rt_;
  std::shared_ptr<net::ssl::context> TLS_;
  TlsSocket Stream_;
  net::any_io_executor Exec_;  // the I/O thread; Stream_ may have been handed over
  net::steady_timer Deadline_;
  static_assert(Clock::is_steady && std::is_same_v<decltype(Deadline_)::clock_type, Clock>,
                "deadlines must not move with the wall clock");
  std::uint64_t Gen_ = 0;  // of the timer's current wait
  DueAct DueAct_ = DueAct::None;
  Clock::time_point Due_ = Clock::time_point::max();    // when DueAct_ is to run
  Clock::time_point Armed_ = Clock::time_point::max();  // the timer's, while it waits
  HttpHandler Handler_;
  ServeOptions Opt_;
  std::shared_ptr<Tracker> Tracker_;
  UnadmittedConnections::Id WaitId_ = 0;  // under Tracker_->Mu
  bool Admitted_ = false;                 // a request has passed the guard, or a paired ticket was resumed
  bool Ticketed_ = false;                 // a paired ticket was queued
  CountedSlot Total_;
  std::string Remote_;
  boost::beast::flat_buffer Buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> Head_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> Body_;
  std::function<void()> CancelRequest_;
  std::string Wire_;  // the answer's bytes; kept for the next one while small
  std::size_t WireSent_ = 0;
  Clock::time_point TransferEnd_{}, NextCheck_{};
  std::uint64_t Moved_ = 0, MovedAtCheck_ = 0;
  Phase Phase_ = Phase::Waiting;
  unsigned Version_ = 11;
  bool KeepAlive_ = true, IsHead_ = false, Watching_ = false, PeerGone_ = false, Writing_ = false, Faulted_ = false;
  std::atomic<bool> PoolFault_{false};  // set on the pool by guarded
  StreamedBody In_{*this};
  StreamedAnswer Out_{*this};
};

// What a request's bad input is answered with: 431 for a head (or trailer)
// past its bound, 413 for a body past its limit, 400 for any other of
// Beast's parse errors. Nothing for a connection that ended or failed.
struct InputRefusal {
  int Status;
  std::string_view Text;
};
std::optional<InputRefusal> inputRefusal(const boost::system::error_code& Ec);

}  // namespace vantiro

// One WebSocket stream session (internal to the transport).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "api/http_types.hpp"
#include "api/transport_detail.hpp"
#include "api/ws_wire.hpp"

namespace vantiro {

// Lives through its own pending I/O on the I/O thread. Reads and
// discards client messages; writes queued messages one at a time, each within
// StreamWriteTimeout. The first failed read, failed or late write, or queue
// overflow hands the session to StreamRoute::Ended once.
class WsSession : public StreamClient, public std::enable_shared_from_this<WsSession> {
 public:
  // Early: bytes that arrived after the upgrade request, before the hand-over.
  WsSession(StreamOutbox& Outbox, TlsStream&& S, StreamRoute Route, const ServeOptions& Opt, std::shared_ptr<net::ssl::context> Tls,
            CountedSlot Slot, std::string Early);
  // Answers the upgrade (or lets the WebSocket layer refuse it); on the I/O thread.
  void start(boost::beast::http::request<boost::beast::http::empty_body> Req);

  void sendText(std::shared_ptr<const std::string> Bytes) override;
  void close() override;
  // On the I/O thread: the message joins the queue, or the session ends when
  // the queue is full.
  void queueText(std::shared_ptr<const std::string> Bytes);

 private:
  void onAccepted(boost::system::error_code Ec);
  void readNext();
  void writeNext();
  void armWriteTimer(std::chrono::steady_clock::time_point At);
  void end();
  void closeNow();
  // Runs a completion step; an exception from it ends the session.
  template <class F>
  void shielded(F&& Fn);

  StreamOutbox& Outbox_;
  boost::beast::websocket::stream<WsWire<TlsStream>> Ws_;
  StreamRoute Route_;
  std::chrono::milliseconds WriteTimeout_;
  std::size_t QueueLimit_;
  std::shared_ptr<net::ssl::context> Tls_;  // outlives the stream
  CountedSlot Slot_;
  boost::beast::http::request<boost::beast::http::empty_body> Req_;
  // One timer watches the write in flight: armed when a write starts and none
  // is pending, it re-arms itself while writes go on, so a steady stream of
  // quick writes costs no timer operation per message.
  net::steady_timer WriteTimer_;
  bool TimerPending_ = false;
  std::chrono::steady_clock::time_point WriteStarted_{};
  boost::beast::flat_buffer ReadBuf_;
  std::deque<std::shared_ptr<const std::string>> Queue_;
  bool Open_ = false, Writing_ = false, Ended_ = false, Closed_ = false;
};

}  // namespace vantiro

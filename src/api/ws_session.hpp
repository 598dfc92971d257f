// One WebSocket stream session (internal to the transport).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "api/http_types.hpp"
#include "api/transport_detail.hpp"
#include "api/ws_frame.hpp"

namespace vantiro {

// Lives through its own pending I/O on the I/O thread. Reads and discards
// client messages, answering pings and closes itself; writes queued frames
// one at a time, control frames ahead of waiting data, each within
// StreamWriteTimeout; pings beyond a bounded rate close it (1008). The first failed read, failed or late write, queue
// overflow or close hands the session to StreamRoute::Ended once.
class WSSession : public StreamClient, public std::enable_shared_from_this<WSSession> {
 public:
  WSSession(IoRuntime::Impl& Rt, TlsSocket&& S, StreamRoute Route, const ServeOptions& Opt,
            std::shared_ptr<net::ssl::context> TLS, CountedSlot Slot);
  ~WSSession() override;
  // Answers the upgrade (101, or an HTTP error for a bad handshake) on the
  // I/O thread. Early holds bytes that came after the request's head.
  void start(boost::beast::http::request<boost::beast::http::empty_body> Req, std::string Early);

  void sendFrame(std::shared_ptr<const std::string> Frame) override;
  void close() override;
  // On the I/O thread: the frame joins the queue, or the session ends when
  // the queue is full.
  void queueFrame(std::shared_ptr<const std::string> Frame);
  // On the I/O thread: a close frame with Code, then the connection ends.
  void goAway(std::uint16_t Code);

 private:
  struct Item {
    std::shared_ptr<const std::string> Frame;
    bool Control = false;
    bool Pong = false;
  };
  void refuse(int Status, std::string Reason, std::vector<std::pair<std::string, std::string>> Extra = {});
  void writeRaw(std::shared_ptr<std::string> Bytes, bool ThenOpen);
  void onOpen();
  void popFront();
  bool consume(const char* Data, std::size_t Size);
  void readNext();
  void pushControl(std::string Frame, bool Pong = false);
  // False when the client has pinged beyond its allowance.
  bool pingAllowed();
  void writeNext();
  void armWriteTimer(std::chrono::steady_clock::time_point At);
  void startClosing(std::uint16_t Code);
  void afterCloseSent();
  void end();
  void closeNow();

  IoRuntime::Impl& Rt_;
  std::shared_ptr<net::ssl::context> TLS_;  // outlives the socket's session
  TlsSocket Sock_;
  StreamRoute Route_;
  std::chrono::milliseconds WriteTimeout_, CloseTimeout_;
  std::size_t QueueLimit_;
  double PingBurst_, PingRate_, PingTokens_;
  std::chrono::steady_clock::time_point PingRefilled_;
  CountedSlot Slot_;
  WsFrameReader Reader_;
  // One timer watches a write that the socket could not take at once, and
  // the wait for the peer after a close frame.
  net::steady_timer Timer_;
  std::chrono::steady_clock::time_point WriteStarted_{};
  std::vector<Item> Queue_;  // front is the frame being written
  std::shared_ptr<const std::string> CloseFrame_;
  std::string Early_;  // client bytes that came with the upgrade
  std::size_t QueuedData_ = 0;
  bool Open_ = false, Writing_ = false, Reading_ = false, Ended_ = false, Closed_ = false;
  bool Closing_ = false, CloseSent_ = false, TimerPending_ = false;
};

}  // namespace vantiro

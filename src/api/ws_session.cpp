#include "api/ws_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vantiro {

namespace websocket = boost::beast::websocket;

WsSession::WsSession(TlsStream&& S, StreamRoute Route, const ServeOptions& Opt,
                     std::shared_ptr<net::ssl::context> Tls, CountedSlot Slot)
    : Ws_(std::move(S)),
      Route_(std::move(Route)),
      WriteTimeout_(Opt.StreamWriteTimeout),
      QueueLimit_(Opt.StreamQueueLimit),
      Tls_(std::move(Tls)),
      Slot_(std::move(Slot)),
      WriteTimer_(Ws_.get_executor()) {
  websocket::stream_base::timeout T{};
  T.handshake_timeout = websocket::stream_base::none();
  T.idle_timeout = websocket::stream_base::none();
  T.keep_alive_pings = false;
  Ws_.set_option(T);
  Ws_.read_message_max(Opt.StreamReadLimit);
  Ws_.auto_fragment(false);
}

void WsSession::start(boost::beast::http::request<boost::beast::http::empty_body> Req) {
  Req_ = std::move(Req);
  Ws_.async_accept(Req_, [Self = shared_from_this()](boost::system::error_code Ec) { Self->onAccepted(Ec); });
}

void WsSession::onAccepted(boost::system::error_code Ec) {
  if (Ec) {
    // The WebSocket layer has answered the failed upgrade; nothing was registered.
    closeNow();
    return;
  }
  Open_ = true;
  if (Route_.Opened) Route_.Opened(shared_from_this());
  readNext();
}

void WsSession::readNext() {
  Ws_.async_read(ReadBuf_, [Self = shared_from_this()](boost::system::error_code Ec, std::size_t) {
    if (Ec) {
      Self->end();
      Self->closeNow();
      return;
    }
    Self->ReadBuf_.consume(Self->ReadBuf_.size());
    Self->readNext();
  });
}

void WsSession::sendText(std::shared_ptr<const std::string> Bytes) {
  net::post(Ws_.get_executor(), [Self = shared_from_this(), Bytes = std::move(Bytes)]() mutable {
    if (!Self->Open_ || Self->Closed_) return;
    if (Self->Queue_.size() >= Self->QueueLimit_) {
      Self->end();
      Self->closeNow();
      return;
    }
    Self->Queue_.push_back(std::move(Bytes));
    if (!Self->Writing_) Self->writeNext();
  });
}

void WsSession::writeNext() {
  Writing_ = true;
  std::uint64_t Gen = ++WriteGen_;
  WriteTimer_.expires_after(WriteTimeout_);
  WriteTimer_.async_wait([Self = shared_from_this(), Gen](boost::system::error_code Ec) {
    if (Ec || Gen != Self->WriteGen_ || !Self->Writing_) return;
    Self->end();
    Self->closeNow();
  });
  Ws_.text(true);
  Ws_.async_write(net::buffer(*Queue_.front()), [Self = shared_from_this()](boost::system::error_code Ec, std::size_t) {
    Self->Writing_ = false;
    Self->WriteTimer_.cancel();
    if (Self->Closed_) return;
    if (Ec) {
      Self->end();
      Self->closeNow();
      return;
    }
    Self->Queue_.pop_front();
    if (!Self->Queue_.empty()) Self->writeNext();
  });
}

void WsSession::close() {
  net::post(Ws_.get_executor(), [Self = shared_from_this()] { Self->closeNow(); });
}

void WsSession::end() {
  if (Ended_ || !Open_) return;
  Ended_ = true;
  if (Route_.Ended) Route_.Ended(shared_from_this());
}

void WsSession::closeNow() {
  if (Closed_) return;
  Closed_ = true;
  Queue_.clear();
  WriteTimer_.cancel();
  // No close handshake: a stalled peer would never complete one.
  boost::system::error_code Ignored;
  auto& Sock = boost::beast::get_lowest_layer(Ws_);
  Sock.shutdown(tcp::socket::shutdown_both, Ignored);
  Sock.close(Ignored);
}

}  // namespace vantiro

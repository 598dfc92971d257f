#include "api/ws_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/log.hpp"

namespace vantiro {

namespace websocket = boost::beast::websocket;

void StreamOutbox::post(std::shared_ptr<WsSession> To, std::shared_ptr<const std::string> Text) {
  bool Wake = false;
  {
    std::lock_guard<std::mutex> L(Mu_);
    Items_.push_back({std::move(To), std::move(Text)});
    Wake = !std::exchange(Posted_, true);
  }
  if (Wake) net::post(Ioc_, [this] { drain(); });
}

void StreamOutbox::drain() {
  std::vector<Item> Batch;
  {
    std::lock_guard<std::mutex> L(Mu_);
    Batch.swap(Items_);
    Posted_ = false;
  }
  for (Item& I : Batch) I.To->queueText(std::move(I.Text));
}

WsSession::WsSession(StreamOutbox& Outbox, TlsStream&& S, StreamRoute Route, const ServeOptions& Opt,
                     std::shared_ptr<net::ssl::context> Tls, CountedSlot Slot, std::string Early)
    : Outbox_(Outbox),
      Ws_(std::move(S), std::move(Early)),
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

template <class F>
void WsSession::shielded(F&& Fn) {
  try {
    Fn();
  } catch (const std::exception& E) {
    logLine("websocket: " + std::string(E.what()));
    end();
    closeNow();
  }
}

void WsSession::start(boost::beast::http::request<boost::beast::http::empty_body> Req) {
  Req_ = std::move(Req);
  Ws_.async_accept(Req_, [Self = shared_from_this()](boost::system::error_code Ec) {
    Self->shielded([&] { Self->onAccepted(Ec); });
  });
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
    Self->shielded([&] {
      if (Ec) {
        Self->end();
        Self->closeNow();
        return;
      }
      Self->ReadBuf_.consume(Self->ReadBuf_.size());
      Self->readNext();
    });
  });
}

void WsSession::sendText(std::shared_ptr<const std::string> Bytes) {
  Outbox_.post(shared_from_this(), std::move(Bytes));
}

void WsSession::queueText(std::shared_ptr<const std::string> Bytes) {
  if (!Open_ || Closed_) return;
  if (Queue_.size() >= QueueLimit_) {
    end();
    closeNow();
    return;
  }
  Queue_.push_back(std::move(Bytes));
  if (!Writing_) writeNext();
}

void WsSession::writeNext() {
  Writing_ = true;
  WriteStarted_ = std::chrono::steady_clock::now();
  if (!TimerPending_) armWriteTimer(WriteStarted_ + WriteTimeout_);
  Ws_.text(true);
  Ws_.async_write(net::buffer(*Queue_.front()), [Self = shared_from_this()](boost::system::error_code Ec, std::size_t) {
    Self->shielded([&] {
      Self->Writing_ = false;
      if (Self->Closed_) return;
      if (Ec) {
        Self->end();
        Self->closeNow();
        return;
      }
      Self->Queue_.pop_front();
      if (!Self->Queue_.empty()) Self->writeNext();
    });
  });
}

void WsSession::armWriteTimer(std::chrono::steady_clock::time_point At) {
  TimerPending_ = true;
  WriteTimer_.expires_at(At);
  WriteTimer_.async_wait([Self = shared_from_this()](boost::system::error_code Ec) {
    Self->TimerPending_ = false;
    if (Ec || Self->Closed_ || !Self->Writing_) return;
    auto Due = Self->WriteStarted_ + Self->WriteTimeout_;
    if (std::chrono::steady_clock::now() >= Due) {
      Self->end();
      Self->closeNow();
      return;
    }
    Self->armWriteTimer(Due);  // a later write is in flight now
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

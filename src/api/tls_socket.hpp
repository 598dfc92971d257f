// A TLS connection driven straight on its socket (internal to the transport).
//
// OpenSSL reads and writes the socket itself, so a connection keeps no
// buffers of its own, and with released buffers an idle one costs only its
// TLS session state. Meets Beast's stream requirements (async_read_some,
// async_write_some, get_executor, next_layer) and adds the server handshake
// and close_notify. Every call runs on the socket's executor (the single
// I/O thread); at most one read and one write are in flight.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/system/error_code.hpp>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vantiro {

class TlsSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using next_layer_type = socket_type;
  using lowest_layer_type = socket_type;
  using error_code = boost::system::error_code;

  // Takes the accepted socket (made non-blocking); Ctx must outlive this.
  // Failure to make the session shows as an error of the handshake.
  TlsSocket(socket_type Sock, SSL_CTX* Ctx);
  ~TlsSocket();
  // Only while no operation is in flight.
  TlsSocket(TlsSocket&& O) noexcept;
  TlsSocket& operator=(TlsSocket&&) = delete;
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // Told whenever OpenSSL has read bytes from the peer (in the handshake or
  // a read), so admission knows who keeps the agent waiting. Not moved along.
  class PeerWatch {
   public:
    virtual void peerSent() = 0;

   protected:
    ~PeerWatch() = default;
  };
  void watchPeer(PeerWatch* W) { Watch_ = W; }

  executor_type get_executor() { return Sock_.get_executor(); }
  socket_type& next_layer() { return Sock_; }
  socket_type& lowest_layer() { return Sock_; }
  SSL* native_handle() { return Ssl_.get(); }

  template <class Handler>
  void async_handshake(boost::asio::ssl::stream_base::handshake_type, Handler&& H) {
    run(Op::Handshake, std::forward<Handler>(H));
  }

  // Sends close_notify; does not wait for the peer's.
  template <class Handler>
  void async_shutdown(Handler&& H) {
    run(Op::Shutdown, std::forward<Handler>(H));
  }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& Bufs, Handler&& H) {
    for (auto It = boost::asio::buffer_sequence_begin(Bufs); It != boost::asio::buffer_sequence_end(Bufs); ++It) {
      boost::asio::mutable_buffer B(*It);
      if (B.size() == 0) continue;
      RData_ = static_cast<char*>(B.data());
      RSize_ = B.size();
      run(Op::Read, std::forward<Handler>(H));
      return;
    }
    boost::asio::post(Sock_.get_executor(),
                      [H = std::forward<Handler>(H)]() mutable { H(error_code(), std::size_t(0)); });
  }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& Bufs, Handler&& H) {
    setWrite(Bufs);
    run(Op::Write, std::forward<Handler>(H));
  }

  // Encrypts and sends Data now, without a handler, when the socket takes
  // it at once: Sent. Otherwise Busy: the bytes must stay valid and
  // finishWrite completes them. Failed sets Ec.
  enum class Outcome { Sent, Busy, Failed };
  Outcome tryWrite(const char* Data, std::size_t Size, error_code& Ec);
  // Completes what tryWrite left Busy; the handler gets (error_code).
  template <class Handler>
  void finishWrite(Handler&& H) {
    run(Op::Write, [H = std::forward<Handler>(H)](error_code Ec, std::size_t) mutable { H(Ec); });
  }

  // OpenSSL holds bytes read from the socket that no read has taken yet.
  bool hasPending() const;

  // Sends close_notify now if the socket takes it; never waits.
  void closeNotifyNow();

  // Reads into Buf now, without a handler or a wait.
  enum class Ready { Data, Failed, WaitRead, WaitWrite };
  Ready readNow(char* Buf, std::size_t Size, std::size_t& Got, error_code& Ec);

  // For a long body: OpenSSL reads several records per system call into a
  // read buffer kept for the whole body; off again, that buffer goes back
  // to the allocator as soon as it is empty. Either way OpenSSL reads
  // ahead: a record's header and body come in one system call.
  void setBulkRead(bool On);

 private:
  enum class Op { Handshake, Shutdown, Read, Write };
  enum class Step { Done, WantRead, WantWrite };

  template <class Seq>
  void setWrite(const Seq& Bufs) {
    // One buffer is written from where it lies; several small ones are
    // joined so that one answer goes out as one record.
    auto Begin = boost::asio::buffer_sequence_begin(Bufs), End = boost::asio::buffer_sequence_end(Bufs);
    std::size_t Count = 0;
    boost::asio::const_buffer First;
    for (auto It = Begin; It != End; ++It) {
      boost::asio::const_buffer B(*It);
      if (B.size() == 0) continue;
      if (Count++ == 0) First = B;
    }
    if (Count <= 1 || First.size() >= RecordLimit) {
      WData_ = static_cast<const char*>(First.data());
      WSize_ = std::min(First.size(), RecordLimit);
      return;
    }
    char* Scratch = scratch();
    std::size_t Total = 0;
    for (auto It = Begin; It != End && Total < RecordLimit; ++It) {
      boost::asio::const_buffer B(*It);
      std::size_t Take = std::min(B.size(), RecordLimit - Total);
      std::copy_n(static_cast<const char*>(B.data()), Take, Scratch + Total);
      Total += Take;
    }
    WData_ = Scratch;
    WSize_ = Total;
  }

  // Bytes OpenSSL has read from the socket so far.
  std::uint64_t bytesIn() const;
  // One attempt; on Done, Bytes and Ec hold the outcome.
  Step attempt(Op O, std::size_t& Bytes, error_code& Ec);
  // The shared scratch holds a write that must wait: keep a copy instead.
  void keepPendingWrite();
  static char* scratch();

  // Waited: called from the completion of a socket wait, where the handler
  // may run at once; from the initiating call it is posted instead.
  template <class Handler>
  void run(Op O, Handler&& H, bool Waited = false) {
    std::size_t Bytes = 0;
    error_code Ec;
    std::uint64_t Heard = Watch_ ? bytesIn() : 0;
    Step S = attempt(O, Bytes, Ec);
    if (Watch_ && bytesIn() != Heard) Watch_->peerSent();
    if (S == Step::Done) {
      complete(std::forward<Handler>(H), Ec, Bytes, Waited);
      return;
    }
    if (O == Op::Write) keepPendingWrite();
    auto Wait = S == Step::WantRead ? socket_type::wait_read : socket_type::wait_write;
    Sock_.async_wait(Wait, [this, O, H = std::forward<Handler>(H)](error_code WaitEc) mutable {
      if (WaitEc) {
        if (O == Op::Write) clearWrite();
        complete(std::move(H), WaitEc, 0, true);
        return;
      }
      run(O, std::move(H), true);
    });
  }

  // Handshake and shutdown handlers take (error_code), reads and writes
  // (error_code, bytes).
  template <class Handler>
  void complete(Handler&& H, error_code Ec, std::size_t Bytes, bool Now) {
    using Fn = std::decay_t<Handler>;
    if constexpr (std::is_invocable_v<Fn&, error_code, std::size_t>) {
      if (Now)
        H(Ec, Bytes);
      else
        boost::asio::post(Sock_.get_executor(), [H = std::forward<Handler>(H), Ec, Bytes]() mutable { H(Ec, Bytes); });
    } else {
      if (Now)
        H(Ec);
      else
        boost::asio::post(Sock_.get_executor(), [H = std::forward<Handler>(H), Ec]() mutable { H(Ec); });
    }
  }

  void clearWrite();

  static constexpr std::size_t RecordLimit = 16 * 1024;
  static constexpr std::size_t BulkReadBytes = 64 * 1024;  // four full records

  struct SslFree {
    void operator()(SSL* S) const noexcept;
  };

  socket_type Sock_;
  std::unique_ptr<SSL, SslFree> Ssl_;  // empty when the session could not be made
  char* RData_ = nullptr;
  std::size_t RSize_ = 0;
  const char* WData_ = nullptr;
  std::size_t WSize_ = 0;
  std::string Kept_;  // a write's bytes copied out of the scratch while it waits
  PeerWatch* Watch_ = nullptr;
};

}  // namespace vantiro

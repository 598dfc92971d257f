#include "api/tls_socket.hpp"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace vantiro {

namespace net = boost::asio;

void TlsSocket::SslFree::operator()(SSL* S) const noexcept { SSL_free(S); }

TlsSocket::TlsSocket(socket_type Sock, SSL_CTX* Ctx) : Sock_(std::move(Sock)) {
  error_code Ignored;
  Sock_.non_blocking(true, Ignored);
  std::unique_ptr<SSL, SslFree> Ssl(SSL_new(Ctx));
  if (!Ssl) return;
  // Buffers go back to the allocator whenever they are empty; a retried
  // write may come from a kept copy rather than the first address.
  SSL_set_mode(Ssl.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One read for a record's header and body (and whatever follows it)
  // instead of one for each; what is read stays in OpenSSL, which every
  // read asks first.
  SSL_set_read_ahead(Ssl.get(), 1);
  if (SSL_set_fd(Ssl.get(), static_cast<int>(Sock_.native_handle())) != 1) return;
  SSL_set_accept_state(Ssl.get());
  Ssl_ = std::move(Ssl);
}

TlsSocket::~TlsSocket() = default;

TlsSocket::TlsSocket(TlsSocket&& O) noexcept
    : Sock_(std::move(O.Sock_)), Ssl_(std::move(O.Ssl_)), Kept_(std::move(O.Kept_)) {}

char* TlsSocket::scratch() {
  // Only the I/O thread writes, and a write leaves the scratch before it waits.
  // Made on first use: an array here would sit, zeroed, in every thread's
  // thread-local block, the pool's and the collector's too.
  thread_local std::unique_ptr<char[]> Buf;
  if (!Buf) Buf = std::make_unique_for_overwrite<char[]>(RecordLimit);
  return Buf.get();
}

void TlsSocket::keepPendingWrite() {
  if (WData_ != scratch()) return;
  Kept_.assign(WData_, WSize_);
  WData_ = Kept_.data();
}

void TlsSocket::clearWrite() {
  WData_ = nullptr;
  WSize_ = 0;
  std::string().swap(Kept_);
}

std::uint64_t TlsSocket::bytesIn() const {
  BIO* In = Ssl_ ? SSL_get_rbio(Ssl_.get()) : nullptr;
  return In ? BIO_number_read(In) : 0;
}

bool TlsSocket::hasPending() const { return Ssl_ && SSL_has_pending(Ssl_.get()) == 1; }

void TlsSocket::closeNotifyNow() {
  std::size_t Bytes = 0;
  error_code Ec;
  (void)attempt(Op::Shutdown, Bytes, Ec);
}

TlsSocket::Ready TlsSocket::readNow(char* Buf, std::size_t Size, std::size_t& Got, error_code& Ec) {
  RData_ = Buf;
  RSize_ = Size;
  Got = 0;
  Step S = attempt(Op::Read, Got, Ec);
  if (S == Step::WantRead) return Ready::WaitRead;
  if (S == Step::WantWrite) return Ready::WaitWrite;
  return Ec ? Ready::Failed : Ready::Data;
}

void TlsSocket::setBulkRead(bool On) {
  if (!Ssl_) return;
  SSL_set_default_read_buffer_len(Ssl_.get(), On ? BulkReadBytes : 0);
  if (On) {
    SSL_clear_mode(Ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
    // The buffer is sized when made: drop the record-sized one if it is empty.
    (void)SSL_free_buffers(Ssl_.get());
  } else {
    SSL_set_mode(Ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
    (void)SSL_free_buffers(Ssl_.get());  // refused while bytes are still buffered
  }
}

TlsSocket::Step TlsSocket::attempt(Op O, std::size_t& Bytes, error_code& Ec) {
  if (!Ssl_) {
    Ec = net::error::no_memory;
    return Step::Done;
  }
  ERR_clear_error();
  int R = 0;
  std::size_t N = 0;
  switch (O) {
    case Op::Handshake:
      R = SSL_do_handshake(Ssl_.get());
      if (R == 1) return Step::Done;
      break;
    case Op::Shutdown:
      R = SSL_shutdown(Ssl_.get());
      if (R >= 0) return Step::Done;  // close_notify is out; the peer's is not awaited
      break;
    case Op::Read:
      R = SSL_read_ex(Ssl_.get(), RData_, RSize_, &N);
      if (R == 1) {
        Bytes = N;
        return Step::Done;
      }
      break;
    case Op::Write:
      if (WSize_ == 0) return Step::Done;
      R = SSL_write_ex(Ssl_.get(), WData_, WSize_, &N);
      if (R == 1) {
        Bytes = N;
        clearWrite();
        return Step::Done;
      }
      break;
  }
  switch (SSL_get_error(Ssl_.get(), R)) {
    case SSL_ERROR_WANT_READ:
      return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      Ec = net::error::eof;
      break;
    case SSL_ERROR_SYSCALL:
      // No TLS error: the peer went away without close_notify, or the socket failed.
      Ec = ERR_peek_error() == 0 ? error_code(net::ssl::error::stream_truncated) : error_code(net::error::connection_reset);
      break;
    default:
      Ec = error_code(static_cast<int>(ERR_get_error()), net::error::get_ssl_category());
      if (!Ec) Ec = net::error::connection_aborted;
      break;
  }
  if (O == Op::Write) clearWrite();
  // A failed session must not send close_notify later.
  SSL_set_quiet_shutdown(Ssl_.get(), 1);
  return Step::Done;
}

TlsSocket::Outcome TlsSocket::tryWrite(const char* Data, std::size_t Size, error_code& Ec) {
  WData_ = Data;
  WSize_ = Size;
  std::size_t Bytes = 0;
  Step S = attempt(Op::Write, Bytes, Ec);
  if (S != Step::Done) return Outcome::Busy;
  return Ec ? Outcome::Failed : Outcome::Sent;
}

}  // namespace vantiro

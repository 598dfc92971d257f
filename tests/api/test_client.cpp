#include "api/test_client.hpp"

#include <openssl/ssl.h>

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "api/url.hpp"
#include "base/host_port.hpp"
#include "base/strings.hpp"

namespace vantiro::testclient {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Runs one started operation for at most Timeout; on time-out the socket is
// closed and the operation drained. Returns the operation's error.
template <class Start>
error_code runFor(net::io_context& Ioc, tcp::socket& Sock, milliseconds Timeout, Start&& StartOp) {
  // Stays empty until the handler runs, which tells "not finished" apart from "finished without
  // error". The handler's trailing pack swallows extra results such as byte counts, so connects,
  // handshakes, reads and writes all fit.
  std::optional<error_code> Got;
  StartOp([&Got](error_code Ec, auto&&...) { Got = Ec; });
  // An io_context that ran out of work stays stopped; without restart the next run_for would
  // return at once and look like a time-out.
  Ioc.restart();
  Ioc.run_for(Timeout);
  if (!Got) {
    error_code Ignored;
    // Closing the socket makes the pending operation complete with an error. The second run then
    // waits for that completion, because the handler writes to Got and the operation may still use
    // buffers on the caller's stack. The result is timed_out whatever error the drained operation
    // reports.
    Sock.close(Ignored);
    Ioc.restart();
    Ioc.run();
    return net::error::timed_out;
  }
  return *Got;
}

Result<tcp::endpoint> endpointOf(const std::string& HostPort) {
  auto HP = splitHostPort(HostPort);
  if (!HP) return fail("bad address " + HostPort);
  error_code Ec;
  auto A = net::ip::make_address(HP->first, Ec);
  auto Port = parseInt(HP->second);
  if (Ec || !Port) return fail("bad address " + HostPort);
  return tcp::endpoint(A, static_cast<unsigned short>(*Port));
}

Status connectTcp(net::io_context& Ioc, tcp::socket& Sock, const std::string& HostPort, milliseconds Timeout,
                  std::optional<int> ReceiveBuffer = std::nullopt, const std::string& LocalHost = "") {
  auto E = endpointOf(HostPort);
  if (!E) return fail(E.error());
  error_code Ec;
  // Opened explicitly with the target's address family, since bind and the buffer option below
  // need an open socket before the connect starts.
  Sock.open(E->protocol(), Ec);
  if (Ec) return fail("open: " + Ec.message());
  if (!LocalHost.empty()) {
    auto From = net::ip::make_address(LocalHost, Ec);
    // Port 0 lets the system pick a free local port. A malformed local address skips the bind and
    // fails through the same message.
    if (!Ec) Sock.bind(tcp::endpoint(From, 0), Ec);
    if (Ec) return fail("bind " + LocalHost + ": " + Ec.message());
  }
  // Set ahead of the connect because TCP settles its window scaling during the connection
  // handshake.
  if (ReceiveBuffer) Sock.set_option(net::socket_base::receive_buffer_size(*ReceiveBuffer), Ec);
  Ec = runFor(Ioc, Sock, Timeout, [&](auto H) { Sock.async_connect(*E, std::move(H)); });
  if (Ec) return fail("connect: " + Ec.message());
  return ok();
}

// MaxVersion 0 means no cap. A cap below TLS 1.2 also needs the floor lowered (0 is the lowest
// version the library supports) and security level 0, since OpenSSL's stricter levels can rule out
// the old protocols. TLS1_1_VERSION takes that branch, TLS1_2_VERSION only gets the cap.
std::shared_ptr<net::ssl::context> clientContext(int MaxVersion) {
  auto C = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
  C->set_verify_mode(net::ssl::verify_none);
  if (MaxVersion) SSL_CTX_set_max_proto_version(C->native_handle(), MaxVersion);
  if (MaxVersion && MaxVersion < TLS1_2_VERSION) {
    SSL_CTX_set_min_proto_version(C->native_handle(), 0);
    SSL_CTX_set_security_level(C->native_handle(), 0);
  }
  return C;
}

// Header fields that occur more than once stay separate entries, so a test can see duplicates.
Answer toAnswer(const http::response<http::string_body>& R) {
  Answer A;
  A.Status = static_cast<int>(R.result_int());
  for (const auto& F : R) A.Headers.emplace_back(std::string(F.name_string()), std::string(F.value()));
  A.Body = R.body();
  return A;
}

}  // namespace

// Returns an empty string both for a missing header and for one with an empty value; a caller that
// must tell them apart has to search Headers itself.
std::string Answer::header(const std::string& Name) const {
  for (const auto& [K, V] : Headers)
    if (toLowerAscii(K) == toLowerAscii(Name)) return V;
  return {};
}

// ---------------------------------------------------------------------------

struct TLSClient::Impl {
  net::io_context Ioc;
  std::shared_ptr<net::ssl::context> Ctx;
  std::optional<beast::ssl_stream<tcp::socket>> S;
  beast::flat_buffer Buf;
  std::shared_ptr<SSL_SESSION> Offered;
  tcp::socket& sock() { return beast::get_lowest_layer(*S); }
  Status open(const std::string& HostPort, int MaxVersion, const std::string& LocalHost, milliseconds Timeout);
};

TLSClient::TLSClient() : I_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TLSClient::~TLSClient() = default;

Status TLSClient::connect(const std::string& HostPort, milliseconds Timeout) {
  return connectWithMaxVersion(HostPort, 0, Timeout);
}

Status TLSClient::connectWithMaxVersion(const std::string& HostPort, int MaxVersion, milliseconds Timeout) {
  return I_->open(HostPort, MaxVersion, "", Timeout);
}

Status TLSClient::connectFrom(const std::string& HostPort, const std::string& LocalHost, milliseconds Timeout) {
  return I_->open(HostPort, 0, LocalHost, Timeout);
}

Status TLSClient::Impl::open(const std::string& HostPort, int MaxVersion, const std::string& LocalHost,
                             milliseconds Timeout) {
  auto* I_ = this;
  I_->Ctx = clientContext(MaxVersion);
  I_->S.emplace(I_->Ioc, *I_->Ctx);
  I_->Buf.clear();
  if (I_->Offered && SSL_set_session(I_->S->native_handle(), I_->Offered.get()) != 1) return fail("offer session");
  VT_TRY_STATUS(connectTcp(I_->Ioc, I_->sock(), HostPort, Timeout, std::nullopt, LocalHost));
  auto Ec = runFor(I_->Ioc, I_->sock(), Timeout,
                   [&](auto H) { I_->S->async_handshake(net::ssl::stream_base::client, std::move(H)); });
  if (Ec) return fail("handshake: " + Ec.message());
  return ok();
}

// Sends the bytes inside TLS but with no HTTP framing added, so they may be a partial or malformed
// request. async_write finishes only when everything is written or an error occurs.
Status TLSClient::writeRaw(const std::string& Bytes, milliseconds Timeout) {
  auto Ec = runFor(I_->Ioc, I_->sock(), Timeout, [&](auto H) { net::async_write(*I_->S, net::buffer(Bytes), std::move(H)); });
  if (Ec) return fail("write: " + Ec.message());
  return ok();
}

Result<Answer> TLSClient::readAnswer(milliseconds Timeout) {
  http::response_parser<http::string_body> P;
  // 64 MiB, above Beast's default for responses; a larger body makes the read fail.
  P.body_limit(64 * 1024 * 1024);
  auto Ec = runFor(I_->Ioc, I_->sock(), Timeout, [&](auto H) { http::async_read(*I_->S, I_->Buf, P, std::move(H)); });
  if (Ec) return fail("read: " + Ec.message());
  return toAnswer(P.get());
}

// Takes buffered bytes first and reads only the rest: with N = 10 and 4 bytes in Buf, 6 come from
// the stream. If that read fails, the bytes already taken from Buf are gone.
Result<std::string> TLSClient::readBytes(std::size_t N, milliseconds Timeout) {
  std::size_t Have = std::min(N, I_->Buf.size());
  std::string Out = beast::buffers_to_string(beast::buffers_prefix(Have, I_->Buf.data()));
  I_->Buf.consume(Have);
  if (Have < N) {
    // Sized before the read starts, because the buffer passed to async_read points into Out and a
    // later resize could move it.
    Out.resize(N);
    auto Ec = runFor(I_->Ioc, I_->sock(), Timeout, [&](auto H) {
      net::async_read(*I_->S, net::buffer(Out.data() + Have, N - Have), std::move(H));
    });
    if (Ec) return fail("read: " + Ec.message());
  }
  return Out;
}

Result<Answer> TLSClient::request(const Request& R, milliseconds Timeout) {
  http::request<http::string_body> Q;
  Q.method_string(R.Method);
  Q.target(R.Target);
  Q.version(11);
  Q.set(http::field::host, "127.0.0.1");
  // insert adds a field without replacing one of the same name, so a test can send repeated
  // headers, even a second Host beside the default.
  for (const auto& [K, V] : R.Headers) Q.insert(K, V);
  Q.body() = R.Body;
  // Sets Content-Length from the body, which gives an empty POST a length of 0. Other requests
  // without a body go out with just the headers given.
  if (!R.Body.empty() || R.Method == "POST") Q.prepare_payload();
  auto Ec = runFor(I_->Ioc, I_->sock(), Timeout, [&](auto H) { http::async_write(*I_->S, Q, std::move(H)); });
  if (Ec) return fail("write: " + Ec.message());
  return readAnswer(Timeout);
}

bool TLSClient::waitClosed(milliseconds Timeout) {
  // One deadline for the whole loop: data that keeps arriving does not extend the wait.
  auto Until = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    auto Left = std::chrono::duration_cast<milliseconds>(Until - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return false;
    char Tmp[4096];
    auto Ec = runFor(I_->Ioc, I_->sock(), Left, [&](auto H) { I_->S->async_read_some(net::buffer(Tmp), std::move(H)); });
    // Must be tested before the general error check, or a mere time-out would count as the server
    // closing. runFor has closed the socket by then.
    if (Ec == net::error::timed_out) return false;
    if (Ec) return true;
  }
}

// Reads straight from the stream and does not look in Buf; bytes left by readAnswer are fetched
// with readBytes. The result can exceed AtLeast, for example up to 4096 bytes for AtLeast = 1, and
// whatever arrived before a time-out is returned as a success.
Result<std::string> TLSClient::readRaw(std::size_t AtLeast, milliseconds Timeout) {
  auto Until = std::chrono::steady_clock::now() + Timeout;
  std::string Got;
  while (Got.size() < AtLeast) {
    auto Left = std::chrono::duration_cast<milliseconds>(Until - std::chrono::steady_clock::now());
    if (Left.count() <= 0) break;
    char Tmp[4096];
    std::size_t N = 0;
    auto Ec = runFor(I_->Ioc, I_->sock(), Left, [&](auto H) {
      // runFor keeps only the error, so this wrapper saves the byte count before passing the error
      // on.
      I_->S->async_read_some(net::buffer(Tmp), [&N, H = std::move(H)](error_code E, std::size_t Bytes) mutable {
        N = Bytes;
        H(E);
      });
    });
    // Appended before the error check so that bytes delivered along with an error are not lost.
    Got.append(Tmp, N);
    if (Ec) break;
  }
  if (Got.empty()) return fail("read: nothing came");
  return Got;
}

// Returns 0 when the socket has no local endpoint to report, for instance after a time-out closed
// it.
unsigned short TLSClient::localPort() const {
  error_code Ec;
  auto E = beast::get_lowest_layer(*I_->S).local_endpoint(Ec);
  return Ec ? 0 : E.port();
}

std::shared_ptr<SSL_SESSION> TLSClient::session() const {
  if (!I_->S) return nullptr;
  SSL_SESSION* Sess = SSL_get0_session(I_->S->native_handle());
  if (!Sess || SSL_SESSION_is_resumable(Sess) != 1) return nullptr;
  // A copy: OpenSSL marks the connection's own unusable when it ends
  // without close_notify, as these clients do.
  SSL_SESSION* Copy = SSL_SESSION_dup(Sess);
  if (!Copy) return nullptr;
  return std::shared_ptr<SSL_SESSION>(Copy, SSL_SESSION_free);
}

void TLSClient::offerSession(std::shared_ptr<SSL_SESSION> Session) { I_->Offered = std::move(Session); }

bool TLSClient::resumed() const { return I_->S && SSL_session_reused(I_->S->native_handle()) == 1; }

std::string TLSClient::cipherName() const {
  const char* N = SSL_get_cipher_name(I_->S->native_handle());
  return N ? N : "";
}

// TCP connect, TLS handshake, write and read each have the full Timeout, so the default of 5 s
// allows up to about 20 s. The connection ends when C goes out of scope.
Result<Answer> fetch(const std::string& HostPort, const Request& R, milliseconds Timeout) {
  TLSClient C;
  VT_TRY_STATUS(C.connect(HostPort, Timeout));
  return C.request(R, Timeout);
}

// ---------------------------------------------------------------------------

struct RawTcpClient::Impl {
  net::io_context Ioc;
  // Declared after Ioc because its initializer uses it.
  tcp::socket Sock{Ioc};
};

RawTcpClient::RawTcpClient() : I_(std::make_unique<Impl>()) {}
RawTcpClient::~RawTcpClient() = default;

// The socket is not rebuilt here, and opening one that is already open is an error, so use a new
// client for each connection.
Status RawTcpClient::connect(const std::string& HostPort, milliseconds Timeout) {
  return connectTcp(I_->Ioc, I_->Sock, HostPort, Timeout);
}

Status RawTcpClient::connectFrom(const std::string& HostPort, const std::string& LocalHost, milliseconds Timeout) {
  return connectTcp(I_->Ioc, I_->Sock, HostPort, Timeout, std::nullopt, LocalHost);
}

Status RawTcpClient::writeRaw(const std::string& Bytes, milliseconds Timeout) {
  auto Ec = runFor(I_->Ioc, I_->Sock, Timeout, [&](auto H) { net::async_write(I_->Sock, net::buffer(Bytes), std::move(H)); });
  if (Ec) return fail("write: " + Ec.message());
  return ok();
}

// Works like the TLS version on the bare socket: an orderly end and a reset both count as closed.
bool RawTcpClient::waitClosed(milliseconds Timeout) {
  auto Until = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    auto Left = std::chrono::duration_cast<milliseconds>(Until - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return false;
    char Tmp[4096];
    auto Ec = runFor(I_->Ioc, I_->Sock, Left, [&](auto H) { I_->Sock.async_read_some(net::buffer(Tmp), std::move(H)); });
    if (Ec == net::error::timed_out) return false;
    if (Ec) return true;
  }
}

// ---------------------------------------------------------------------------

struct WSClient::Impl {
  net::io_context Ioc;
  std::shared_ptr<net::ssl::context> Ctx = clientContext(0);
  std::optional<websocket::stream<beast::ssl_stream<tcp::socket>>> Ws;
  beast::flat_buffer Buf;
  int Refused = 0;
  tcp::socket& sock() { return beast::get_lowest_layer(*Ws); }
};

WSClient::WSClient() : I_(std::make_unique<Impl>()) {}
WSClient::~WSClient() = default;

Status WSClient::connect(const std::string& HostPort, const std::string& Target,
                         std::vector<std::pair<std::string, std::string>> Headers, std::optional<int> ReceiveBuffer,
                         milliseconds Timeout) {
  // A fresh stream for each connect, since a WebSocket stream keeps state from its earlier
  // handshake.
  I_->Ws.emplace(I_->Ioc, *I_->Ctx);
  VT_TRY_STATUS(connectTcp(I_->Ioc, I_->sock(), HostPort, Timeout, ReceiveBuffer));
  auto Ec = runFor(I_->Ioc, I_->sock(), Timeout,
                   [&](auto H) { I_->Ws->next_layer().async_handshake(net::ssl::stream_base::client, std::move(H)); });
  if (Ec) return fail("tls handshake: " + Ec.message());
  // Has to be set before the upgrade, because Beast calls the decorator while building that
  // request. Headers is captured by copy as the stream keeps the decorator after this function
  // returns.
  I_->Ws->set_option(websocket::stream_base::decorator([Headers](websocket::request_type& Q) {
    for (const auto& [K, V] : Headers) Q.insert(K, V);
  }));
  // Receives the server's response even when the upgrade is declined, which is how the refusing
  // status reaches refusedStatus().
  websocket::response_type Res;
  Ec = runFor(I_->Ioc, I_->sock(), Timeout,
              [&](auto H) { I_->Ws->async_handshake(Res, "127.0.0.1", Target, std::move(H)); });
  if (Ec) {
    I_->Refused = static_cast<int>(Res.result_int());
    return fail("upgrade: " + Ec.message());
  }
  return ok();
}

int WSClient::refusedStatus() const { return I_->Refused; }

Result<std::string> WSClient::readText(milliseconds Timeout) {
  // async_read appends to the buffer, so without this the previous message would be returned in
  // front of the new one. One read yields one whole message, however many frames it came in.
  I_->Buf.clear();
  auto Ec = runFor(I_->Ioc, I_->sock(), Timeout, [&](auto H) { I_->Ws->async_read(I_->Buf, std::move(H)); });
  if (Ec) return fail("read: " + Ec.message());
  return beast::buffers_to_string(I_->Buf.data());
}

Status WSClient::sendText(const std::string& Text, milliseconds Timeout) {
  I_->Ws->text(true);
  auto Ec = runFor(I_->Ioc, I_->sock(), Timeout, [&](auto H) { I_->Ws->async_write(net::buffer(Text), std::move(H)); });
  if (Ec) return fail("write: " + Ec.message());
  return ok();
}

// async_close sends the close frame and then waits for the peer's, so a server that never answers
// it makes this time out.
Status WSClient::sendClose(milliseconds Timeout) {
  auto Ec = runFor(I_->Ioc, I_->sock(), Timeout,
                   [&](auto H) { I_->Ws->async_close(websocket::close_code::normal, std::move(H)); });
  if (Ec) return fail("close: " + Ec.message());
  return ok();
}

bool WSClient::waitClosed(milliseconds Timeout) {
  auto Until = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    auto Left = std::chrono::duration_cast<milliseconds>(Until - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return false;
    // Emptied on each round so that discarded messages do not pile up. A close frame from the
    // server ends the read with an error and so counts as closed.
    I_->Buf.clear();
    auto Ec = runFor(I_->Ioc, I_->sock(), Left, [&](auto H) { I_->Ws->async_read(I_->Buf, std::move(H)); });
    if (Ec == net::error::timed_out) return false;
    if (Ec) return true;
  }
}

}  // namespace vantiro::testclient

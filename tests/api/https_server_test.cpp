// The HTTPS transport: bad input, deadlines, certificate failures, shutdown, TLS policy.
#include "api/https_server.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "api/api_fixture.hpp"
#include "api/flood.hpp"
#include "api/http_types.hpp"
#include "api/test_client.hpp"
#include "api/transport_detail.hpp"
#include "base/host_port.hpp"
#include "base/strings.hpp"

namespace vantiro::apitest {
namespace {

using testclient::fetch;
using testclient::RawTcpClient;
using testclient::Request;
using testclient::TLSClient;
using testclient::WSClient;
using Clock = std::chrono::steady_clock;

// Tests run either the whole server, through start(), or only the transport with a handler of
// their own, through serveWith(). Both leave the address to connect to in Addr.
class HttpsServerTest : public ApiTest {
 protected:
  // Asks on a fresh connection, so it shows that the listener still accepts and not merely that an
  // old connection survived.
  void expectHealthy() {
    auto A = fetch(Addr, {"GET", "/health"});
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Status, 200);
  }

  // The transport alone, with routes of the test's own.
  void serveWith(HttpHandler H, ServeOptions Opt = shortOptions()) {
    // The runtime must exist before the listener, which is created on it.
    Runtime = std::make_unique<IoRuntime>();
    // Port 0 lets the system choose a free port; the real address is read back below.
    auto L = HttpsListener::listen(*Runtime, "127.0.0.1:0", std::move(H), Opt);
    ASSERT_TRUE(L.has_value()) << L.error().Message;
    Listener = *L;
    Addr = Listener->localAddress();
    // serve() does not return while the server runs, so it gets a thread of its own. The lambda
    // holds its own reference to the listener.
    Served = std::async(std::launch::async, [L = Listener, this] { return L->serve(CertPath, KeyPath); });
  }

  Config wideConfig() {
    Config C = config();
    C.AllowCIDRs = {"127.0.0.0/8"};
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_TRUE(C.parseAllowlist().has_value());
    return C;
  }

  // Writes Bytes on a fresh connection; the answer must have Status, say
  // "Connection: close" when Closes, and the server must then end it.
  void expectAnswer(const std::string& Bytes, int Status, bool Closes) {
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    // A refusal may be sent before the whole body has arrived, so a failed write is no failure of
    // the test; the answer decides.
    dropResult(Conn.writeRaw(Bytes), "the server may stop reading early");
    auto A = Conn.readAnswer(3s);
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Status, Status) << A->Body;
    if (Closes) {
      EXPECT_EQ(A->header("Connection"), "close");
      EXPECT_TRUE(Conn.waitClosed(2s));
    }
  }
};

// Answers with the number of body bytes the handler was given, which tells a body that was read
// from one that was dropped.
Dispatch echoLength(std::size_t Limit) {
  return Dispatch::work([](HttpRequest& R) { return HttpAnswer{200, {}, std::to_string(R.Body.size())}; }, Limit);
}

// Head must end after a complete header line, without the blank line. Sizes {5} give "5", five x
// and the closing "0" chunk. Trailer lines must bring their own line ends, as they go between the
// last chunk and the final blank line.
std::string chunked(const std::string& Head, const std::vector<std::size_t>& Sizes, const std::string& Trailer = "") {
  std::string Out = Head + "Transfer-Encoding: chunked\r\n\r\n";
  char Hex[32];
  for (std::size_t N : Sizes) {
    // Chunk sizes are hexadecimal: 32768 is written as 8000.
    std::snprintf(Hex, sizeof Hex, "%zx\r\n", N);
    Out += Hex + std::string(N, 'x') + "\r\n";
  }
  return Out + "0\r\n" + Trailer + "\r\n";
}

TEST_F(HttpsServerTest, BadInputIsRefusedAndServingGoesOn) {
  start();
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  std::vector<Case> Cases = {
      {"garbage", std::string("\x01\x02\xff not http at all\r\n\r\n", 24)},
      {"oversized headers", "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n"},
      {"body over the route's limit",
       "POST /v1/metrics?token=123456 HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'b')},
      {"chunked body over the route's limit",
       "POST /v1/metrics?token=123456 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20000\r\n" +
           std::string(0x20000, 'c') + "\r\n0\r\n\r\n"},
      {"bad escape in the path", "GET /v1/%zz HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    dropResult(Conn.writeRaw(C.Bytes), "the server may close before it has all of it");
    auto A = Conn.readAnswer(3s);
    // A close without an answer is accepted too: when a server closes with input still unread, the
    // reset can destroy an answer on its way. If one arrives, it must be a 4xx in plain text.
    if (A) {
      EXPECT_GE(A->Status, 400);
      EXPECT_LT(A->Status, 500);
      EXPECT_EQ(A->header("Content-Type"), "text/plain; charset=utf-8");
    }
    EXPECT_TRUE(Conn.waitClosed(3s));
    expectHealthy();
  }
}

// The three clients stop at different stages: before any byte, inside the TLS handshake and after
// it. One deadline must cover them all.
TEST_F(HttpsServerTest, SilentAndStalledClientsAreDroppedAtTheHeaderDeadline) {
  start();  // header deadline 1.5 s
  RawTcpClient Silent, MidHandshake;
  TLSClient NoRequest;
  ASSERT_TRUE(Silent.connect(Addr).has_value());
  ASSERT_TRUE(MidHandshake.connect(Addr).has_value());
  // The length is given because the bytes include zeros, at which a plain C string would end.
  ASSERT_TRUE(MidHandshake.writeRaw(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)).has_value());
  ASSERT_TRUE(NoRequest.connect(Addr).has_value());
  auto Began = Clock::now();

  expectHealthy();  // served while the three hold their connections
  EXPECT_FALSE(Silent.waitClosed(200ms));
  EXPECT_TRUE(Silent.waitClosed(6s));
  EXPECT_TRUE(MidHandshake.waitClosed(6s));
  EXPECT_TRUE(NoRequest.waitClosed(6s));
  // Began is taken after the connections were opened, so part of the 1.5 s had already run; hence
  // the lower figure.
  EXPECT_GE(Clock::now() - Began, 1200ms);
  expectHealthy();
}

TEST_F(HttpsServerTest, IdleKeepAliveConnectionIsClosedAfterTheIdleTimeout) {
  ServeOptions O = shortOptions();
  O.IdleTimeout = 500ms;
  start(std::nullopt, O);
  TLSClient Conn;
  ASSERT_TRUE(Conn.connect(Addr).has_value());
  auto A = Conn.request({"GET", "/health"});
  ASSERT_TRUE(A.has_value());
  EXPECT_FALSE(Conn.waitClosed(200ms));
  EXPECT_TRUE(Conn.waitClosed(3s));
}

TEST_F(HttpsServerTest, EachKeepAliveWaitKeepsItsOwnDeadline) {
  // A keep-alive wait longer than the header deadline outlasts it; a head
  // begun in that wait must still be complete by the header deadline.
  ServeOptions O = shortOptions();
  // The two deadlines are far enough apart to tell which one closed a connection: 600 ms for a
  // head, 2 s for the wait between requests.
  O.HeaderTimeout = 600ms;
  O.IdleTimeout = 2s;
  start(std::nullopt, O);
  TLSClient Idle, Stalled;
  ASSERT_TRUE(Idle.connect(Addr).has_value());
  ASSERT_TRUE(Stalled.connect(Addr).has_value());
  ASSERT_TRUE(Idle.request({"GET", "/health"}).has_value());
  ASSERT_TRUE(Stalled.request({"GET", "/health"}).has_value());
  auto Began = Clock::now();
  // The first bytes of a head end the idle wait. Closing within 1.5 s can only be the header
  // deadline, as the idle one would take 2 s.
  ASSERT_TRUE(Stalled.writeRaw("GET /health HTTP/1.1\r\nHo").has_value());
  EXPECT_TRUE(Stalled.waitClosed(1500ms));
  // One second of silence lies past the header deadline and short of the idle one, so the
  // connection must still answer.
  std::this_thread::sleep_until(Began + 1000ms);
  auto A = Idle.request({"GET", "/health"});  // after more than the header deadline
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  EXPECT_TRUE(Idle.waitClosed(4s));
}

// All 300 requests go out in one write, so the server finds later heads already in its buffer
// while it answers earlier ones. The body repeats the target, which shows both a swap and a loss.
TEST_F(HttpsServerTest, PipelinedRequestsAreAnsweredInOrder) {
  serveWith([](const HttpRequest& R) { return Dispatch::answer(HttpAnswer{200, {}, R.Target}); });
  TLSClient Conn;
  ASSERT_TRUE(Conn.connect(Addr).has_value());
  std::string All;
  constexpr int N = 300;
  for (int I = 0; I < N; ++I) All += "GET /p/" + std::to_string(I) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(Conn.writeRaw(All).has_value());
  for (int I = 0; I < N; ++I) {
    auto A = Conn.readAnswer(3s);
    ASSERT_TRUE(A.has_value()) << I << ": " << A.error().Message;
    ASSERT_EQ(A->Body, "/p/" + std::to_string(I));
  }
  // Serving a long pipeline must not use the connection up.
  EXPECT_FALSE(Conn.waitClosed(100ms));
}

TEST_F(HttpsServerTest, UnreadableCertificateEndsServingAtOnce) {
  struct Case {
    const char* Name;
    bool BreakCert;
  };
  for (const Case& C : {Case{"certificate file without a certificate", true}, Case{"missing key file", false}}) {
    SCOPED_TRACE(C.Name);
    // Put together by hand instead of through start(), because serve() has to be called on this
    // thread to see its error and how soon it returns.
    Srv = NewServer(config(), newHub(), newAlertState(), newPowerState());
    Runtime = std::make_unique<IoRuntime>();
    std::string Cert = CertPath, Key = KeyPath;
    if (C.BreakCert) {
      Cert = (Dir / "empty-cert.pem").string();
      std::ofstream(Cert) << "no certificate here\n";
    } else {
      Key = (Dir / "missing-key.pem").string();
    }
    auto L = HttpsListener::listen(*Runtime, "127.0.0.1:0", Srv->Handler(), shortOptions());
    ASSERT_TRUE(L.has_value());
    // Kept now, so that the probe has an address to try after serving has failed.
    std::string Where = (*L)->localAddress();
    auto Began = Clock::now();
    Status S = (*L)->serve(Cert, Key);
    EXPECT_LT(Clock::now() - Began, 2s);
    ASSERT_FALSE(S.has_value());
    // The message must name the file at fault, so that a user can tell a bad certificate from a
    // missing key.
    EXPECT_NE(S.error().Message.find(C.BreakCert ? Cert : Key), std::string::npos) << S.error().Message;
    RawTcpClient Probe;
    EXPECT_FALSE(Probe.connect(Where, 2s).has_value()) << "the listener stays closed";
    // The listener goes before the runtime it was created on; the next round makes new ones of
    // both.
    L->reset();
    Runtime.reset();
  }
}

// A listener on every IPv6 address also takes IPv4 clients; handlers see
// them as IPv4, not in the mapped form the socket reports.
TEST_F(HttpsServerTest, ADualStackListenerSeesIPv4ClientsAsIPv4) {
  Runtime = std::make_unique<IoRuntime>();
  HttpHandler H = [](const HttpRequest& R) {
    HttpAnswer A;
    A.Body = R.RemoteAddress;
    return Dispatch::answer(std::move(A));
  };
  auto L = HttpsListener::listen(*Runtime, "[::]:0", std::move(H), shortOptions());
  if (!L) GTEST_SKIP() << "no IPv6 here: " << L.error().Message;
  Listener = *L;
  Served = std::async(std::launch::async, [L = Listener, this] { return L->serve(CertPath, KeyPath); });
  // The listener's host is the wildcard address, so only its port is taken, and the client
  // connects over IPv4.
  auto Port = splitHostPort(Listener->localAddress());
  ASSERT_TRUE(Port);
  TLSClient C;
  ASSERT_TRUE(C.connect("127.0.0.1:" + Port->second).has_value());
  auto A = C.request({"GET", "/who"});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  // The client's own port completes the expected text, so the handler must get the exact peer in
  // IPv4 form, without brackets or a mapped prefix.
  EXPECT_EQ(A->Body, "127.0.0.1:" + std::to_string(C.localPort()));
}

TEST_F(HttpsServerTest, ShutdownReturnsPromptlyWhenIdle) {
  start();
  TLSClient Idle;
  ASSERT_TRUE(Idle.connect(Addr).has_value());
  ASSERT_TRUE(Idle.request({"GET", "/health"}).has_value());
  auto Began = Clock::now();
  // The connection is open but has no request in progress, so shutdown must return long before the
  // three seconds it was granted.
  Listener->shutdown(3s);
  EXPECT_LT(Clock::now() - Began, 1s);
  EXPECT_TRUE(Idle.waitClosed(2s));
  RawTcpClient Probe;
  EXPECT_FALSE(Probe.connect(Addr, 2s).has_value());
  stopListener();
}

TEST_F(HttpsServerTest, TheSocketsOpenedAtStartAreClosedAgain) {
  auto Held = [](std::size_t Records) {
    std::size_t Before = testclient::openHandleCount();
    IoRuntime Rt(Records);
    return testclient::openHandleCount() - Before;
  };
  EXPECT_EQ(Held(IoRuntime::DefaultSocketRecords), Held(0));
  start();  // and the runtime serves as before
  expectHealthy();
}

TEST_F(HttpsServerTest, ShutdownWaitsForARequestInProgressUpToTheDeadline) {
  start();
  // Holds the metrics source, so that the request stays in progress until release().
  Ctl->block();
  auto Slow = std::async(std::launch::async, [this] { return fetch(Addr, {"GET", "/v1/metrics?token=123456"}, 10s); });
  // Shutdown may begin only once the request has reached the source; otherwise there might be
  // nothing for it to wait for.
  ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() > 0; }));

  auto Began = Clock::now();
  // The source is still blocked, so the wait can end only by its deadline. The lower bound below
  // leaves 100 ms for timer slack.
  Listener->shutdown(500ms);
  auto Took = Clock::now() - Began;
  EXPECT_GE(Took, 400ms);
  EXPECT_LT(Took, 2s);

  Ctl->release();  // the busy connection was left to finish on its own
  auto A = Slow.get();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  // The request began before the shutdown, but its answer is sent after it and must tell the
  // client not to reuse the connection.
  EXPECT_EQ(A->header("Connection"), "close");
  stopListener();
}

TEST_F(HttpsServerTest, ShutdownEndsAsSoonAsTheLastRequestFinishes) {
  start();
  Ctl->block();
  auto Slow = std::async(std::launch::async, [this] { return fetch(Addr, {"GET", "/v1/metrics?token=123456"}, 10s); });
  ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() > 0; }));
  // Releases from another thread, since this one is inside shutdown() by then. The release comes
  // after about 300 ms, far from the limit of 5 s, so the time taken shows which of the two ended
  // the wait.
  auto Releaser = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(300ms);
    Ctl->release();
  });
  auto Began = Clock::now();
  Listener->shutdown(5s);
  auto Took = Clock::now() - Began;
  EXPECT_GE(Took, 250ms);
  EXPECT_LT(Took, 3s);
  auto A = Slow.get();
  ASSERT_TRUE(A.has_value());
  EXPECT_EQ(A->Status, 200);
  stopListener();
}

// The source is still blocked when the client leaves, so the cancellation must reach it while the
// work is running and not only when an answer is written.
TEST_F(HttpsServerTest, ClientGoingAwayCancelsTheRequest) {
  start();
  Ctl->block();
  {
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    ASSERT_TRUE(Conn.writeRaw("GET /v1/metrics?token=123456 HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    // Without this wait the connection could close before the handler had started, and there would
    // be no work to cancel.
    ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() > 0; }));
  }  // the connection closes here
  auto Until = Clock::now() + 3s;
  while (!Ctl->SawCancel.load() && Clock::now() < Until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(Ctl->SawCancel.load());
  // Released only after the check, so that the request cannot finish normally and hide a
  // cancellation that never came.
  Ctl->release();
  expectHealthy();
}

TEST_F(HttpsServerTest, TLSBelow12IsRefusedAnd12UsesEcdheAead) {
  // A 1.1 handshake fails on the cipher list alone, so the floor is checked
  // where it is set as well.
  TicketKeys Keys;
  auto Ctx = makeServerTLSContext(CertPath, KeyPath, Keys, {});
  ASSERT_TRUE(Ctx.has_value());
  EXPECT_EQ(SSL_CTX_get_min_proto_version((*Ctx)->native_handle()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_num_tickets((*Ctx)->native_handle()), 0u) << "tickets go to the paired client alone";
  start();
  TLSClient Old;
  EXPECT_FALSE(Old.connectWithMaxVersion(Addr, TLS1_1_VERSION).has_value());
  TLSClient V12;
  ASSERT_TRUE(V12.connectWithMaxVersion(Addr, TLS1_2_VERSION).has_value());
  std::string Cipher = V12.cipherName();
  EXPECT_EQ(Cipher.rfind("ECDHE-", 0), 0u) << Cipher;
  EXPECT_TRUE(Cipher.find("GCM") != std::string::npos || Cipher.find("CHACHA20") != std::string::npos) << Cipher;
  auto A = V12.request({"GET", "/health"});
  ASSERT_TRUE(A.has_value());
  EXPECT_EQ(A->Status, 200);
}

TEST_F(HttpsServerTest, ListenErrorsNameTheAddress) {
  start();
  // The running listener holds this port, so the bind must fail.
  auto Busy = HttpsListener::listen(*Runtime, Addr, Srv->Handler());
  ASSERT_FALSE(Busy.has_value());
  EXPECT_EQ(Busy.error().Message.rfind("listen tcp " + Addr + ": ", 0), 0u) << Busy.error().Message;
  // A reason must follow the prefix; the prefix alone would not tell the user what went wrong.
  EXPECT_GT(Busy.error().Message.size(), ("listen tcp " + Addr + ": ").size());
  auto Bad = HttpsListener::listen(*Runtime, "127.0.0.1", Srv->Handler());
  ASSERT_FALSE(Bad.has_value());
  EXPECT_EQ(Bad.error().Message, "listen tcp 127.0.0.1: missing port in address");
}

TEST_F(HttpsServerTest, MalformedFramingIsAnswered400And431AndClosed) {
  start();
  // Stops after the Host line without the blank one, so that a case can add its own framing
  // headers.
  const std::string Post = "POST /health HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* Name;
    std::string Bytes;
    int Status;
  };
  // The rows with 400 are heads that break the rules or chunk sizes that cannot be read;
  // 1ffffffffffffffff does not fit in 64 bits. The rows with 431 are well formed but carry too
  // much in trailers or a chunk extension, which a limit on the body alone would not count.
  std::vector<Case> Cases = {
      {"a coding after chunked", Post + "Transfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"a coding that only ends in chunked", Post + "Transfer-Encoding: xchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"two encoding fields", Post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"a chunk size that is not hex", Post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400},
      {"a chunk size that overflows", Post + "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\nx\r\n", 400},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", 400},
      {"an oversized trailer field", chunked(Post, {5}, "X-Trailer: " + std::string(100 * 1024, 't') + "\r\n"), 431},
      {"many trailer fields", chunked(Post, {5}, [] {
         std::string T;
         for (int I = 0; I < 4000; ++I) T += "X-T" + std::to_string(I) + ": v\r\n";
         return T;
       }()), 431},
      {"an oversized chunk extension",
       Post + "Transfer-Encoding: chunked\r\n\r\n5;ext=" + std::string(100 * 1024, 'e') + "\r\nhello\r\n0\r\n\r\n", 431},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Began = Clock::now();
    expectAnswer(C.Bytes, C.Status, true);
    // Bounds the refusal and the close together: a server that waited for more input would take
    // until a deadline.
    EXPECT_LT(Clock::now() - Began, 3s);
  }
  expectAnswer("GET /health HTTP/1.0\r\n\r\n", 200, false);  // 1.0 needs no Host
  // Malformed input must be refused in the ordinary way and not reach the log as an exception.
  for (const auto& L : logs()) EXPECT_EQ(L.find("exception"), std::string::npos) << L;
}

TEST_F(HttpsServerTest, BodyLimitHoldsAtTheByte) {
  serveWith([](const HttpRequest&) { return echoLength(64 * 1024); });
  const std::string Post = "POST /up HTTP/1.1\r\nHost: x\r\n";
  // Makes a request whose Content-Length matches its body, so that only the limit can refuse it.
  auto Sized = [&](std::size_t N) { return Post + "Content-Length: " + std::to_string(N) + "\r\n\r\n" + std::string(N, 'b'); };
  struct Case {
    const char* Name;
    std::string Bytes;
    int Status;
  };
  // The limit is 65536 bytes and inclusive. For chunks it applies to their sum: 32768 + 32768
  // passes, and one further chunk of a single byte is refused.
  std::vector<Case> Cases = {
      {"Content-Length at the limit", Sized(64 * 1024), 200},
      {"Content-Length one over", Sized(64 * 1024 + 1), 413},
      {"chunks adding up to the limit", chunked(Post, {32 * 1024, 32 * 1024}), 200},
      {"chunks one over", chunked(Post, {32 * 1024, 32 * 1024, 1}), 413},
      {"one chunk over", chunked(Post, {64 * 1024 + 1}), 413},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // After a 413 the rest of the body may be unread, so the connection cannot carry another
    // request and must close.
    expectAnswer(C.Bytes, C.Status, C.Status != 200);
  }
  TLSClient Conn;
  ASSERT_TRUE(Conn.connect(Addr).has_value());
  auto A = Conn.request({"POST", "/up", {}, std::string(64 * 1024, 'b')});
  ASSERT_TRUE(A.has_value());
  EXPECT_EQ(A->Body, std::to_string(64 * 1024));
}

TEST_F(HttpsServerTest, ARouteWithoutABodyReadsOnlyAStrayFewBytes) {
  // The handler must see an empty body whatever the client sends, so the answer is "0" even when
  // stray bytes were read.
  serveWith([](const HttpRequest&) { return echoLength(NoBody); });
  const std::string Post = "POST /nobody HTTP/1.1\r\nHost: x\r\n";
  {
    SCOPED_TRACE("small stray body: read, dropped, connection kept");
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    auto A = Conn.request({"POST", "/nobody", {}, std::string(100, 'b')});
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(A->Status, 200);
    EXPECT_EQ(A->Body, "0");
    // Shows that the 100 bytes were taken off the connection; left there, they would be read as
    // the start of this request.
    auto B = Conn.request({"GET", "/nobody"});
    ASSERT_TRUE(B.has_value());
    EXPECT_EQ(B->Status, 200);
  }
  expectAnswer(Post + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 413, true);
  // Two chunks of 2500 come to the same 5000 bytes, so splitting a body gets no more of it
  // accepted.
  expectAnswer(chunked(Post, {2500, 2500}), 413, true);
}

TEST_F(HttpsServerTest, RefusalsAreAnsweredAndTheirConnectionsClosed) {
  start();  // the allow-list holds 127.0.0.1 only
  struct Case {
    const char* Name;
    const char* From;
    int Status;
  };
  // Neither client sends a code, yet the second gets 403 and not 401: the address is checked
  // before the code.
  for (const Case& C : {Case{"no pair code", "127.0.0.1", 401}, Case{"address outside the list", "127.0.0.2", 403}}) {
    SCOPED_TRACE(C.Name);
    TLSClient Conn;
    ASSERT_TRUE(Conn.connectFrom(Addr, C.From).has_value());
    auto A = Conn.request({"GET", "/v1/metrics"});
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(A->Status, C.Status);
    EXPECT_EQ(A->header("Connection"), "close");
    EXPECT_TRUE(Conn.waitClosed(2s));
  }
}

// At its cap an address's newcomer is never refused: it takes the place of
// the connection that has kept the agent waiting longest for its next bytes,
// so idle connections from a client's own address never lock the client out.
// (A client closes its own socket when waitClosed times out, so each
// connection is looked at once.)
TEST_F(HttpsServerTest, AtItsCapANewcomerTakesThePlaceOfWhoeverKeptTheAgentWaitingLongest) {
  ServeOptions O = shortOptions();
  O.HeaderTimeout = 10s;
  O.Admission.MaxUnadmittedPerAddress = 3;
  O.Admission.NewcomerGrace = 30ms;  // past it by the time the newcomer comes
  start(wideConfig(), O);
  std::vector<std::unique_ptr<RawTcpClient>> Held;
  for (int I = 0; I < 3; ++I) {
    Held.push_back(std::make_unique<RawTcpClient>());
    ASSERT_TRUE(Held.back()->connectFrom(Addr, "127.0.0.1").has_value());
    std::this_thread::sleep_for(20ms);
  }
  // The oldest sends the first byte of a TLS hello: it has just spoken.
  ASSERT_TRUE(Held[0]->writeRaw("\x16").has_value());
  std::this_thread::sleep_for(100ms);
  RawTcpClient Extra;
  ASSERT_TRUE(Extra.connectFrom(Addr, "127.0.0.1").has_value());
  auto Began = Clock::now();
  EXPECT_TRUE(Held[1]->waitClosed(2s)) << "the one silent longest makes room";
  EXPECT_LT(Clock::now() - Began, 1s);

  // A client's new connection gets in and is served at once.
  TLSClient Own;
  ASSERT_TRUE(Own.connectFrom(Addr, "127.0.0.1").has_value());
  auto Mine = Own.request({"GET", "/v1/metrics?token=123456"});
  ASSERT_TRUE(Mine.has_value()) << Mine.error().Message;
  EXPECT_EQ(Mine->Status, 200);
  EXPECT_TRUE(Held[2]->waitClosed(2s)) << "the next one silent longest made room for it";

  TLSClient Other;
  ASSERT_TRUE(Other.connectFrom(Addr, "127.0.0.2").has_value());
  auto A = Other.request({"GET", "/v1/metrics?token=123456"});
  ASSERT_TRUE(A.has_value());
  EXPECT_EQ(A->Status, 200);
  EXPECT_FALSE(Held[0]->waitClosed(200ms)) << "another address takes none of its slots";
  EXPECT_FALSE(Extra.waitClosed(50ms));
}

// The default share of one address is eight unadmitted connections: a ninth
// makes exactly one of that address's connections go (the newcomer, or its
// oldest), none of another address. (A client closes its own socket when
// waitClosed times out, so each connection is looked at once, at the end.)
TEST_F(HttpsServerTest, EightUnadmittedConnectionsPerAddressByDefault) {
  ServeOptions O = shortOptions();
  O.HeaderTimeout = 10s;
  O.PressureHeaderTimeout = 10s;
  O.Admission.NewcomerGrace = 30ms;  // past it by the time the newcomer comes
  start(wideConfig(), O);
  RawTcpClient Other;
  ASSERT_TRUE(Other.connectFrom(Addr, "127.0.0.8").has_value());
  std::vector<std::unique_ptr<RawTcpClient>> Held;
  for (int I = 0; I < 8; ++I) {
    Held.push_back(std::make_unique<RawTcpClient>());
    ASSERT_TRUE(Held.back()->connectFrom(Addr, "127.0.0.7").has_value());
    if (I == 0) std::this_thread::sleep_for(50ms);  // the oldest beyond doubt
  }
  std::this_thread::sleep_for(100ms);
  RawTcpClient Ninth;
  ASSERT_TRUE(Ninth.connectFrom(Addr, "127.0.0.7").has_value());
  EXPECT_TRUE(Ninth.waitClosed(1s) || Held.front()->waitClosed(1s));
  EXPECT_FALSE(Held[1]->waitClosed(50ms));
  EXPECT_FALSE(Held.back()->waitClosed(50ms));
  EXPECT_FALSE(Other.waitClosed(50ms));
}

// Sixty-four unadmitted connections in all by default: the sixty-fifth makes
// the oldest go, and only it.
TEST_F(HttpsServerTest, SixtyFourUnadmittedConnectionsInAllByDefault) {
  ServeOptions O = shortOptions();
  O.HeaderTimeout = 10s;
  O.PressureHeaderTimeout = 10s;
  start(wideConfig(), O);
  std::vector<std::unique_ptr<RawTcpClient>> Held;
  for (int I = 0; I < 64; ++I) {
    Held.push_back(std::make_unique<RawTcpClient>());
    ASSERT_TRUE(Held.back()->connectFrom(Addr, "127.0.0." + std::to_string(10 + I / 8)).has_value());
    if (I == 0) std::this_thread::sleep_for(50ms);  // the oldest beyond doubt
  }
  std::this_thread::sleep_for(100ms);
  RawTcpClient Newcomer;
  ASSERT_TRUE(Newcomer.connectFrom(Addr, "127.0.0.30").has_value());
  EXPECT_TRUE(Held.front()->waitClosed(1s));
  // One from the oldest's own address, the first of the next address, and the youngest. All
  // addresses hold eight, so age alone decides who goes.
  for (std::size_t I : {1, 8, 63}) EXPECT_FALSE(Held[I]->waitClosed(50ms)) << I;
  EXPECT_FALSE(Newcomer.waitClosed(50ms));
}

// Real clients of one address all busy with their handshakes once its
// budget is spent: a newcomer waits for a slot instead of being closed, and
// gets in as soon as one of them reaches its request. One that can never
// get in is closed after its wait.
TEST_F(HttpsServerTest, ABurstFromOneAddressWaitsForItsSlotsInsteadOfBeingClosed) {
  ServeOptions O = shortOptions();
  O.HeaderTimeout = 10s;
  O.Admission.MaxUnadmittedPerAddress = 1;
  O.Admission.OwnDropsBurst = 1;
  O.Admission.OwnDropsPerSecond = 0.01;
  O.ParkWait = 2s;
  start(wideConfig(), O);
  auto Busy = [this] {
    auto C = std::make_unique<RawTcpClient>();
    EXPECT_TRUE(C->connectFrom(Addr, "127.0.0.3").has_value());
    EXPECT_TRUE(C->writeRaw("\x16").has_value());  // a hello begun, then stalled
    std::this_thread::sleep_for(400ms);
    return C;
  };
  auto First = Busy();
  auto Second = Busy();  // takes First's place: the budget is spent
  EXPECT_TRUE(First->waitClosed(1s));
  // Second stalled and the budget is spent: a newcomer waits, and is
  // closed after its wait.
  RawTcpClient Stuck;
  ASSERT_TRUE(Stuck.connectFrom(Addr, "127.0.0.3").has_value());
  auto Began = Clock::now();
  EXPECT_TRUE(Stuck.waitClosed(4s));
  EXPECT_GT(Clock::now() - Began, 1500ms) << "it waited";
  EXPECT_FALSE(Second->waitClosed(50ms));

  // Requests from another address, four at once, with one slot and room
  // for one more past it: the others wait their turn, and each gets its
  // answer.
  std::vector<std::future<bool>> Burst;
  for (int I = 0; I < 4; ++I)
    Burst.push_back(std::async(std::launch::async, [this] {
      TLSClient C;
      if (!C.connectFrom(Addr, "127.0.0.4")) return false;
      auto A = C.request({"GET", "/v1/metrics?token=123456"});
      return A.has_value() && A->Status == 200;
    }));
  for (auto& B : Burst) EXPECT_TRUE(B.get());
}

// Pressure begins above half the slots: at exactly half the header deadline
// stays the long one.
TEST_F(HttpsServerTest, ExactlyHalfTheSlotsTakenIsNoPressure) {
  ServeOptions O = shortOptions();
  O.HeaderTimeout = 5s;
  O.PressureHeaderTimeout = 200ms;
  O.Admission.MaxUnadmitted = 4;
  start(wideConfig(), O);
  RawTcpClient First, Second;
  ASSERT_TRUE(First.connectFrom(Addr, "127.0.0.3").has_value());
  ASSERT_TRUE(Second.connectFrom(Addr, "127.0.0.4").has_value());  // two of four
  EXPECT_FALSE(Second.waitClosed(600ms));
}

TEST_F(HttpsServerTest, AFullTableMakesRoomFromTheAddressHoldingTheMost) {
  ServeOptions O = shortOptions();
  O.HeaderTimeout = 10s;
  O.PressureHeaderTimeout = 10s;
  O.Admission.MaxUnadmitted = 3;
  O.Admission.NewcomerGrace = 30ms;  // past it by the time the newcomer comes
  start(wideConfig(), O);
  auto Metrics = [](TLSClient& C) {
    auto A = C.request({"GET", "/v1/metrics?token=123456"});
    return A.has_value() && A->Status == 200;
  };
  auto Idle = [this](const char* From) {
    std::this_thread::sleep_for(50ms);
    auto C = std::make_unique<RawTcpClient>();
    EXPECT_TRUE(C->connectFrom(Addr, From).has_value());
    std::this_thread::sleep_for(50ms);
    return C;
  };
  TLSClient Admitted, HealthOnly;
  ASSERT_TRUE(Admitted.connect(Addr).has_value());
  ASSERT_TRUE(Metrics(Admitted));
  // /health passes the guard unchecked: its connection stays unadmitted.
  ASSERT_TRUE(HealthOnly.connect(Addr).has_value());
  auto H = HealthOnly.request({"GET", "/health"});
  ASSERT_TRUE(H.has_value());
  EXPECT_EQ(H->header("Connection"), "");
  auto A1 = Idle("127.0.0.3"), A2 = Idle("127.0.0.3");  // the table is full now

  // A newcomer still gets in; 127.0.0.3 holds the most, so its oldest goes.
  auto Began = Clock::now();
  TLSClient First;
  ASSERT_TRUE(First.connectFrom(Addr, "127.0.0.5").has_value());
  EXPECT_TRUE(Metrics(First));
  EXPECT_LT(Clock::now() - Began, 1s);
  EXPECT_TRUE(A1->waitClosed(1s));

  // With every address holding one, the oldest of those silent since they
  // connected goes, before the one answered earlier.
  auto B1 = Idle("127.0.0.4");
  TLSClient Second;
  ASSERT_TRUE(Second.connectFrom(Addr, "127.0.0.6").has_value());
  EXPECT_TRUE(Metrics(Second));
  EXPECT_TRUE(A2->waitClosed(1s));
  EXPECT_TRUE(Metrics(Admitted)) << "an admitted connection is never dropped";
  EXPECT_FALSE(B1->waitClosed(200ms));
  EXPECT_FALSE(HealthOnly.waitClosed(50ms));
}

TEST_F(HttpsServerTest, PressureShortensTheHeaderDeadlineOfNewcomers) {
  ServeOptions O = shortOptions();
  O.HeaderTimeout = 5s;
  O.PressureHeaderTimeout = 300ms;
  O.Admission.MaxUnadmitted = 4;
  start(wideConfig(), O);
  RawTcpClient First, Second, Third;
  ASSERT_TRUE(First.connectFrom(Addr, "127.0.0.3").has_value());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(Second.connectFrom(Addr, "127.0.0.4").has_value());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(Third.connectFrom(Addr, "127.0.0.5").has_value());  // three of four: under pressure
  auto Began = Clock::now();
  EXPECT_TRUE(Third.waitClosed(3s));
  EXPECT_LT(Clock::now() - Began, 2s);
  EXPECT_FALSE(First.waitClosed(100ms)) << "the first came in before the pressure";
}

TEST_F(HttpsServerTest, AnExceptionEndsItsSessionWith500AndOneLogLine) {
  // One path throws while the head is being handled and the other inside the work it hands on, so
  // both places must turn the exception into an answer.
  serveWith([](const HttpRequest& R) -> Dispatch {
    if (R.Path == "/head") throw std::runtime_error("head broke");
    if (R.Path == "/work")
      return Dispatch::work([](HttpRequest&) -> HttpAnswer { throw std::runtime_error("work broke"); });
    return echoLength(NoBody);
  });
  for (const char* Path : {"/head", "/work"}) {
    SCOPED_TRACE(Path);
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    auto A = Conn.request({"GET", Path});
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(A->Status, 500);
    EXPECT_EQ(A->header("Connection"), "close");
    EXPECT_TRUE(Conn.waitClosed(2s));
  }
  auto Ok = fetch(Addr, {"GET", "/ok"});
  ASSERT_TRUE(Ok.has_value());
  EXPECT_EQ(Ok->Status, 200);
  // The count per message shows that an exception is logged once, with the client's address, and
  // not again on its way up.
  int Head = 0, Work = 0;
  for (const auto& L : logs()) {
    if (L.find("http: head broke (127.0.0.1:") != std::string::npos) ++Head;
    if (L.find("http: work broke (127.0.0.1:") != std::string::npos) ++Work;
  }
  EXPECT_EQ(Head, 1);
  EXPECT_EQ(Work, 1);
}

// Code above the transport that throws anything at all, on the worker pool
// or the I/O thread, ends only its own connection.
TEST_F(HttpsServerTest, WhateverAStreamOrSourceThrowsEndsOnlyItsConnection) {
  struct Throwing : AnswerSource {
    Result<std::size_t> read(std::span<char>) override { throw 42; }
    void finished(bool) override { throw 43; }
  };
  serveWith([](const HttpRequest& R) -> Dispatch {
    if (R.Path == "/ws") {
      StreamRoute Route;
      Route.Opened = [](const std::shared_ptr<StreamClient>&) { throw 44; };
      return Dispatch::webSocket(std::move(Route));
    }
    if (R.Path == "/source")
      return Dispatch::work([](HttpRequest&) {
        HttpAnswer A;
        A.Headers = {{"Content-Length", "1000"}};
        A.Source = std::make_shared<Throwing>();
        return A;
      });
    return echoLength(NoBody);
  });
  {
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    // Fewer bytes than announced, then the close.
    EXPECT_FALSE(Conn.request({"GET", "/source"}).has_value());
  }
  {
    WSClient Ws;
    if (Ws.connect(Addr, "/ws")) {
      EXPECT_TRUE(Ws.waitClosed(2s));
    }
  }
  auto Ok = fetch(Addr, {"GET", "/ok"});
  ASSERT_TRUE(Ok.has_value());
  EXPECT_EQ(Ok->Status, 200);
  auto Unknown = [&] {
    int N = 0;
    for (const auto& L : logs())
      if (L.find("http: unknown exception") != std::string::npos) ++N;
    return N;
  };
  for (int I = 0; I < 200 && Unknown() < 3; ++I) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Unknown(), 3);  // the read, the finish, the stream's opening
}

// The rate guard is for connections the guard has not admitted (here the
// routes under /unchecked, as /health); an admitted request and its answer
// may pause, as a paired phone's app in the background does.
Dispatch rateRoutes(const HttpRequest& R) {
  Dispatch D = endsWith(R.Path, "/big")
                   ? Dispatch::work([](HttpRequest&) { return HttpAnswer{200, {}, std::string(16 << 20, 'd')}; })
                   : echoLength(1 << 20);
  D.Unchecked = startsWith(R.Path, "/unchecked/");
  return D;
}

ServeOptions rateOptions() {
  ServeOptions O = shortOptions();
  O.MinRateWindow = 300ms;
  O.MinDataRate = 1024;
  return O;
}

TEST_F(HttpsServerTest, SlowSendersAndSlowReadersAreDroppedAfterTheFirstWindow) {
  serveWith(rateRoutes, rateOptions());
  {
    SCOPED_TRACE("a body at 200 bytes a second");
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    ASSERT_TRUE(Conn.writeRaw("POST /unchecked/up HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n").has_value());
    auto Began = Clock::now();
    bool Dropped = false;
    while (Clock::now() - Began < 3s && !Dropped) {
      Dropped = !Conn.writeRaw(std::string(10, 'b'), 1s).has_value();
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(Dropped || Conn.waitClosed(1s));
    EXPECT_GE(Clock::now() - Began, 250ms);
  }
  {
    SCOPED_TRACE("an answer nobody reads");
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    ASSERT_TRUE(Conn.writeRaw("GET /unchecked/big HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    auto Began = Clock::now();
    while (Runtime->openConnections() > 0 && Clock::now() - Began < 5s) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Runtime->openConnections(), 0u);
  }
  {
    SCOPED_TRACE("a client that keeps up is served in full");
    auto Up = fetch(Addr, {"POST", "/unchecked/up", {}, std::string(500000, 'b')});
    ASSERT_TRUE(Up.has_value());
    EXPECT_EQ(Up->Body, "500000");
  }
}

TEST_F(HttpsServerTest, AnAdmittedTransferMayPauseFarLongerThanTheRateWindow) {
  serveWith(rateRoutes, rateOptions());
  constexpr auto Pause = 2s;  // six windows without a byte
  {
    SCOPED_TRACE("a download read after a pause");
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    ASSERT_TRUE(Conn.writeRaw("GET /paired/big HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    std::this_thread::sleep_for(Pause);
    auto A = Conn.readAnswer(30s);  // 16 MiB through the sanitizers on a loaded machine
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Status, 200);
    EXPECT_EQ(A->Body.size(), std::size_t(16) << 20);
  }
  {
    SCOPED_TRACE("an upload that pauses halfway");
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    ASSERT_TRUE(Conn.writeRaw("POST /paired/up HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                              std::string(50000, 'b'))
                    .has_value());
    std::this_thread::sleep_for(Pause);
    ASSERT_TRUE(Conn.writeRaw(std::string(50000, 'b')).has_value());
    auto A = Conn.readAnswer(5s);
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Body, "100000");
  }
}

}  // namespace
}  // namespace vantiro::apitest

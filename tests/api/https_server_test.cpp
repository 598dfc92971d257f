// The HTTPS transport: bad input, deadlines, certificate failures, shutdown, TLS policy.
#include "api/https_server.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>

#include "api/api_fixture.hpp"
#include "api/test_client.hpp"

namespace vantiro::apitest {
namespace {

using testclient::fetch;
using testclient::RawTcpClient;
using testclient::Request;
using testclient::TLSClient;
using Clock = std::chrono::steady_clock;

class HttpsServerTest : public ApiTest {
 protected:
  void expectHealthy() {
    auto A = fetch(Addr, {"GET", "/health"});
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Status, 200);
  }
};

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
    (void)Conn.writeRaw(C.Bytes);  // the server may close before it has all of it
    auto A = Conn.readAnswer(3s);
    if (A) {
      EXPECT_GE(A->Status, 400);
      EXPECT_LT(A->Status, 500);
      EXPECT_EQ(A->header("Content-Type"), "text/plain; charset=utf-8");
    }
    EXPECT_TRUE(Conn.waitClosed(3s));
    expectHealthy();
  }
}

TEST_F(HttpsServerTest, SilentAndStalledClientsAreDroppedAtTheHeaderDeadline) {
  start();  // header deadline 1.5 s
  RawTcpClient Silent, MidHandshake;
  TLSClient NoRequest;
  ASSERT_TRUE(Silent.connect(Addr).has_value());
  ASSERT_TRUE(MidHandshake.connect(Addr).has_value());
  ASSERT_TRUE(MidHandshake.writeRaw(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)).has_value());
  ASSERT_TRUE(NoRequest.connect(Addr).has_value());
  auto Began = Clock::now();

  expectHealthy();  // served while the three hold their connections
  EXPECT_FALSE(Silent.waitClosed(200ms));
  EXPECT_TRUE(Silent.waitClosed(6s));
  EXPECT_TRUE(MidHandshake.waitClosed(6s));
  EXPECT_TRUE(NoRequest.waitClosed(6s));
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

TEST_F(HttpsServerTest, UnreadableCertificateEndsServingAtOnce) {
  struct Case {
    const char* Name;
    bool BreakCert;
  };
  for (const Case& C : {Case{"certificate file without a certificate", true}, Case{"missing key file", false}}) {
    SCOPED_TRACE(C.Name);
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
    std::string Where = (*L)->localAddress();
    auto Began = Clock::now();
    Status S = (*L)->serve(Cert, Key);
    EXPECT_LT(Clock::now() - Began, 2s);
    ASSERT_FALSE(S.has_value());
    EXPECT_NE(S.error().Message.find(C.BreakCert ? Cert : Key), std::string::npos) << S.error().Message;
    RawTcpClient Probe;
    EXPECT_FALSE(Probe.connect(Where, 2s).has_value()) << "the listener stays closed";
    L->reset();
    Runtime.reset();
  }
}

TEST_F(HttpsServerTest, ShutdownReturnsPromptlyWhenIdle) {
  start();
  TLSClient Idle;
  ASSERT_TRUE(Idle.connect(Addr).has_value());
  ASSERT_TRUE(Idle.request({"GET", "/health"}).has_value());
  auto Began = Clock::now();
  Listener->shutdown(3s);
  EXPECT_LT(Clock::now() - Began, 1s);
  EXPECT_TRUE(Idle.waitClosed(2s));
  RawTcpClient Probe;
  EXPECT_FALSE(Probe.connect(Addr, 2s).has_value());
  stopListener();
}

TEST_F(HttpsServerTest, ShutdownWaitsForARequestInProgressUpToTheDeadline) {
  start();
  Ctl->block();
  auto Slow = std::async(std::launch::async, [this] { return fetch(Addr, {"GET", "/v1/metrics?token=123456"}, 10s); });
  ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() > 0; }));

  auto Began = Clock::now();
  Listener->shutdown(500ms);
  auto Took = Clock::now() - Began;
  EXPECT_GE(Took, 400ms);
  EXPECT_LT(Took, 2s);

  Ctl->release();  // the busy connection was left to finish on its own
  auto A = Slow.get();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  EXPECT_EQ(A->header("Connection"), "close");
  stopListener();
}

TEST_F(HttpsServerTest, ShutdownEndsAsSoonAsTheLastRequestFinishes) {
  start();
  Ctl->block();
  auto Slow = std::async(std::launch::async, [this] { return fetch(Addr, {"GET", "/v1/metrics?token=123456"}, 10s); });
  ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() > 0; }));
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

TEST_F(HttpsServerTest, ClientGoingAwayCancelsTheRequest) {
  start();
  Ctl->block();
  {
    TLSClient Conn;
    ASSERT_TRUE(Conn.connect(Addr).has_value());
    ASSERT_TRUE(Conn.writeRaw("GET /v1/metrics?token=123456 HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() > 0; }));
  }  // the connection closes here
  auto Until = Clock::now() + 3s;
  while (!Ctl->SawCancel.load() && Clock::now() < Until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(Ctl->SawCancel.load());
  Ctl->release();
  expectHealthy();
}

TEST_F(HttpsServerTest, TLSBelow12IsRefusedAnd12UsesEcdheAead) {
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
  auto Busy = HttpsListener::listen(*Runtime, Addr, Srv->Handler());
  ASSERT_FALSE(Busy.has_value());
  EXPECT_EQ(Busy.error().Message.rfind("listen tcp " + Addr + ": ", 0), 0u) << Busy.error().Message;
  EXPECT_GT(Busy.error().Message.size(), ("listen tcp " + Addr + ": ").size());
  auto Bad = HttpsListener::listen(*Runtime, "127.0.0.1", Srv->Handler());
  ASSERT_FALSE(Bad.has_value());
  EXPECT_EQ(Bad.error().Message, "listen tcp 127.0.0.1: missing port in address");
}

TEST_F(HttpsServerTest, UnadmittedConnectionsAreCapped) {
  ServeOptions O = shortOptions();
  O.MaxUnadmitted = 2;
  start(std::nullopt, O);
  RawTcpClient A, B;
  ASSERT_TRUE(A.connect(Addr).has_value());
  ASSERT_TRUE(B.connect(Addr).has_value());
  std::this_thread::sleep_for(100ms);
  // The third waits until the header deadline frees a slot.
  auto Began = Clock::now();
  expectHealthy();
  EXPECT_GE(Clock::now() - Began, 300ms);
}

}  // namespace
}  // namespace vantiro::apitest

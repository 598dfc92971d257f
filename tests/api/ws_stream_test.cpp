// The stream session on the wire: control frames, early bytes, the close at
// the end of a run.
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "api/test_client.hpp"
#include "api/ws_frame.hpp"

namespace vantiro::apitest {
namespace {

using testclient::TLSClient;
using testclient::WSClient;

// The key is fixed, so the accept value that upgradeRaw looks for can be a constant. The blank
// line at the end closes the head; whatever a test appends after it is already WebSocket data.
std::string upgradeRequest(const std::string& Host) {
  return "GET /ws?token=123456 HTTP/1.1\r\nHost: " + Host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

std::string maskedFrame(std::uint8_t First, const std::string& Payload) {
  std::string F{static_cast<char>(First), static_cast<char>(0x80 | Payload.size()), 1, 2, 3, 4};
  for (std::size_t I = 0; I < Payload.size(); ++I) F.push_back(static_cast<char>(Payload[I] ^ (1 + I % 4)));
  return F;
}

class WsStreamTest : public ApiTest {
 protected:
  // Sends the upgrade (and Extra in the same write), returns what follows the 101's head.
  std::string upgradeRaw(TLSClient& C, const std::string& Extra, std::size_t Expect) {
    EXPECT_TRUE(C.connect(Addr).has_value());
    EXPECT_TRUE(C.writeRaw(upgradeRequest(Addr) + Extra).has_value());
    auto Got = C.readRaw(0, 10ms);  // nothing yet, or the head
    std::string All = Got ? *Got : "";
    auto End = All.find("\r\n\r\n");
    // Reads on until the head is complete and Expect bytes follow it; the 4 is the blank line's
    // own length. End is tested first because adding to npos would wrap around. With Expect at 0
    // the result may still hold frames that arrived along with the head.
    while (End == std::string::npos || All.size() < End + 4 + Expect) {
      auto More = C.readRaw(1, 3s);
      // A timeout or a closed connection ends the wait, and the checks then fail on what did
      // arrive.
      if (!More) break;
      All += *More;
      End = All.find("\r\n\r\n");
    }
    EXPECT_EQ(All.rfind("HTTP/1.1 101 ", 0), 0u) << All;
    EXPECT_NE(All.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
    return End == std::string::npos ? "" : All.substr(End + 4);
  }
};

// Each frame leaves in the same write as the HTTP request, so the server may read both at once and
// must hand the surplus bytes to the stream session. A valid close is answered with its own code;
// 5000 (0x1388), 65535 and a missing mask are answered with 1002.
TEST_F(WsStreamTest, ControlFramesAreAnsweredAndBytesWithTheUpgradeCount) {
  start();
  struct Case {
    const char* Name;
    std::string Sent;
    std::string Answer;
  };
  const Case Cases[] = {
      {"ping in the upgrade's write", maskedFrame(0x89, "hey"), wsPongFrame("hey")},
      {"close in the upgrade's write", maskedFrame(0x88, std::string("\x03\xe8", 2)), wsCloseFrame(1000)},
      {"close code 5000", maskedFrame(0x88, std::string("\x13\x88", 2)), wsCloseFrame(1002)},
      {"close code 65535", maskedFrame(0x88, std::string("\xff\xff", 2)), wsCloseFrame(1002)},
      {"unmasked frame", std::string("\x81\x01x", 3), wsCloseFrame(1002)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLSClient Raw;
    std::string After = upgradeRaw(Raw, C.Sent, C.Answer.size());
    EXPECT_EQ(After.substr(0, C.Answer.size()), C.Answer);
  }
}

TEST_F(WsStreamTest, APingFloodGetsOnePongWaitingAtMostAndAPolicyClose) {
  ServeOptions O = shortOptions();
  // A refill of 0.001 per second is one ping in 1000 seconds, so during the test the allowance is
  // the burst of 4 and no more.
  O.StreamPingBurst = 4;
  O.StreamPingsPerSecond = 0.001;
  start(std::nullopt, O);
  // Within the allowance, each ping is answered with its own payload.
  {
    TLSClient Raw;
    std::string After = upgradeRaw(Raw, maskedFrame(0x89, "a") + maskedFrame(0x89, "b"), 6);
    // Each pong is two header bytes and one of payload, hence 6 for both.
    EXPECT_EQ(After.substr(0, 6), wsPongFrame("a") + wsPongFrame("b"));
  }
  // Beyond it: answered pongs stay within the allowance, then 1008.
  TLSClient Raw;
  std::string Flood;
  for (int I = 0; I < 200; ++I) Flood += maskedFrame(0x89, "p" + std::to_string(I % 10));
  std::string After = upgradeRaw(Raw, Flood, 0);
  auto Until = std::chrono::steady_clock::now() + 3s;
  while (After.find(wsCloseFrame(1008)) == std::string::npos && std::chrono::steady_clock::now() < Until) {
    auto More = Raw.readRaw(1, 1s);
    if (!More) break;
    After += *More;
  }
  std::size_t Pongs = 0;
  // Counting the byte 8A counts pongs, because neither the payloads "p0" to "p9" nor the close
  // frame contain it. Stepping At past each match keeps find from returning the same one again.
  for (std::size_t At = 0; (At = After.find('\x8a', At)) != std::string::npos; ++At) ++Pongs;
  EXPECT_LE(Pongs, 4u);
  EXPECT_NE(After.find(wsCloseFrame(1008)), std::string::npos);
  EXPECT_TRUE(Raw.waitClosed(3s));
}

TEST_F(WsStreamTest, EndOfRunSendsGoingAwayToEveryStream) {
  start();
  TLSClient A, B;
  upgradeRaw(A, "", 0);
  upgradeRaw(B, "", 0);
  // The client can have its 101 before the hub counts the stream, so the test waits for both to be
  // registered before it ends the run.
  auto Until = std::chrono::steady_clock::now() + 3s;
  while (Srv->hub()->clientCount() < 2 && std::chrono::steady_clock::now() < Until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(Srv->hub()->clientCount(), 2u);
  // closeStreams runs on its own thread so that this one can read the close frames and watch the
  // connections end in the meantime.
  std::thread Closer([this] { Runtime->closeStreams(3s); });
  for (TLSClient* C : {&A, &B}) {
    auto Got = C->readRaw(4, 3s);
    ASSERT_TRUE(Got.has_value());
    EXPECT_EQ(Got->substr(0, 4), wsCloseFrame(1001));
    EXPECT_TRUE(C->waitClosed(3s));
  }
  Closer.join();
  EXPECT_EQ(Srv->hub()->clientCount(), 0u);
}

}  // namespace
}  // namespace vantiro::apitest

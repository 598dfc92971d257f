// The stream: /ws sessions in the hub, broadcasts, slow and closing clients, the collector.
#include "api/hub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/test_client.hpp"

namespace vantiro::apitest {
namespace {

using testclient::WSClient;
using Clock = std::chrono::steady_clock;

const std::string StreamTarget = "/ws?token=123456";

class HubTest : public ApiTest {
 protected:
  // Waits until the hub holds N clients.
  bool waitForClients(std::size_t N, std::chrono::milliseconds Within = 3s) {
    auto Until = Clock::now() + Within;
    while (Clock::now() < Until) {
      if (Srv->hub()->clientCount() == N) return true;
      std::this_thread::sleep_for(5ms);
    }
    return Srv->hub()->clientCount() == N;
  }

  void connect(WSClient& C, std::optional<int> ReceiveBuffer = std::nullopt) {
    auto S = C.connect(Addr, StreamTarget, {}, ReceiveBuffer);
    ASSERT_TRUE(S.has_value()) << S.error().Message;
  }

  std::thread collector(const Context& Run, std::chrono::milliseconds Period) {
    return std::thread([this, Run, Period] { Srv->RunCollector(Run, CollectorOptions{Period}); });
  }
};

TEST_F(HubTest, CollectorSendsIdenticalMessagesOnePeriodApart) {
  start();
  WSClient A, B;
  connect(A);
  connect(B);
  ASSERT_TRUE(waitForClients(2));

  auto [Run, Cancel] = Context::withCancel(Context());
  auto Began = Clock::now();
  std::thread T = collector(Run, 300ms);
  std::vector<Clock::time_point> Arrivals;
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    auto MA = A.readText(3s);
    Arrivals.push_back(Clock::now());
    auto MB = B.readText(3s);
    ASSERT_TRUE(MA.has_value() && MB.has_value());
    EXPECT_EQ(*MA, *MB);
    ASSERT_FALSE(MA->empty());
    EXPECT_NE(MA->back(), '\n');
    auto J = nlohmann::json::parse(*MA);
    EXPECT_EQ(J["alerts"], nlohmann::json::array({"cpu_temp"}));
  }
  Cancel();
  T.join();
  // No immediate broadcast: the first message comes one full period after the start.
  EXPECT_GE(Arrivals[0] - Began, 250ms);
  // Two periods are 600 ms; a late first arrival on a loaded machine shortens
  // the gap, while a broadcast per period too many would halve it.
  EXPECT_GE(Arrivals[2] - Arrivals[0], 400ms);
  EXPECT_LT(Arrivals[2] - Arrivals[0], 2s);
}

TEST_F(HubTest, CancellingTheCollectorEndsItAfterTheCycleInProgress) {
  start();
  auto [Run, Cancel] = Context::withCancel(Context());
  std::thread T = collector(Run, 100ms);
  ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() >= 1; }));  // the discarded first sample
  Ctl->block();
  ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() >= 2; }));  // a tick's sample, now stuck
  auto Began = Clock::now();
  Cancel();
  T.join();
  EXPECT_LT(Clock::now() - Began, 1s);
  EXPECT_TRUE(Ctl->SawCancel.load());  // the sample itself saw the signal
  int After = Ctl->Samples.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Ctl->Samples.load(), After) << "no tick after cancellation";
}

TEST_F(HubTest, MissedTicksAreNotMadeUp) {
  start();
  WSClient C;
  connect(C);
  ASSERT_TRUE(waitForClients(1));
  auto [Run, Cancel] = Context::withCancel(Context());
  std::thread T = collector(Run, 300ms);
  ASSERT_TRUE(C.readText(3s).has_value());  // the first tick
  Ctl->block();
  int Before = Ctl->Samples.load();
  ASSERT_TRUE(waitUntil([&] { return Ctl->Samples.load() != Before; }));  // the next tick is stuck
  std::this_thread::sleep_for(1500ms);                                     // five periods go by
  auto Released = Clock::now();
  Ctl->release();
  std::vector<Clock::duration> After;
  while (After.size() < 3) {
    auto M = C.readText(3s);
    ASSERT_TRUE(M.has_value());
    After.push_back(Clock::now() - Released);
  }
  Cancel();
  T.join();
  // The stuck cycle's message and the one pending tick come at once; the
  // next waits for the grid instead of replaying the missed ticks.
  EXPECT_LT(After[1], 250ms);
  EXPECT_GE(After[2] - After[1], 50ms);
}

TEST_F(HubTest, StalledClientIsDroppedWhileOthersKeepTheirSchedule) {
  start();  // stream write deadline 1.5 s
  WSClient Reader, Stalled;
  connect(Reader);
  connect(Stalled, 4096);  // never reads; a small buffer fills fast
  ASSERT_TRUE(waitForClients(2));

  constexpr int Count = 24;  // 3.6 s: well past the stalled client's deadline
  std::atomic<int> Received{0};
  std::thread Read([&] {
    for (int I = 0; I < Count; ++I) {
      auto M = Reader.readText(5s);
      if (!M) return;
      ++Received;
    }
  });
  auto Big = std::make_shared<const std::string>(1 << 20, 'x');
  std::optional<int> DroppedAt;
  for (int I = 0; I < Count; ++I) {
    Srv->hub()->broadcastText(Big);
    std::this_thread::sleep_for(150ms);
    if (!DroppedAt && Srv->hub()->clientCount() == 1) DroppedAt = I;
  }
  Read.join();
  EXPECT_TRUE(DroppedAt.has_value()) << "the stalled client stays in the hub";
  EXPECT_EQ(Received.load(), Count) << "the reading client missed messages";
  EXPECT_EQ(Srv->hub()->clientCount(), 1u);
  EXPECT_TRUE(Stalled.waitClosed(5s));
}

TEST_F(HubTest, ClientTextIsIgnoredAndACloseFrameRemovesTheClient) {
  start();
  WSClient C;
  connect(C);
  ASSERT_TRUE(waitForClients(1));
  for (int I = 0; I < 3; ++I) ASSERT_TRUE(C.sendText("hello " + std::to_string(I)).has_value());
  Srv->hub()->broadcastText(std::make_shared<const std::string>("{\"n\":1}"));
  auto M = C.readText(3s);
  ASSERT_TRUE(M.has_value());
  EXPECT_EQ(*M, "{\"n\":1}");
  EXPECT_EQ(Srv->hub()->clientCount(), 1u);
  ASSERT_TRUE(C.sendClose().has_value());
  EXPECT_TRUE(waitForClients(0));
}

// Whatever a client sends is dropped, however large: the stream goes on.
TEST_F(HubTest, ClientMessagesOfAnySizeAreDroppedAndTheStreamStays) {
  start();
  WSClient C;
  connect(C);
  ASSERT_TRUE(waitForClients(1));
  for (std::size_t Size : {std::size_t(10 * 1024), std::size_t(64 * 1024), std::size_t(1024 * 1024)}) {
    SCOPED_TRACE(Size);
    ASSERT_TRUE(C.sendText(std::string(Size, 'z')).has_value());
    Srv->hub()->broadcastText(std::make_shared<const std::string>("{\"n\":" + std::to_string(Size) + "}"));
    auto M = C.readText(3s);
    ASSERT_TRUE(M.has_value()) << M.error().Message;
    EXPECT_EQ(*M, "{\"n\":" + std::to_string(Size) + "}");
    EXPECT_EQ(Srv->hub()->clientCount(), 1u);
  }
}

// An app names its own scheme as Origin, or none; only a web page of
// another origin is refused.
TEST_F(HubTest, AppOriginsOpenTheStreamAndForeignPagesDoNot) {
  start();
  struct Case {
    const char* Origin;
    int Refused;  // 0: opened
  } Cases[] = {
      {"wss://127.0.0.1", 0},         // iOS WebSocket clients
      {"capacitor://localhost", 0},   // app web views
      {"ionic://localhost", 0},
      {"https://127.0.0.1", 0},       // the dashboard
      {"https://evil.example", 403},
      {"http://127.0.0.1", 403},
      {"null", 403},
  };
  std::size_t Open = 0;
  std::vector<std::unique_ptr<WSClient>> Clients;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Origin);
    auto& W = Clients.emplace_back(std::make_unique<WSClient>());
    Status S = W->connect(Addr, StreamTarget, {{"Origin", C.Origin}});
    EXPECT_EQ(S.has_value(), C.Refused == 0);
    if (C.Refused) {
      EXPECT_EQ(W->refusedStatus(), C.Refused);
      continue;
    }
    EXPECT_TRUE(waitForClients(++Open));
  }
  Srv->hub()->broadcastText(std::make_shared<const std::string>("all"));
  for (std::size_t I = 0; I < Clients.size(); ++I) {
    if (Cases[I].Refused) continue;
    SCOPED_TRACE(Cases[I].Origin);
    auto M = Clients[I]->readText(3s);
    ASSERT_TRUE(M.has_value()) << M.error().Message;
    EXPECT_EQ(*M, "all");
  }
}

TEST_F(HubTest, RefusedUpgradesRegisterNothing) {
  start();
  WSClient NoCode;
  EXPECT_FALSE(NoCode.connect(Addr, "/ws").has_value());
  EXPECT_EQ(NoCode.refusedStatus(), 401);
  WSClient Header;
  ASSERT_TRUE(Header.connect(Addr, "/ws", {{"Authorization", "Bearer 123456"}}).has_value());
  EXPECT_TRUE(waitForClients(1));
}

TEST_F(HubTest, ListenerShutdownLeavesStreamsConnected) {
  start();
  WSClient Old;
  connect(Old);
  ASSERT_TRUE(waitForClients(1));
  stopListener(1s);
  Listener.reset();

  Srv->hub()->broadcastText(std::make_shared<const std::string>("after"));
  auto M = Old.readText(3s);
  ASSERT_TRUE(M.has_value()) << M.error().Message;
  EXPECT_EQ(*M, "after");

  startListener();  // a port change: new clients join the same hub
  WSClient New;
  connect(New);
  ASSERT_TRUE(waitForClients(2));
  Srv->hub()->broadcastText(std::make_shared<const std::string>("both"));
  auto MO = Old.readText(3s);
  auto MN = New.readText(3s);
  ASSERT_TRUE(MO.has_value() && MN.has_value());
  EXPECT_EQ(*MO, "both");
  EXPECT_EQ(*MN, "both");
}

TEST_F(HubTest, BroadcastSendsSnapshotJsonWithoutLineFeed) {
  start();
  WSClient C;
  connect(C);
  ASSERT_TRUE(waitForClients(1));
  Snapshot S;
  S.TS = 42;
  S.CPU.Usage = 12.5;
  Srv->hub()->broadcast(S);
  auto M = C.readText(3s);
  ASSERT_TRUE(M.has_value());
  EXPECT_EQ(*M, snapshotJson(S));
}

}  // namespace
}  // namespace vantiro::apitest

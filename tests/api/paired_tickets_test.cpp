// The paired client's session tickets through the real listener: only the
// right code earns one, resuming it admits the connection in its handshake,
// and neither a throttle, a spent budget nor idle connections from its own
// address keep it out; a new pair code unpairs every ticket.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "api/api_fixture.hpp"
#include "api/test_client.hpp"

namespace vantiro::apitest {
namespace {

using testclient::TLSClient;

const std::string Metrics = std::string("/v1/metrics?token=") + PairCode;

class PairedTicketsTest : public ApiTest {
 protected:
  Config wideConfig() {
    Config C = config();
    C.AllowCIDRs = {"127.0.0.0/8"};
    EXPECT_TRUE(C.parseAllowlist().has_value());
    return C;
  }

  // What one request on a fresh connection from From got, offering Ticket.
  struct Asked {
    int Status = 0;  // 0: no answer
    bool Resumed = false;
    std::shared_ptr<SSL_SESSION> Ticket;  // what the server handed this connection
  };
  Asked ask(const std::string& From, const std::string& Target, std::shared_ptr<SSL_SESSION> Ticket = nullptr,
            int MaxVersion = 0) {
    Asked Out;
    TLSClient C;
    C.offerSession(std::move(Ticket));
    bool Connected = MaxVersion ? C.connectWithMaxVersion(Addr, MaxVersion).has_value()
                                : C.connectFrom(Addr, From).has_value();
    if (!Connected) return Out;
    Out.Resumed = C.resumed();
    auto A = C.request({"GET", Target});
    if (!A) return Out;
    Out.Status = A->Status;
    Out.Ticket = C.session();
    return Out;
  }

  std::shared_ptr<SSL_SESSION> earnTicket(const std::string& From) {
    Asked A = ask(From, Metrics);
    EXPECT_EQ(A.Status, 200);
    EXPECT_TRUE(A.Ticket) << "the right code earns a ticket";
    return A.Ticket;
  }
};

TEST_F(PairedTicketsTest, OnlyTheRightCodeEarnsATicketAndEachResumptionEarnsTheNext) {
  start(wideConfig());
  EXPECT_FALSE(ask("127.0.0.3", "/health").Ticket) << "no code, no ticket";
  Asked Wrong = ask("127.0.0.3", "/v1/metrics?token=000000");
  EXPECT_EQ(Wrong.Status, 401);
  EXPECT_FALSE(Wrong.Ticket);

  auto Ticket = earnTicket("127.0.0.3");
  ASSERT_TRUE(Ticket);
  // Single-use clients (browsers) resume each ticket once and keep the next.
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    Asked Again = ask("127.0.0.3", Metrics, Ticket);
    EXPECT_TRUE(Again.Resumed);
    EXPECT_EQ(Again.Status, 200);
    ASSERT_TRUE(Again.Ticket);
    Ticket = Again.Ticket;
  }
  // TLS 1.2 gets no ticket, and no session resumes by its id.
  Asked Old = ask("127.0.0.1", Metrics, nullptr, TLS1_2_VERSION);
  EXPECT_EQ(Old.Status, 200);
  if (Old.Ticket) {
    EXPECT_FALSE(ask("127.0.0.1", Metrics, Old.Ticket, TLS1_2_VERSION).Resumed);
  }
}

// The address check still comes first; the throttle and the budget do not
// apply to a resumed connection, wherever it comes from now.
TEST_F(PairedTicketsTest, AResumedConnectionIsServedWhileItsAddressIsThrottledOrTheBudgetSpent) {
  Throttling = ThrottleOptions{};
  Throttling.Strikes = 1;
  Throttling.FirstBlock = 600s;
  Throttling.BudgetPerHour = 1;
  start(wideConfig());
  auto Ticket = earnTicket("127.0.0.3");
  ASSERT_TRUE(Ticket);
  // The first wrong code throttles 127.0.0.3 and spends the budget; the
  // second, evaluated for an address that paired, throttles that one too.
  EXPECT_EQ(ask("127.0.0.3", "/v1/metrics?token=000000").Status, 401);
  EXPECT_EQ(ask("127.0.0.3", "/v1/metrics?token=000001").Status, 401);
  struct Case {
    const char* Name;
    const char* From;
  };
  for (const Case& C : {Case{"its own address throttled", "127.0.0.3"}, Case{"budget spent, a new address", "127.0.0.4"}}) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ask(C.From, Metrics).Status, 429) << "without the ticket";
    Asked Resumed = ask(C.From, Metrics, Ticket);
    EXPECT_TRUE(Resumed.Resumed);
    EXPECT_EQ(Resumed.Status, 200);
  }
}

TEST_F(PairedTicketsTest, AWrongCodeOnAResumedConnectionIsNoStrikeAndANewCodeUnpairsEveryTicket) {
  Throttling = ThrottleOptions{};
  Throttling.Strikes = 1;
  Throttling.FirstBlock = 600s;
  start(wideConfig());
  auto Ticket = earnTicket("127.0.0.3");
  ASSERT_TRUE(Ticket);
  Asked Wrong = ask("127.0.0.6", "/v1/metrics?token=000000", Ticket);
  EXPECT_TRUE(Wrong.Resumed);
  EXPECT_EQ(Wrong.Status, 401) << "the code is checked on every request";
  EXPECT_EQ(ask("127.0.0.6", Metrics).Status, 200) << "one strike would have throttled 127.0.0.6";

  Srv->SetToken("654321");
  Asked Stale = ask("127.0.0.3", Metrics, Ticket);
  EXPECT_FALSE(Stale.Resumed) << "a ticket of the old code resumes nothing";
  EXPECT_EQ(Stale.Status, 401);
  Asked Fresh = ask("127.0.0.7", "/v1/metrics?token=654321", Ticket);
  EXPECT_FALSE(Fresh.Resumed);
  EXPECT_EQ(Fresh.Status, 200);
  ASSERT_TRUE(Fresh.Ticket);
  EXPECT_TRUE(ask("127.0.0.7", "/v1/metrics?token=654321", Fresh.Ticket).Resumed);
}

// Idle connections from the phone's own address (its other apps, a NAT)
// take the slots of connections still waiting for a request, never the
// paired client's: it is admitted when its handshake ends.
TEST_F(PairedTicketsTest, AResumedConnectionIsNeverDroppedForIdleOnesFromItsAddress) {
  ServeOptions O = shortOptions();
  O.HeaderTimeout = 10s;
  O.PressureHeaderTimeout = 10s;
  O.Admission.MaxUnadmittedPerAddress = 2;
  start(wideConfig(), O);
  auto Ticket = earnTicket("127.0.0.3");
  ASSERT_TRUE(Ticket);
  TLSClient Plain, Paired;
  ASSERT_TRUE(Plain.connectFrom(Addr, "127.0.0.3").has_value());
  Paired.offerSession(Ticket);
  ASSERT_TRUE(Paired.connectFrom(Addr, "127.0.0.3").has_value());
  ASSERT_TRUE(Paired.resumed());
  std::this_thread::sleep_for(50ms);
  std::vector<std::unique_ptr<TLSClient>> Idle;  // handshakes, then silence
  for (int I = 0; I < 4; ++I) {
    Idle.push_back(std::make_unique<TLSClient>());
    ASSERT_TRUE(Idle.back()->connectFrom(Addr, "127.0.0.3").has_value());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(Plain.waitClosed(2s)) << "a connection that keeps the agent waiting makes room";
  auto A = Paired.request({"GET", Metrics});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
}

}  // namespace
}  // namespace vantiro::apitest

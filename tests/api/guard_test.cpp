// The access guard: its decisions on its own, and its guessing throttle and
// bounded refusal lines in front of the server's routes, under an injected clock.
#include "api/guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <optional>
#include <span>

#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/server.hpp"
#include "api/test_client.hpp"
#include "base/strings.hpp"

namespace vantiro::apitest {
namespace {

using Clock = std::chrono::steady_clock;

// A clock the test moves; read from the I/O thread too.
struct TestClock {
  // Starts at 1000 hours, 3.6e15 ns, well above the clock's epoch. The cast on the first factor
  // makes the whole product 64-bit; in int it would overflow.
  std::atomic<std::int64_t> Ns{std::int64_t(1000) * 3600 * 1000000000};
  Clock::time_point now() const { return Clock::time_point(std::chrono::nanoseconds(Ns.load())); }
  void advance(Clock::duration D) { Ns += std::chrono::duration_cast<std::chrono::nanoseconds>(D).count(); }
  std::function<Clock::time_point()> fn() {
    return [this] { return now(); };
  }
};

std::string hexByte(unsigned char B) { return {hexDigit(B >> 4u), hexDigit(B)}; }

// A wrong code never presented before in this test binary: each is a guess
// of its own (a code presented again is not).
std::string wrong() {
  static std::atomic<int> Next{200000};
  return std::to_string(Next++);
}

// Builds the request a handler would see, without a socket. The target is split at its first '?':
// "/ws?token=000000" gives Path "/ws" and Query "token=000000". The path is not percent-decoded
// here.
HttpRequest requestFrom(const std::string& From, std::string Target, std::string Code) {
  HttpRequest R;
  R.Method = "GET";
  R.Target = Target;
  auto Q = Target.find('?');
  // With no '?' Q is npos, and substr then takes the whole target.
  R.Path = Target.substr(0, Q);
  if (Q != std::string::npos) R.Query = Target.substr(Q + 1);
  // An IPv6 address has colons of its own, so it needs brackets before the port: "fd00::1" becomes
  // "[fd00::1]:5000".
  R.RemoteAddress = From.find(':') != std::string::npos ? "[" + From + "]:5000" : From + ":5000";
  // An empty Code leaves the header out altogether, which the guard must tell apart from a wrong
  // code.
  if (!Code.empty()) R.Headers = {{"Authorization", "Bearer " + Code}};
  return R;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config C = defaultConfig();
    C.Token = PairCode;
    C.AllowCIDRs = {"10.0.0.0/8", "127.0.0.0/8", "fd00::/8"};
    ASSERT_TRUE(C.parseAllowlist().has_value());
    Ctl = std::make_shared<SourceControl>();
    ServerDeps D;
    D.Metrics = fakeSources(&Stats, Ctl);
    ThrottleOptions T;
    T.Now = Time.fn();
    D.Throttle = std::make_shared<GuessThrottle>(T);
    RepeatLimitOptions L = refusalLogLimits();
    L.Now = Time.fn();
    D.RefusalLog = std::make_shared<RepeatLimiter>(L);
    Srv = NewServer(C, std::move(D));
    H = Srv->Handler();
    Log.emplace();
  }
  void TearDown() override { Log.reset(); }

  // Leaving out Code sends the right one; passing "" sends none.
  int status(const std::string& From, const std::string& Target, const std::string& Code = PairCode) {
    return callInProcess(H, requestFrom(From, Target, Code)).Status;
  }
  std::vector<std::string> logs() { return Log->lines(); }

  // Declared before Srv so that it is destroyed after it: the throttle and the limiter call this
  // clock through a captured pointer.
  TestClock Time;
  FakeStats Stats;
  std::shared_ptr<SourceControl> Ctl;
  std::shared_ptr<Server> Srv;
  HttpHandler H;
  std::optional<testutil::LogCapture> Log;
};

TEST_F(GuardTest, ThrottledAddressGets429WithoutItsCodeBeingLookedAt) {
  for (int I = 0; I < 3; ++I) EXPECT_EQ(status("10.0.0.7", "/v1/metrics", wrong()), 401);
  for (int I = 0; I < 2; ++I) EXPECT_EQ(status("10.0.0.7", "/ws?token=" + wrong(), ""), 401) << "upgrades count too";

  HttpAnswer A = callInProcess(H, requestFrom("10.0.0.7", "/v1/metrics", PairCode));
  EXPECT_EQ(A.Status, 429) << "the right code while throttled is refused unread";
  EXPECT_EQ(A.Body, "too many attempts\n");
  auto Header = [&](const char* Name) {
    for (const auto& [K, V] : A.Headers)
      if (K == Name) return V;
    return std::string();
  };
  EXPECT_EQ(Header("Retry-After"), "30");
  EXPECT_EQ(Header("Connection"), "close");
  EXPECT_EQ(Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(status("10.0.0.7", "/ws"), 429);
  EXPECT_EQ(status("10.0.0.7", "/health", ""), 200) << "health is never throttled";
  EXPECT_EQ(status("10.0.0.8", "/v1/metrics"), 200) << "another address is not";
  EXPECT_EQ(status("::ffff:10.0.0.7", "/v1/metrics"), 429) << "the mapped form is the same address";

  Time.advance(std::chrono::seconds(30));
  EXPECT_EQ(status("10.0.0.7", "/v1/metrics?token=123456", ""), 200);
  EXPECT_EQ(status("10.0.0.7", "/ws"), 101);
}

TEST_F(GuardTest, RequestsWithoutACodeAreRefusedButNotCountedAsGuesses) {
  // A browser's favicon request, a port scan: neither can guess anything.
  for (int I = 0; I < 200; ++I)
    ASSERT_EQ(status("10.0.0.7", I % 2 ? "/favicon.ico" : "/v1/metrics", ""), 401) << I;
  EXPECT_EQ(status("10.0.0.7", "/v1/metrics?token=", ""), 401) << "an empty query parameter is no code either";
  for (int I = 0; I < 4; ++I) EXPECT_EQ(status("10.0.0.7", "/v1/metrics", wrong()), 401);
  EXPECT_EQ(status("10.0.0.7", "/v1/metrics"), 200) << "four wrong codes, not 204, so far";
  EXPECT_EQ(status("10.0.0.9", "/v1/metrics"), 200) << "and the total budget was not spent";
}

TEST_F(GuardTest, APageOfAnotherOriginCannotChangeStateOrOpenTheStream) {
  struct Case {
    const char* Method;
    const char* Target;
    std::vector<std::pair<std::string, std::string>> Headers;
    int Status;
  } Cases[] = {
      {"POST", "/v1/metrics", {{"Origin", "https://evil.example"}}, 403},
      {"POST", "/v1/metrics", {{"Origin", "null"}}, 403},
      {"POST", "/v1/metrics", {{"Origin", "http://10.0.0.5:8787"}}, 403},   // another scheme
      {"POST", "/v1/metrics", {{"Origin", "https://10.0.0.5:8788"}}, 403},  // another port
      {"DELETE", "/v1/metrics", {{"Origin", "https://10.0.0.6:8787"}}, 403},
      {"GET", "/ws", {{"Upgrade", "websocket"}, {"Origin", "https://evil.example"}}, 403},
      {"POST", "/v1/metrics", {{"Origin", "https://10.0.0.5:8787"}}, 200},  // the dashboard itself
      {"POST", "/v1/metrics", {{"Origin", "HTTPS://10.0.0.5:8787"}}, 200},
      {"GET", "/ws", {{"Upgrade", "websocket"}, {"Origin", "https://10.0.0.5:8787"}}, 101},
      {"GET", "/v1/metrics", {{"Origin", "https://evil.example"}}, 200},  // reading needs the code, which a page lacks
      {"POST", "/v1/metrics", {}, 200},                                     // no Origin: the phone app, curl
      {"GET", "/ws", {{"Upgrade", "websocket"}}, 101},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Method) + " " + C.Target + " " + (C.Headers.empty() ? "" : C.Headers.back().second));
    HttpRequest R = requestFrom("10.0.0.7", C.Target, PairCode);
    R.Method = C.Method;
    R.Headers.emplace_back("Host", "10.0.0.5:8787");
    for (const auto& H : C.Headers) R.Headers.push_back(H);
    HttpAnswer A = callInProcess(H, R);
    EXPECT_EQ(A.Status, C.Status) << A.Body;
    if (C.Status == 403) {
      EXPECT_EQ(A.Body, "forbidden\n");
    }
  }
  // The default port is the same origin with or without it.
  HttpRequest R = requestFrom("10.0.0.7", "/v1/metrics", PairCode);
  R.Method = "POST";
  R.Headers.insert(R.Headers.end(), {{"Host", "pc.lan:443"}, {"Origin", "https://pc.lan"}});
  EXPECT_EQ(callInProcess(H, R).Status, 200);
}

TEST_F(GuardTest, IPv6ClientsCountByTheirSlash64) {
  for (int I = 1; I <= 5; ++I) EXPECT_EQ(status("fd00:1:2:3::" + std::to_string(I), "/v1/metrics", wrong()), 401);
  EXPECT_EQ(status("fd00:1:2:3::99", "/v1/metrics"), 429);
  EXPECT_EQ(status("fd00:1:2:4::1", "/v1/metrics"), 200);
}

TEST_F(GuardTest, GuessingFromAllOfItsSlash64NeverLocksOutThePairedPhone) {
  const std::string Phone = "fd00:1:2:3::10";
  ASSERT_EQ(status(Phone, "/v1/metrics"), 200);
  int Evaluated = 0;
  for (int I = 0; I < 300; ++I) {
    int S = status("fd00:1:2:3::" + hexText(0x1000 + static_cast<unsigned>(I)), "/v1/metrics", wrong());
    Evaluated += S == 401;
    if (I % 10 == 0) {
      ASSERT_EQ(status(Phone, "/ws"), 101) << I;
    }
    Time.advance(std::chrono::seconds(1));
  }
  EXPECT_LE(Evaluated, 10) << "the /64 stays throttled as one";
  EXPECT_EQ(status(Phone, "/v1/metrics"), 200);
  EXPECT_EQ(status("fd00:1:2:3::11", "/v1/metrics"), 429) << "a device of the /64 that never paired waits";
}

TEST_F(GuardTest, SpentBudgetStillAdmitsAClientThatPairedThisRun) {
  EXPECT_EQ(status("10.9.9.9", "/v1/metrics"), 200);
  for (int A = 0; A < 25; ++A)
    for (int I = 0; I < 4; ++I) EXPECT_EQ(status("10.1.0." + std::to_string(A), "/v1/metrics", wrong()), 401);
  EXPECT_EQ(status("10.2.0.1", "/v1/metrics"), 429) << "a new client waits for the budget";
  for (const char* Target : {"/v1/metrics", "/ws", "/v1/nothing"}) {
    SCOPED_TRACE(Target);
    EXPECT_NE(status("10.9.9.9", Target), 429);
    EXPECT_NE(status("10.9.9.9", std::string(Target) + "?token=" + PairCode, ""), 429);
  }
  auto L = logs();
  auto Has = [&](const std::string& S) {
    return std::count_if(L.begin(), L.end(), [&](const std::string& Line) { return Line.find(S) != std::string::npos; });
  };
  EXPECT_EQ(Has("budget spent"), 1);
  EXPECT_EQ(Has(PairCode), 0) << "the code is never logged";
}

TEST_F(GuardTest, RefusalLinesAreBoundedPerAddressAndMinute) {
  // A minute of requests from outside the allow-list and of wrong codes.
  for (int I = 0; I < 3000; ++I) {
    status("192.0.2.7", "/v1/metrics", wrong());
    status("10.0.0.7", I % 2 ? "/ws" : "/v1/metrics", wrong());
    Time.advance(std::chrono::milliseconds(20));
  }
  status("192.0.2.7", "/v1/metrics", wrong());
  auto L = logs();
  EXPECT_LE(L.size(), 15u);
  auto Count = [&](const std::string& S) {
    return std::count_if(L.begin(), L.end(), [&](const std::string& Line) { return Line.find(S) != std::string::npos; });
  };
  EXPECT_EQ(Count("deny ip 192.0.2.7 /v1/metrics"), 5 + 1) << "the first lines of each minute stay as they were";
  EXPECT_EQ(Count("deny ip 192.0.2.7: 2,995 more in the last minute"), 1);
  EXPECT_EQ(Count("deny auth 10.0.0.7 "), 5);
  EXPECT_EQ(Count("throttle 10.0.0.7: too many wrong pair codes, refused for 30 s"), 1);
}

// 1,500 addresses sending 15 KB paths within three seconds: a bounded
// number of short lines, and one count for the rest after the minute.
TEST_F(GuardTest, RefusalLinesAreBoundedAcrossAllAddresses) {
  const std::string Long = "/" + std::string(15000, 'p');
  int Sent = 0;
  for (int A = 0; A < 1500; ++A) {
    std::string From = "192.0." + std::to_string(2 + A / 256) + "." + std::to_string(A % 256);
    for (int I = 0; I < 3; ++I, ++Sent) EXPECT_EQ(status(From, Long, ""), 403);
    Time.advance(std::chrono::milliseconds(2));
  }
  auto L = logs();
  std::size_t Bytes = 0;
  for (const auto& Line : L) {
    EXPECT_LE(Line.size(), 330u) << "the path is cut to 256 bytes";
    Bytes += Line.size();
  }
  EXPECT_EQ(L.size(), 50u);
  EXPECT_LE(Bytes, 16500u);

  Time.advance(std::chrono::seconds(60));
  status("192.0.2.1", "/v1/metrics", "");
  L = logs();
  auto Count = [&](const std::string& S) {
    return std::count_if(L.begin(), L.end(), [&](const std::string& Line) { return Line.find(S) != std::string::npos; });
  };
  EXPECT_EQ(Count("deny (all addresses): " + groupThousands(static_cast<unsigned>(Sent - 50)) +
                  " more in the last minute"),
            1);
  EXPECT_EQ(Count("deny ip 192.0.2.1 /v1/metrics"), 1) << "a new minute is logged as before";
}

// A line feed, an escape's look-alike and a long path each read back as
// what the client sent.
TEST_F(GuardTest, LoggedPathsAreCutAndReadBackUnambiguously) {
  struct Case {
    std::string Path;
    std::string Logged;  // as the line shows it
  } Cases[] = {
      {"/a\nb", "/a\\x0ab"},
      {"/a\\x0ab", "/a\\\\x0ab"},
      {"/C:\\dir", "/C:\\\\dir"},
      {"/" + std::string(300, 'x'), "/" + std::string(255, 'x') + "\u2026"},
      // Two-byte characters: the cut never splits one.
      {"/" + [] { std::string S; for (int I = 0; I < 200; ++I) S += "\u00e9"; return S; }(),
       "/" + [] { std::string S; for (int I = 0; I < 127; ++I) S += "\u00e9"; return S; }() + "\u2026"},
  };
  int N = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Logged);
    std::string Target;
    for (unsigned char B : C.Path) Target += B == '/' || std::isalnum(B) ? std::string(1, static_cast<char>(B)) : "%" + hexByte(B);
    HttpRequest R = requestFrom("10.0.0." + std::to_string(10 + N++), Target, "");
    EXPECT_EQ(callInProcess(H, R).Status, 401);
    auto L = logs();
    ASSERT_FALSE(L.empty());
    std::string Want = "deny auth " + R.RemoteAddress.substr(0, R.RemoteAddress.find(':')) + " " + C.Logged + "\n";
    EXPECT_EQ(L.back().substr(L.back().find("deny auth")), Want);
  }
}

// Guessing over TLS from many loopback addresses while the paired phone at
// 127.0.0.2 keeps asking with the right code.
class GuardLoopbackTest : public ApiTest {
 protected:
  // The real throttle on the test's clock, every loopback address allowed.
  void startThrottled() {
    Throttling = ThrottleOptions{};
    Throttling.Now = Time.fn();
    Config C = config();
    C.AllowCIDRs = {"127.0.0.0/8"};
    ASSERT_TRUE(C.parseAllowlist().has_value());
    start(C);
  }
  // One request on a new connection from From; -1 when there is no answer.
  int ask(const std::string& From, const std::string& Code) {
    testclient::TLSClient Client;
    if (Status S = Client.connectFrom(Addr, From); !S) return -1;
    auto A = Client.request({"GET", "/v1/metrics", {{"Authorization", "Bearer " + Code}}});
    return A ? A->Status : -1;
  }
  TestClock Time;
};

TEST_F(GuardLoopbackTest, GuessingGetsAtMostTheBudgetWhileThePairedClientWorks) {
  startThrottled();
  auto Ask = [&](const std::string& From, const std::string& Code) { return ask(From, Code); };
  ASSERT_EQ(Ask("127.0.0.2", PairCode), 200);

  int Evaluated = 0, Guess = 0;
  auto GuessOnce = [&] {
    std::string From = "127.0.1." + std::to_string(1 + Guess++ % 40);
    int S = Ask(From, wrong());
    EXPECT_TRUE(S == 401 || S == 429) << S;
    Evaluated += S == 401;
  };
  // A burst that empties the bucket, then an hour of steady guessing.
  for (int I = 0; I < 105; ++I) GuessOnce();
  int Burst = Evaluated;
  EXPECT_LE(Burst, 100);
  for (int Step = 0; Step < 40; ++Step) {
    Time.advance(std::chrono::seconds(90));
    for (int I = 0; I < 3; ++I) GuessOnce();
    ASSERT_EQ(Ask("127.0.0.2", PairCode), 200) << "step " << Step;
  }
  EXPECT_LE(Evaluated - Burst, 101) << "100 an hour once the bucket is spent";
  EXPECT_GE(Evaluated - Burst, 95);
}

// The phone that keeps polling with a code that no longer works (the user
// changed it, or typed it wrong once) is no guesser: it is answered 401 every
// time, never throttled, and its right code works at once.
TEST_F(GuardLoopbackTest, APhonePollingWithAStaleCodeIsNeverThrottled) {
  startThrottled();
  auto Ask = [&](const std::string& From, const std::string& Code) { return ask(From, Code); };
  auto Stream = [&](const std::string& Code) {
    testclient::WSClient W;
    return W.connect(Addr, "/ws?token=" + Code).has_value() ? 101 : W.refusedStatus();
  };

  // Paired, then the code is changed: the phone polls on with the old one.
  ASSERT_EQ(Ask("127.0.0.1", PairCode), 200);
  Srv->SetToken("654321");
  for (int I = 0; I < 12; ++I) {
    EXPECT_EQ(I % 2 ? Stream(PairCode) : Ask("127.0.0.1", PairCode), 401) << "try " << I + 1;
    Time.advance(std::chrono::seconds(3));
  }
  EXPECT_EQ(Ask("127.0.0.1", "654321"), 200);
  EXPECT_EQ(Stream("654321"), 101);

  // Another phone repeats one wrong code twelve times.
  for (int I = 0; I < 12; ++I) {
    EXPECT_EQ(Ask("127.0.0.3", "111111"), 401) << "try " << I + 1;
    Time.advance(std::chrono::seconds(3));
  }
  EXPECT_EQ(Ask("127.0.0.3", "654321"), 200) << "its right code still works";

  // Distinct codes are guesses as before.
  int Throttled = 0;
  for (int I = 0; I < 6; ++I) Throttled += Ask("127.0.0.4", wrong()) == 429;
  EXPECT_EQ(Throttled, 1);
}

TEST_F(GuardLoopbackTest, AConnectionThatPassedIsNeverCutByOthersGuesses) {
  TestClock Time;
  Throttling = ThrottleOptions{};
  Throttling.Now = Time.fn();
  // The phone's connection waits while twelve others connect, which takes
  // longer than the short idle time on a loaded machine.
  ServeOptions O = shortOptions();
  O.IdleTimeout = 60s;
  start(std::nullopt, O);
  testclient::TLSClient Phone;
  ASSERT_TRUE(Phone.connect(Addr).has_value());
  testclient::Request Right{"GET", "/v1/metrics", {{"Authorization", std::string("Bearer ") + PairCode}}};
  auto First = Phone.request(Right);
  ASSERT_TRUE(First.has_value()) << First.error().Message;
  ASSERT_EQ(First->Status, 200);

  // Wrong codes from the phone's own address, each on a new connection,
  // until even that address is throttled.
  int Throttled = 0;
  for (int I = 0; I < 12; ++I) {
    testclient::TLSClient Guesser;
    ASSERT_TRUE(Guesser.connect(Addr).has_value());
    auto A = Guesser.request({"GET", "/v1/metrics", {{"Authorization", "Bearer " + wrong()}}});
    ASSERT_TRUE(A.has_value());
    Throttled += A->Status == 429;
  }
  EXPECT_GE(Throttled, 2);
  for (int I = 0; I < 3; ++I) {
    auto A = Phone.request(Right);
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Status, 200) << "the kept-alive connection is still served";
  }
}

TEST_F(GuardLoopbackTest, ATooManyAttemptsAnswerEndsTheConnection) {
  TestClock Time;
  Throttling = ThrottleOptions{};
  Throttling.Now = Time.fn();
  start();
  testclient::TLSClient Client;
  bool Connected = false;
  for (int I = 0; I < 6; ++I) {
    if (!Connected) {
      ASSERT_TRUE(Client.connect(Addr).has_value());
    }
    Connected = true;
    auto A = Client.request({"GET", "/v1/metrics", {{"Authorization", "Bearer " + wrong()}}});
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    if (I < 5) {
      EXPECT_EQ(A->Status, 401);
      Connected = A->header("Connection") != "close";
      continue;
    }
    EXPECT_EQ(A->Status, 429);
    EXPECT_EQ(A->header("Retry-After"), "30");
    EXPECT_EQ(A->header("Connection"), "close");
    EXPECT_TRUE(Client.waitClosed(2s));
  }
}

// The guard alone, around a stub: what it lets through, with which marks for
// the transport, and that a new code voids the old mark.
TEST(AccessGuardTest, PassesRefusesAndMarksAroundAnyInnerHandler) {
  Config C = pairedConfig();
  // Each mark's bytes are 0xa5, then 0xa6, ...
  auto G = std::make_shared<AccessGuard>(C, std::make_shared<GuessThrottle>(),
                                         std::make_shared<RepeatLimiter>(refusalLogLimits()),
                                         [Next = std::uint8_t(0xa5)](std::span<std::uint8_t> B) mutable {
                                           for (auto& V : B) V = Next;
                                           ++Next;
                                           return ok();
                                         });
  int Inner = 0;
  HttpHandler H = G->guard([&](const HttpRequest&) {
    ++Inner;
    return Dispatch::answer(HttpAnswer{});
  });
  std::string Mark5, Mark6;
  for (int I = 0; I < 16; ++I) Mark5 += "a5", Mark6 += "a6";
  struct Case {
    const char* Name;
    HttpRequest Req;
    bool Passed, Refused, Unchecked;
    std::string PairingMark;
  };
  HttpRequest Outside = pairedRequest("GET", "/health");
  Outside.RemoteAddress = "192.0.2.7:5000";
  HttpRequest OutsideData = pairedRequest("GET", "/v1/metrics");
  OutsideData.RemoteAddress = Outside.RemoteAddress;
  HttpRequest NoCode = pairedRequest("GET", "/v1/metrics");
  NoCode.Headers.clear();
  HttpRequest Ticket = pairedRequest("GET", "/v1/metrics");
  Ticket.PairingMark = Mark5;
  const Case Cases[] = {
      {"health from anywhere, unchecked", Outside, true, false, true, ""},
      {"data from outside the allow-list", OutsideData, false, true, false, ""},
      {"no code", NoCode, false, true, false, ""},
      {"the right code earns the mark", pairedRequest("GET", "/v1/metrics"), true, false, false, Mark5},
      {"a paired ticket keeps it", Ticket, true, false, false, Mark5},
  };
  for (const Case& Cs : Cases) {
    SCOPED_TRACE(Cs.Name);
    int Before = Inner;
    Dispatch D = H(Cs.Req);
    EXPECT_EQ(Inner - Before, Cs.Passed ? 1 : 0);
    EXPECT_EQ(D.Refused, Cs.Refused);
    EXPECT_EQ(D.Unchecked, Cs.Unchecked);
    EXPECT_EQ(D.PairingMark, Cs.PairingMark);
  }
  EXPECT_TRUE(G->authorized(pairedRequest("GET", "/v1/metrics")));
  EXPECT_TRUE(G->pairingHolds(Mark5));
  EXPECT_FALSE(G->pairingHolds(Mark6));
  G->SetToken("654321");
  EXPECT_EQ(G->token(), "654321");
  EXPECT_FALSE(G->authorized(pairedRequest("GET", "/v1/metrics")));
  EXPECT_FALSE(G->pairingHolds(Mark5)) << "a new code unpairs the old tickets";
  EXPECT_TRUE(G->pairingHolds(Mark6));
  Ticket.Headers = {{"Authorization", "Bearer 654321"}};
  Dispatch D = H(Ticket);
  EXPECT_FALSE(D.Refused);
  EXPECT_EQ(D.PairingMark, Mark6) << "the old ticket's connection is marked afresh";
}

TEST(ClientIPTest, ParsesPeerAddresses) {
  struct Case {
    const char* Remote;
    std::optional<std::string> Want;
  };
  std::vector<Case> Cases = {
      {"10.1.2.3:5555", "10.1.2.3"},
      {"[::1]:5555", "::1"},
      {"[::ffff:192.168.1.9]:80", "192.168.1.9"},
      {"[fe80::1%eth0]:80", std::nullopt},
      {"192.168.0.7", "192.168.0.7"},
      {"garbage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Remote);
    HttpRequest R;
    R.RemoteAddress = C.Remote;
    auto Ip = clientIP(R);
    ASSERT_EQ(Ip.has_value(), C.Want.has_value());
    if (Ip) {
      EXPECT_EQ(Ip->toString(), *C.Want);
    }
  }
  HttpRequest Mapped;
  Mapped.RemoteAddress = "[::ffff:10.0.0.1]:1";
  Config C = defaultConfig();
  C.AllowCIDRs = {"10.0.0.0/8"};
  ASSERT_TRUE(C.parseAllowlist().has_value());
  EXPECT_TRUE(C.ipAllowed(clientIP(Mapped)));
}

TEST(ConstantTimeEqualsTest, ComparesWholeCodes) {
  EXPECT_TRUE(constantTimeEquals("123456", "123456"));
  EXPECT_FALSE(constantTimeEquals("123457", "123456"));
  EXPECT_FALSE(constantTimeEquals("023456", "123456"));
  EXPECT_FALSE(constantTimeEquals("12345", "123456"));
}

}  // namespace
}  // namespace vantiro::apitest

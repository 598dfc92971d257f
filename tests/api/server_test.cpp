// The guard, the route table and the answer shapes, over real TLS connections.
#include "api/server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/gunzip.hpp"
#include "api/in_process.hpp"
#include "api/in_process_fixture.hpp"
#include "api/test_client.hpp"
#include "metrics/cputemp.hpp"
#include "metrics/fake_sensor_helper.hpp"
#include "metrics/prometheus_text.hpp"

namespace vantiro::apitest {
namespace {

using testclient::fetch;
using testclient::Request;

// Checks the server at two levels. ServerTest fetches over TLS from a started server, while the
// sampling and scrape tests call the handler in process, where a fake clock or a sample counter
// can be watched. Tests that need another configuration change a copy and pass it to start.
// ScrapeFixture runs the collector on a thread of its own and stops it before the answers are
// compared. The last tests call the address parser and the code comparison directly.
class ServerTest : public ApiTest {};

TEST_F(ServerTest, GuardAdmitsAndRefusesAsTabled) {
  start();
  struct Case {
    const char* Name;
    Request Req;
    int Status;
  };
  const std::string Good = PairCode;
  // Differs from the pair code only in its final digit, so a comparison that stopped early would
  // admit it.
  const std::string LastDigit = "123457";
  // Once an Authorization header is sent it decides alone: the Basic, empty Bearer and wrong
  // Bearer cases fail although the query holds the right code. The query value is percent-decoded
  // first, so %31%32%33456 matches. Unknown paths give 401 without the code and 404 with it, so a
  // stranger cannot learn which paths exist.
  std::vector<Case> Cases = {
      {"bearer upper case, blanks around the code", {"GET", "/v1/metrics", {{"Authorization", "BEARER   " + Good + "  "}}}, 200},
      {"bearer lower case", {"GET", "/v1/metrics", {{"Authorization", "bearer " + Good}}}, 200},
      {"bare code as the header", {"GET", "/v1/metrics", {{"Authorization", Good}}}, 200},
      {"query token without header", {"GET", "/v1/metrics?token=" + Good}, 200},
      {"url-encoded query token", {"GET", "/v1/metrics?x=1&token=%31%32%33456"}, 200},
      {"first query value counts", {"GET", "/v1/metrics?token=" + Good + "&token=999999"}, 200},
      {"Basic header with right query token", {"GET", "/v1/metrics?token=" + Good, {{"Authorization", "Basic " + Good}}}, 401},
      {"only the word Bearer", {"GET", "/v1/metrics?token=" + Good, {{"Authorization", "Bearer "}}}, 401},
      {"wrong bearer code is not replaced by the query", {"GET", "/v1/metrics?token=" + Good, {{"Authorization", "Bearer    x"}}}, 401},
      {"last digit differs", {"GET", "/v1/metrics", {{"Authorization", "Bearer " + LastDigit}}}, 401},
      {"longer code", {"GET", "/v1/metrics", {{"Authorization", "Bearer " + Good + "0"}}}, 401},
      {"no code at all", {"GET", "/v1/metrics"}, 401},
      {"empty query token", {"GET", "/v1/metrics?token="}, 401},
      {"health without code", {"GET", "/health"}, 200},
      {"health with trailing slash is guarded", {"GET", "/health/"}, 401},
      {"health with trailing slash once admitted", {"GET", "/health/?token=" + Good}, 404},
      {"unknown path once admitted", {"GET", "/v1/nothing-here?token=" + Good}, 404},
      {"unknown path without code", {"GET", "/nope"}, 401},
      {"ws with POST once admitted", {"POST", "/ws?token=" + Good}, 405},
      {"ws with POST without code", {"POST", "/ws"}, 401},
      {"ws GET without upgrade", {"GET", "/ws?token=" + Good}, 400},
      {"scrape with the code as Prometheus sends it", {"GET", "/metrics", {{"Authorization", "Bearer " + Good}}}, 200},
      {"scrape without code", {"GET", "/metrics"}, 401},
      {"scrape with a wrong code", {"GET", "/metrics", {{"Authorization", "Bearer " + LastDigit}}}, 401},
      {"scrape with POST once admitted", {"POST", "/metrics?token=" + Good}, 405},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto A = fetch(Addr, C.Req);
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Status, C.Status) << A->Body;
  }
  // A refusal must leave a log line naming the peer and the path.
  auto L = logs();
  EXPECT_TRUE(std::any_of(L.begin(), L.end(), [](const std::string& S) {
    return S.find("deny auth 127.0.0.1 /v1/metrics") != std::string::npos;
  }));
}

TEST_F(ServerTest, AddressOutsideAllowListIsForbiddenBeforeTheCode) {
  Config C = config();
  C.AllowCIDRs = {"10.0.0.0/8"};
  ASSERT_TRUE(C.parseAllowlist().has_value());
  start(C);
  struct Case {
    const char* Name;
    Request Req;
    int Status;
  };
  // Neither the right code nor a wrong method changes the 403; only health is answered.
  std::vector<Case> Cases = {
      {"right code", {"GET", "/v1/metrics", {{"Authorization", std::string("Bearer ") + PairCode}}}, 403},
      {"wrong method, right code", {"POST", "/ws?token=" + std::string(PairCode)}, 403},
      {"no code", {"GET", "/v1/metrics"}, 403},
      {"health stays exempt", {"GET", "/health"}, 200},
  };
  for (const auto& Cs : Cases) {
    SCOPED_TRACE(Cs.Name);
    auto A = fetch(Addr, Cs.Req);
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Status, Cs.Status);
  }
  auto L = logs();
  EXPECT_TRUE(std::any_of(L.begin(), L.end(), [](const std::string& S) {
    return S.find("qano: deny ip 127.0.0.1 /v1/metrics\n") != std::string::npos;
  }));
  // Even the request without a code logs no code refusal, which shows that the guard stopped at
  // the address.
  EXPECT_TRUE(std::none_of(L.begin(), L.end(), [](const std::string& S) { return S.find("deny auth") != std::string::npos; }));
}

TEST_F(ServerTest, SetTokenSwitchesCodesOnTheNextRequest) {
  start();
  testclient::TLSClient Conn;  // one keep-alive connection across the change
  ASSERT_TRUE(Conn.connect(Addr).has_value());
  auto Before = Conn.request({"GET", "/v1/metrics?token=123456"});
  ASSERT_TRUE(Before.has_value());
  EXPECT_EQ(Before->Status, 200);
  // Changes the code while Conn stays open. Its next request carries the old code and must fail:
  // admission is judged per request and not remembered for the connection.
  Srv->SetToken("654321");
  EXPECT_EQ(Srv->token(), "654321");
  auto Old = Conn.request({"GET", "/v1/metrics?token=123456"});
  ASSERT_TRUE(Old.has_value());
  EXPECT_EQ(Old->Status, 401);
  EXPECT_EQ(Old->header("Connection"), "close");  // a refusal never keeps its connection
  // Needs a connection of its own, because the refusal closed the earlier one.
  auto New = fetch(Addr, {"GET", "/v1/metrics?token=654321"});
  ASSERT_TRUE(New.has_value());
  EXPECT_EQ(New->Status, 200);
  // The new code was just sent in a query string, so a log line that quoted the full target would
  // expose it here.
  for (const auto& L : logs()) EXPECT_EQ(L.find("654321"), std::string::npos) << L;
}

TEST_F(ServerTest, EmptyPairCodeAdmitsNobody) {
  Config C = config();
  C.Token = "";
  start(C);
  // Neither a header nor a token: both sides are empty, and that must not match.
  for (const Request& R : {Request{"GET", "/v1/metrics"}, Request{"GET", "/v1/metrics?token="},
                           Request{"GET", "/v1/metrics", {{"Authorization", "Bearer "}}}}) {
    SCOPED_TRACE(R.Target);
    auto A = fetch(Addr, R);
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(A->Status, 401);
  }
}

TEST_F(ServerTest, EveryAnswerCarriesNosniffAndNoStore) {
  start();
  for (const char* Target : {"/health", "/v1/metrics?token=123456", "/v1/nothing?token=123456", "/v1/metrics",
                             "/v1/files/progress?token=123456"}) {
    SCOPED_TRACE(Target);
    auto A = fetch(Addr, {"GET", Target});
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(A->header("Cache-Control"), "no-store");
  }
  // The WebSocket layer's own refusals of a bad handshake too.
  struct Upgrade {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Headers;
    int Status;
  } Upgrades[] = {
      {"no key", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Version", "13"}}, 400},
      {"old version",
       {{"Upgrade", "websocket"},
        {"Connection", "Upgrade"},
        {"Sec-WebSocket-Version", "8"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
       426},
  };
  for (const auto& U : Upgrades) {
    SCOPED_TRACE(U.Name);
    auto A = fetch(Addr, {"GET", "/ws?token=123456", U.Headers});
    ASSERT_TRUE(A.has_value()) << A.error().Message;
    EXPECT_EQ(A->Status, U.Status);
    EXPECT_EQ(A->header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(A->header("Cache-Control"), "no-store");
  }
}

// The first sample after a start shows the temperature of a sensor that
// answers, not "none" until a later refresh.
TEST_F(ServerTest, TheFirstMetricsAfterAStartCarryTheSensorsTemperature) {
  testutil::FakeSensorHelper Helper([](const std::string& Path) -> std::string {
    if (Path != "/health" && Path != "/cpu") return "";
    return testutil::FakeSensorHelper::json(R"({"ok":true,"temp":48.75,"sensor":"CPU Package"})");
  });
  CPUSensorConfig Cfg;
  Cfg.HelperPort = Helper.port();
  CPUSensorSeams Seams;
  Seams.PayloadFolder = [Folder = Dir.string()] { return Folder; };  // holds no helper to start
  auto Temps = std::make_shared<CPUTempSources>(Cfg, Seams);
  Ctl = std::make_shared<SourceControl>();
  ServerDeps D;
  D.Metrics = fakeSources(&Stats, Ctl);
  D.Metrics.CPUTemp = [Temps] { return Temps->cpuTempSnapshotFull(); };
  Srv = NewServer(config(), std::move(D));
  Runtime = std::make_unique<IoRuntime>();
  startListener();
  auto A = fetch(Addr, {"GET", "/v1/metrics?token=123456"});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  ASSERT_EQ(A->Status, 200) << A->Body;
  auto J = nlohmann::json::parse(A->Body);
  EXPECT_EQ(J["cpu"]["temp_source"], "package");
  EXPECT_DOUBLE_EQ(J["cpu"]["temp"].get<double>(), 48.8);
  stopListener();
  Listener.reset();
  Srv.reset();  // its sources end before the helper
}

TEST_F(ServerTest, HealthAnswersFourKeysWithLineFeed) {
  start();
  auto A = fetch(Addr, {"POST", "/health"});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  EXPECT_EQ(A->header("Content-Type"), "application/json");
  EXPECT_EQ(A->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(A->header("Cache-Control"), "no-store");
  ASSERT_FALSE(A->Body.empty());
  EXPECT_EQ(A->Body.back(), '\n');
  auto Host = platform::hostName();
  // nlohmann::json sorts its keys when dumped, so comparing with this text also fixes the key
  // order and the compact form. If the host name cannot be read, an empty string is expected.
  nlohmann::json Want = {{"app", "Vantiro"}, {"hostname", Host ? *Host : ""}, {"ok", true}, {"service", "ludrane"}};
  EXPECT_EQ(A->Body, Want.dump() + "\n");
  EXPECT_EQ(A->Body.rfind("{\"app\":\"Vantiro\",\"hostname\":", 0), 0u);
}

TEST_F(ServerTest, ErrorAnswersArePlainTextWithNosniff) {
  start();
  struct Case {
    Request Req;
    int Status;
    const char* Body;
  };
  // One answer from the guard, one for an unknown path and one for a wrong method; all three must
  // share the same plain-text form.
  std::vector<Case> Cases = {
      {{"GET", "/v1/metrics"}, 401, "unauthorized\n"},
      {{"GET", "/x?token=123456"}, 404, "404 page not found\n"},
      {{"PUT", "/ws?token=123456"}, 405, "method\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Req.Target);
    auto A = fetch(Addr, C.Req);
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(A->Status, C.Status);
    EXPECT_EQ(A->Body, C.Body);
    EXPECT_EQ(A->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(A->header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(ServerTest, MetricsAnswersAnyMethodWithLineFeedAndAdvancesAlerts) {
  start();
  for (const char* M : {"GET", "POST"}) {
    SCOPED_TRACE(M);
    auto A = fetch(Addr, {M, "/v1/metrics?token=123456"});
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(A->Status, 200);
    EXPECT_EQ(A->header("Content-Type"), "application/json");
    ASSERT_FALSE(A->Body.empty());
    // Checked apart from the parse below, which skips trailing white space and would not notice a
    // missing line feed.
    EXPECT_EQ(A->Body.back(), '\n');
    auto J = nlohmann::json::parse(A->Body);
    EXPECT_EQ(J["ts"], 1700000000);
    // The fake CPU reads 95 degrees, over the default threshold of 90.
    EXPECT_EQ(J["alerts"], nlohmann::json::array({"cpu_temp"}));
  }
}

TEST(MetricsReuseTest, RequestsWithinAQuarterSecondShareOneSample) {
  FakeStats Stats;
  auto Ctl = std::make_shared<SourceControl>();
  // A clock the test moves by hand, so the 250 ms limit can be hit exactly without sleeping.
  auto Now = std::chrono::steady_clock::time_point() + 1000h;
  ServerDeps D;
  D.Metrics = fakeSources(&Stats, Ctl);
  // Captures Now by reference, so each step in the loop is seen by the server at once. Now is
  // declared before Srv and therefore outlives it.
  D.SampleReuse.Now = [&] { return Now; };
  auto Srv = inProcessServer(std::move(D));
  auto H = Srv->Handler();

  HttpAnswer First = callInProcess(H, pairedRequest("GET", "/v1/metrics"));
  ASSERT_EQ(First.Status, 200);
  EXPECT_EQ(Ctl->Samples.load(), 1);
  struct Case {
    const char* Name;
    std::chrono::milliseconds Later;
    HttpRequest Request;
    int Samples;  // taken so far
  };
  // The bodiless POST in the first case shares a sample, so it is the body and not the method that
  // forces a fresh one.
  HttpRequest WithBody = pairedRequest("POST", "/v1/metrics", "{}");
  WithBody.Headers.emplace_back("Content-Length", "2");
  // Later adds up from case to case. 249 ms after the first sample it is reused; 1 ms more makes
  // 250 and a second is taken. The request with a body takes a third only 1 ms later, and 100 ms
  // after that the third is reused.
  const Case Cases[] = {
      {"249 ms later: the same sample", 249ms, pairedRequest("POST", "/v1/metrics"), 1},
      {"250 ms after it: a fresh one", 1ms, pairedRequest("GET", "/v1/metrics"), 2},
      {"a body is read, then sampled afresh", 1ms, WithBody, 3},
      {"within the window of that one", 100ms, pairedRequest("GET", "/v1/metrics"), 3},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Now += C.Later;
    HttpAnswer A = callInProcess(H, C.Request);
    EXPECT_EQ(A.Status, 200);
    EXPECT_EQ(A.Body, First.Body);  // the fakes read the same every time
    EXPECT_EQ(A.Headers, First.Headers);
    // The bodies are equal whether or not a sample was reused, so only this count tells the two
    // apart.
    EXPECT_EQ(Ctl->Samples.load(), C.Samples);
  }
  // Alerts are evaluated for every answer: the fake's 95 degrees stay over the threshold.
  EXPECT_EQ(nlohmann::json::parse(First.Body)["alerts"], nlohmann::json::array({"cpu_temp"}));
}

// Returns the first value whose name matches exactly, case included. A missing header and an empty
// one both give an empty string.
std::string header(const HttpAnswer& A, std::string_view Name) {
  for (const auto& [N, V] : A.Headers)
    if (N == Name) return V;
  return {};
}

// Created inside each test body instead of serving as a gtest fixture. Stats is declared before
// Srv because the server's sources hold its address.
struct ScrapeFixture {
  ScrapeFixture() {
    D.Metrics = fakeSources(&Stats, Ctl);
    D.Version = "9.9.9";
    // D is moved from here, so anything the server needs must be set in it before this line.
    Srv = inProcessServer(std::move(D));
    H = Srv->Handler();
  }
  // Destroying a thread that is still joinable ends the whole program, so the collector is stopped
  // here too in case runCollector was left early.
  ~ScrapeFixture() { stopCollector(); }
  // Runs the collector until it has broadcast Ticks samples after its first.
  void runCollector(int Ticks) {
    auto [Run, Cancel] = Context::withCancel(Context());
    Cancel_ = Cancel;
    Collector_ = std::thread([this, Run = Run] { Srv->RunCollector(Run, CollectorOptions{5ms}); });
    // Read after the thread has started, so it may already include a sample; the wait then only
    // runs longer. With Ticks at 2, a count of 0 waits for 3 samples and a count of 1 waits for 4.
    int Want = Ctl->Samples.load() + 1 + Ticks;
    EXPECT_TRUE(waitUntil([&] { return Ctl->Samples.load() >= Want; }));
    // The sample is kept after its broadcast; a scrape then finds it.
    EXPECT_TRUE(waitUntil([&] { return scrape().Body.find("vantiro_cpu_load_ratio ") != std::string::npos; }));
    stopCollector();
  }
  // Cancels before joining, since the join would otherwise wait on a collector that was never told
  // to stop. Does nothing if none was started. Cancel_ is not cleared, so after a normal run the
  // destructor calls it a second time.
  void stopCollector() {
    if (Cancel_) Cancel_();
    if (Collector_.joinable()) Collector_.join();
  }
  HttpAnswer scrape(std::vector<std::pair<std::string, std::string>> Extra = {}) {
    HttpRequest R = pairedRequest("GET", "/metrics");
    for (auto& E : Extra) R.Headers.push_back(std::move(E));
    return callInProcess(H, R);
  }

  FakeStats Stats;
  std::shared_ptr<SourceControl> Ctl = std::make_shared<SourceControl>();
  ServerDeps D;
  std::shared_ptr<Server> Srv;
  HttpHandler H;

 private:
  std::function<void()> Cancel_;
  std::thread Collector_;
};

TEST(ScrapeTest, ServesTheCollectorsLatestSampleAndTakesNoneItself) {
  ScrapeFixture F;
  HttpAnswer Before = F.scrape();
  EXPECT_EQ(Before.Status, 200);
  EXPECT_EQ(header(Before, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // Before the collector's first sample, a scrape still succeeds but reports only the build.
  EXPECT_EQ(Before.Body, prometheusText("9.9.9"));  // no tick yet: the build alone
  EXPECT_EQ(F.Ctl->Samples.load(), 0);

  F.runCollector(2);
  // Read once the collector thread has been joined, so from here on only a scrape could raise the
  // count.
  int Taken = F.Ctl->Samples.load();
  // Built by hand from the fake's readings, so the scrape is compared with known values and not
  // with another answer of the server.
  Snapshot Want;
  Want.CPU = {12.5, 95, "package", false};
  Want.GPU = {GPUMetric{0, 50, 60}};
  Want.RAM = {4096, 8192};
  Want.Alerts = {"cpu_temp"};  // 95 degrees, over the default 90
  for (int I = 0; I < 3; ++I) {
    HttpAnswer A = F.scrape();
    EXPECT_EQ(A.Status, 200);
    EXPECT_EQ(A.Body, prometheusText(Want, "9.9.9"));
  }
  EXPECT_EQ(F.Ctl->Samples.load(), Taken);
}

TEST(ScrapeTest, GzipWhenTheRequestAcceptsIt) {
  ScrapeFixture F;
  F.runCollector(1);
  HttpAnswer Plain = F.scrape();
  // The fake's 8192 MiB in bytes: 8192 * 1048576 = 8589934592. It also makes sure that the text
  // compared below holds a real sample and not just the build.
  ASSERT_NE(Plain.Body.find("vantiro_memory_total_bytes 8589934592\n"), std::string::npos) << Plain.Body;
  // A quality of 0 refuses gzip although it is named, "*" accepts it without naming it, and an
  // empty value or another coding alone gets plain text.
  struct Case {
    const char* Accept;
    bool Gzip;
  };
  // What Prometheus sends, then refusals and wildcards.
  const Case Cases[] = {{"gzip", true}, {"identity;q=0.5, gzip;q=1", true}, {"gzip;q=0", false},
                        {"*", true},    {"br", false},                       {"", false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Accept);
    HttpAnswer A = F.scrape({{"Accept-Encoding", C.Accept}});
    EXPECT_EQ(A.Status, 200);
    // Expected on the plain answers too: a cache has to know that the body depends on this header
    // whichever form it stored.
    EXPECT_EQ(header(A, "Vary"), "Accept-Encoding");
    EXPECT_EQ(header(A, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    if (C.Gzip) {
      EXPECT_EQ(header(A, "Content-Encoding"), "gzip");
      // The collector has stopped, so every scrape renders the same sample and the texts can be
      // compared byte for byte.
      EXPECT_EQ(gunzip(A.Body), Plain.Body);
    } else {
      EXPECT_EQ(header(A, "Content-Encoding"), "");
      EXPECT_EQ(A.Body, Plain.Body);
    }
  }
}

// The scrape route is no exception to the guard: an outside address gets 403 even with the code,
// and a permitted one without the code gets 401.
TEST(ScrapeTest, GuardedLikeEveryDataRoute) {
  ScrapeFixture F;
  HttpRequest Outside = pairedRequest("GET", "/metrics");
  Outside.RemoteAddress = "192.0.2.7:5000";
  EXPECT_EQ(callInProcess(F.H, Outside).Status, 403);
  HttpRequest NoCode = pairedRequest("GET", "/metrics");
  NoCode.Headers.clear();
  EXPECT_EQ(callInProcess(F.H, NoCode).Status, 401);
}

}  // namespace
}  // namespace vantiro::apitest

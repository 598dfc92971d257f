// The collector's last hour: /v1/metrics/history over the real listener,
// fed by the collector, next to the stream and /v1/metrics it must not change.
#include "api/metrics_history_api.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/gunzip.hpp"
#include "api/test_client.hpp"

namespace vantiro::apitest {
namespace {

using testclient::fetch;
using testclient::WSClient;

const std::string Auth = std::string("Bearer ") + PairCode;

class HistoryTest : public ApiTest {
 protected:
  // As start(), with a clock that moves one second per sample.
  void startTicking(Config Cfg) {
    Ctl = std::make_shared<SourceControl>();
    ServerDeps D;
    D.Metrics = fakeSources(&Stats, Ctl);
    D.Metrics.UnixNow = [this] { return Clock_++; };
    D.Throttle = std::make_shared<GuessThrottle>(Throttling);
    Srv = NewServer(std::move(Cfg), std::move(D));
    Runtime = std::make_unique<IoRuntime>();
    startListener();
  }
  void runCollector() {
    auto [Run, Cancel] = Context::withCancel(Context());
    Cancel_ = Cancel;
    Collector_ = std::thread([this, Run = Run] { Srv->RunCollector(Run, CollectorOptions{20ms}); });
  }
  void TearDown() override {
    if (Cancel_) Cancel_();
    if (Collector_.joinable()) Collector_.join();
    ApiTest::TearDown();
  }
  testclient::Answer history(std::string Query = "", std::vector<std::pair<std::string, std::string>> Headers = {}) {
    Headers.emplace_back("Authorization", Auth);
    auto A = fetch(Addr, {"GET", "/v1/metrics/history" + Query, Headers});
    EXPECT_TRUE(A.has_value()) << A.error().Message;
    return A ? *A : testclient::Answer{};
  }

  std::atomic<std::int64_t> Clock_{1700000000};
  std::function<void()> Cancel_;
  std::thread Collector_;
};

// Every sample the stream sent is in the history, byte for byte, in order;
// since= answers only what came after the sample named.
TEST_F(HistoryTest, AnswersTheStreamsSamplesOldestFirstAndSince) {
  startTicking(config());
  WSClient C;
  ASSERT_TRUE(C.connect(Addr, "/ws?token=" + std::string(PairCode)).has_value());
  ASSERT_TRUE(waitUntil([&] { return Srv->hub()->clientCount() == 1; }));
  runCollector();
  std::vector<std::string> Sent;
  while (Sent.size() < 4) {
    auto M = C.readText(3s);
    ASSERT_TRUE(M.has_value()) << M.error().Message;
    Sent.push_back(*M);
  }
  Cancel_();
  Collector_.join();

  auto A = history();
  ASSERT_EQ(A.Status, 200) << A.Body;
  EXPECT_EQ(A.header("Content-Type"), "application/json");
  EXPECT_EQ(A.header("Vary"), "Accept-Encoding");
  ASSERT_FALSE(A.Body.empty());
  EXPECT_EQ(A.Body.back(), '\n');
  // Ordered, so that an entry dumps as the stream wrote it.
  auto J = nlohmann::ordered_json::parse(A.Body);
  // The configuration's interval (3 s by default) and thresholds; keys in order.
  EXPECT_EQ(A.Body.rfind(R"({"interval_sec":3,"samples":[{"ts":)", 0), 0u) << A.Body.substr(0, 80);
  EXPECT_EQ(J["thresholds"].dump(), R"({"cpu_temp":90,"gpu_temp":85})");
  std::vector<std::string> Kept;
  for (const auto& S : J["samples"]) Kept.push_back(S.dump());
  ASSERT_GE(Kept.size(), Sent.size());
  // Every message was one of the history's, in the same order (a tick may
  // have come after the last message read).
  auto First = std::find(Kept.begin(), Kept.end(), Sent[0]);
  ASSERT_NE(First, Kept.end()) << Sent[0];
  EXPECT_EQ(std::vector<std::string>(First, First + Sent.size()), Sent);
  for (std::size_t I = 1; I < Kept.size(); ++I) EXPECT_LT(J["samples"][I - 1]["ts"], J["samples"][I]["ts"]);

  const std::int64_t Newest = J["samples"].back()["ts"];
  struct Case {
    std::string Query;
    std::size_t Count;
  };
  const Case Cases[] = {
      {"?since=" + std::to_string(Newest), 0},
      {"?since=" + std::to_string(Newest - 2), 2},
      {"?since=0", Kept.size()},
      {"?since=-5&x=1", Kept.size()},
  };
  for (const Case& Cs : Cases) {
    SCOPED_TRACE(Cs.Query);
    auto Part = history(Cs.Query);
    ASSERT_EQ(Part.Status, 200);
    auto P = nlohmann::ordered_json::parse(Part.Body);
    ASSERT_EQ(P["samples"].size(), Cs.Count);
    if (Cs.Count) {
      EXPECT_EQ(P["samples"].back().dump(), Kept.back());
    }
  }
  for (const char* Bad : {"?since=", "?since=12x", "?since=1.5", "?since=99999999999999999999"}) {
    SCOPED_TRACE(Bad);
    auto Refused = history(Bad);
    EXPECT_EQ(Refused.Status, 400);
    EXPECT_EQ(Refused.Body, "bad request\n");
  }
}

TEST_F(HistoryTest, CompressedWhenAskedAndGuardedLikeEveryDataRoute) {
  Config Cfg = config();
  Cfg.IntervalSec = 1;
  startTicking(Cfg);
  // A full hour at one a second, written in more than one piece.
  for (std::int64_t T = 0; T < 3600; ++T) {
    Snapshot S;
    S.TS = 1700000000 + T;
    S.CPU = {double(T % 1000) / 10, 40 + double(T % 7), "package", false};
    S.GPU = {GPUMetric{0, double(T % 100), 61, {}}};
    S.RAM = {4096 + std::uint64_t(T % 50), 16384};
    Srv->history()->push(S);
  }
  auto Plain = history();
  ASSERT_EQ(Plain.Status, 200);
  EXPECT_EQ(Plain.header("Content-Encoding"), "");
  EXPECT_EQ(nlohmann::json::parse(Plain.Body)["samples"].size(), 3600u);
  for (const char* Accept : {"gzip", "gzip, deflate, br"}) {
    SCOPED_TRACE(Accept);
    auto Z = history("", {{"Accept-Encoding", Accept}});
    ASSERT_EQ(Z.Status, 200);
    EXPECT_EQ(Z.header("Content-Encoding"), "gzip");
    EXPECT_EQ(Z.header("Vary"), "Accept-Encoding");
    EXPECT_LT(Z.Body.size(), Plain.Body.size() / 4);
    EXPECT_EQ(gunzip(Z.Body), Plain.Body);
  }
  auto Since = history("?since=1700003597", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(nlohmann::json::parse(gunzip(Since.Body))["samples"].size(), 2u);

  struct Case {
    const char* Name;
    testclient::Request Req;
    int Status;
  };
  const Case Cases[] = {
      {"no code", {"GET", "/v1/metrics/history"}, 401},
      {"wrong code", {"GET", "/v1/metrics/history", {{"Authorization", "Bearer 000000"}}}, 401},
      {"code in the query", {"GET", "/v1/metrics/history?token=" + std::string(PairCode)}, 200},
      {"POST once admitted", {"POST", "/v1/metrics/history", {{"Authorization", Auth}}}, 405},
      {"a trailing slash is another path", {"GET", "/v1/metrics/history/", {{"Authorization", Auth}}}, 404},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto A = fetch(Addr, C.Req);
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(A->Status, C.Status);
  }
  HttpRequest Outside = pairedRequest("GET", "/v1/metrics/history");
  Outside.RemoteAddress = "192.0.2.7:5000";
  EXPECT_EQ(callInProcess(Srv->Handler(), Outside).Status, 403);
}

// The history must leave the stream and /v1/metrics as they were: the
// same bytes, with the collector feeding it.
TEST_F(HistoryTest, StreamAndMetricsAnswerKeepTheirBytes) {
  start();
  const std::string Want =
      R"({"ts":1700000000,"cpu":{"usage":12.5,"temp":95,"temp_source":"package"},"gpu":[{"id":0,"usage":50,"temp":60}],)"
      R"("ram":{"used_mb":4096,"total_mb":8192},"alerts":["cpu_temp"]})";
  WSClient C;
  ASSERT_TRUE(C.connect(Addr, "/ws?token=" + std::string(PairCode)).has_value());
  ASSERT_TRUE(waitUntil([&] { return Srv->hub()->clientCount() == 1; }));
  runCollector();
  for (int I = 0; I < 2; ++I) {
    auto M = C.readText(3s);
    ASSERT_TRUE(M.has_value());
    EXPECT_EQ(*M, Want);
  }
  auto A = fetch(Addr, {"GET", "/v1/metrics", {{"Authorization", Auth}}});
  ASSERT_TRUE(A.has_value());
  EXPECT_EQ(A->Body, Want + "\n");
  std::vector<std::pair<std::string, std::string>> Headers;
  for (const auto& [K, V] : A->Headers)
    if (K != "Date") Headers.emplace_back(K, V);
  const std::vector<std::pair<std::string, std::string>> WantHeaders = {
      {"Content-Type", "application/json"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Content-Length", std::to_string(Want.size() + 1)}};
  EXPECT_EQ(Headers, WantHeaders);
}

}  // namespace
}  // namespace vantiro::apitest

// The power routes in process, over a fake clock, with the fake tools
// recording the command lines.
#include "api/power.hpp"

#include <gtest/gtest.h>

#include <deque>

#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/server.hpp"
#include "fakes/fake_launcher.hpp"
#include "fakes/fake_tools.hpp"
#include "log_capture.hpp"

namespace vantiro::apitest {
namespace {

// Stands still until advance() is called, which makes the limits of 60 s and 120 s testable to the
// second without waiting.
class FakeClock final : public PowerClock {
 public:
  // Challenge IDs are this time in nanoseconds, so it also fixes the ID that the exact-answer test
  // expects.
  std::chrono::system_clock::time_point Wall{std::chrono::seconds(1766325000)};
  std::chrono::steady_clock::time_point Steady{std::chrono::hours(1000)};
  // Moves both clocks by the same amount, so a step means the same span whichever of the two the
  // code under test reads.
  void advance(std::chrono::milliseconds D) {
    Wall += D;
    Steady += D;
  }
  std::chrono::system_clock::time_point wallNow() override { return Wall; }
  std::chrono::steady_clock::time_point steadyNow() override { return Steady; }
};

class PowerRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uses the system's real command lines but starts them through the fake launcher, so they are
    // recorded and the machine stays on.
    build(runnerPowerCommands(systemPowerCommandLines(), fakes::fakeLauncher(Fakes)));
  }
  testutil::LogCapture Quiet_{testutil::LogCapture::Discard};

  // Makes a new server with no challenge, no failure count and no lock-out, which is how a test
  // starts afresh. Clock, Bytes and Counter belong to the fixture and carry on from where they
  // were.
  void build(std::shared_ptr<PowerCommands> Cmds) {
    ServerDeps D;
    D.PowerCmds = std::move(Cmds);
    D.PowerTime = Clock;
    // Captures the fixture itself, so a test can queue bytes or switch failures on after the
    // server has been built.
    D.Random = [this](std::span<std::uint8_t> Out) -> Status {
      if (RandomFails) return fail("no entropy");
      for (auto& B : Out) {
        if (Bytes.empty()) {
          // The remainder keeps the byte below 250, the range in which a byte is used and not
          // drawn again. Bytes 7 to 12, for instance, stand for the digits 789012.
          B = static_cast<std::uint8_t>(Counter++ % 250);
        } else {
          B = Bytes.front();
          Bytes.pop_front();
        }
      }
      return ok();
    };
    Srv = inProcessServer(std::move(D));
    // Has to be taken again after each build, because the earlier handler came from the server
    // just replaced.
    H = Srv->Handler();
  }

  HttpAnswer call(const std::string& Method, const std::string& Path, const std::string& Body = {}) {
    return callInProcess(H, pairedRequest(Method, Path, Body));
  }

  fakes::FakeTools Fakes;
  std::shared_ptr<FakeClock> Clock = std::make_shared<FakeClock>();
  std::deque<std::uint8_t> Bytes;
  unsigned Counter = 7;
  bool RandomFails = false;
  std::shared_ptr<Server> Srv;
  HttpHandler H;
};

// One step of a scenario. Bodies may name the latest challenge ($ID, $CODE)
// or the one before it ($OLDID, $OLDCODE); a successful request updates them.
struct Step {
  // The clock moves by this much before the step's request is sent, so the times of a scenario add
  // up from step to step.
  int AdvanceSec;
  std::string Method, Route, Body;
  int Status;
  std::string Answer;  // exact body; "" for a 200 request (checked apart)
};

const std::string Right = R"({"challenge_id":"$ID","code":"$CODE"})";
// The trailing x makes this differ from any six-digit code, so the step cannot succeed by chance.
const std::string WrongCode = R"({"challenge_id":"$ID","code":"000000x"})";
// The extra leading digit makes the ID wrong while the code stays right, so the refusal can only
// come from the ID.
const std::string WrongId = R"({"challenge_id":"1$ID","code":"$CODE"})";
const std::string Old = R"({"challenge_id":"$OLDID","code":"$OLDCODE"})";
const std::string Locked = "locked\n", BadChallenge = "invalid challenge\n", BadCode = "invalid code\n";
const std::string ShutdownOk = "{\"action\":\"shutdown\",\"ok\":true}\n";
const std::string SleepOk = "{\"action\":\"sleep\",\"ok\":true}\n";
const char* ShutdownReq = "/v1/power/shutdown/request";
const char* SleepReq = "/v1/power/sleep/request";
const char* ShutdownConfirm = "/v1/power/shutdown/confirm";
const char* SleepConfirm = "/v1/power/sleep/confirm";

TEST_F(PowerRoutes, Scenarios) {
  struct Scenario {
    const char* Name;
    std::vector<Step> Steps;
  };
  const std::vector<Scenario> Scenarios = {
      {"confirm once, then the challenge is used up",
       {{0, "POST", ShutdownReq, "", 200, ""},
        {59, "POST", ShutdownConfirm, Right, 200, ShutdownOk},
        {0, "POST", ShutdownConfirm, Right, 403, BadChallenge}}},
      {"the sleep route confirms a shutdown",
       {{0, "POST", ShutdownReq, "", 200, ""}, {0, "POST", SleepConfirm, Right, 200, ShutdownOk}}},
      {"sleep on the shutdown route",
       {{0, "POST", SleepReq, "", 200, ""}, {0, "POST", ShutdownConfirm, Right, 200, SleepOk}}},
      {"valid for 60 s, expired at 61 s and counted",
       {{0, "POST", ShutdownReq, "", 200, ""}, {60, "POST", ShutdownConfirm, WrongCode, 403, BadCode},
        {1, "POST", ShutdownConfirm, Right, 403, BadChallenge}, {0, "POST", ShutdownConfirm, WrongCode, 403, BadChallenge},
        {0, "POST", ShutdownConfirm, WrongCode, 403, BadChallenge},
        {0, "POST", ShutdownConfirm, WrongCode, 403, BadChallenge},
        {0, "POST", ShutdownReq, "", 429, Locked}}},
      {"four wrong codes and a wrong ID lock both routes for 120 s",
       {{0, "POST", ShutdownReq, "", 200, ""}, {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode},
        {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode}, {0, "POST", SleepConfirm, WrongCode, 403, BadCode},
        {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode}, {0, "POST", ShutdownConfirm, WrongId, 403, BadChallenge},
        {0, "POST", ShutdownConfirm, Right, 429, Locked}, {0, "POST", SleepReq, "", 429, Locked},
        {0, "POST", ShutdownConfirm, "not json", 400, "bad request\n"},
        {0, "POST", "/v1/power/shutdown/abort", "", 200, "{\"ok\":true}\n"},
        {119, "POST", ShutdownConfirm, Right, 429, Locked},
        // The lock-out ends by time alone; the old challenge is still there
        // and the count starts again from zero.
        {1, "POST", ShutdownConfirm, Right, 403, BadChallenge}, {0, "POST", ShutdownReq, "", 200, ""},
        {0, "POST", ShutdownConfirm, Right, 200, ShutdownOk}}},
      {"failures count across requests",
       {{0, "POST", ShutdownReq, "", 200, ""}, {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode},
        {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode}, {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode},
        {0, "POST", SleepReq, "", 200, ""}, {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode},
        {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode}, {0, "POST", ShutdownConfirm, Right, 429, Locked}}},
      {"a success resets the count",
       {{0, "POST", ShutdownReq, "", 200, ""}, {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode},
        {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode}, {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode},
        {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode}, {0, "POST", ShutdownConfirm, Right, 200, ShutdownOk},
        {0, "POST", ShutdownReq, "", 200, ""}, {0, "POST", ShutdownConfirm, WrongCode, 403, BadCode},
        {0, "POST", ShutdownConfirm, Right, 200, ShutdownOk}}},
      {"only the latest of two requests is accepted",
       {{0, "POST", ShutdownReq, "", 200, ""}, {1, "POST", SleepReq, "", 200, ""},
        {0, "POST", SleepConfirm, Old, 403, BadChallenge}, {0, "POST", SleepConfirm, Right, 200, SleepOk}}},
      {"bodies that do not fit are refused before anything is counted",
       {{0, "POST", ShutdownReq, "", 200, ""},
        {0, "POST", ShutdownConfirm, "", 400, "bad request\n"},
        {0, "POST", ShutdownConfirm, "[]", 400, "bad request\n"},
        {0, "POST", ShutdownConfirm, R"({"challenge_id":1,"code":"1"})", 400, "bad request\n"},
        {0, "POST", ShutdownConfirm, R"({"challenge_id":"$ID","code":"$CODE"} x)", 400, "bad request\n"},
        {0, "POST", ShutdownConfirm, "{}", 403, BadChallenge},
        {0, "POST", ShutdownConfirm, R"({"challenge_id":"$ID","code":"$CODE","extra":[1]})", 200, ShutdownOk}}},
      {"other methods",
       {{0, "GET", ShutdownReq, "", 405, "method\n"}, {0, "PUT", SleepConfirm, Right, 405, "method\n"},
        {0, "GET", "/v1/power/shutdown/abort", "", 405, "method\n"}}},
      {"no challenge at all", {{0, "POST", SleepConfirm, Right, 403, BadChallenge}}},
  };
  // Each again with the wall clock jumping an hour forward and back before
  // every step: expiry and lock-out follow the steady clock alone.
  for (bool Jumps : {false, true})
  for (const Scenario& Sc : Scenarios) {
    SCOPED_TRACE(std::string(Sc.Name) + (Jumps ? ", wall clock jumping" : ""));
    build(runnerPowerCommands(systemPowerCommandLines(), fakes::fakeLauncher(Fakes)));
    std::string Id, Code, OldId, OldCode;
    for (std::size_t I = 0; I < Sc.Steps.size(); ++I) {
      const Step& S = Sc.Steps[I];
      SCOPED_TRACE("step " + std::to_string(I + 1) + ": " + S.Method + " " + S.Route + " " + S.Body);
      Clock->advance(std::chrono::seconds(S.AdvanceSec));
      if (Jumps) Clock->Wall += I % 2 == 0 ? std::chrono::hours(1) : -std::chrono::hours(1);
      std::string B = S.Body;
      for (auto [Key, Val] : {std::pair{"$OLDID", OldId}, {"$OLDCODE", OldCode}, {"$ID", Id}, {"$CODE", Code}})
        for (std::size_t P; (P = B.find(Key)) != std::string::npos;) B.replace(P, std::string(Key).size(), Val);
      HttpAnswer A = call(S.Method, S.Route, B);
      ASSERT_EQ(A.Status, S.Status) << A.Body;
      if (S.Answer.empty()) {
        auto J = nlohmann::json::parse(A.Body);
        OldId = Id;
        OldCode = Code;
        Id = J.at("challenge_id");
        Code = J.at("code");
      } else {
        EXPECT_EQ(A.Body, S.Answer);
      }
    }
  }
}

TEST_F(PowerRoutes, RequestAnswerAndTheExactCommandLines) {
  // A digit is the byte modulo 10, so 15 gives 5 and the last six bytes give 012345. Bytes from
  // 250 up are refused because 0 to 249 holds every digit equally often, 25 times, while 250 to
  // 255 would favour 0 to 5.
  Bytes = {250, 255, 0, 1, 2, 3, 4, 15};  // 250 and up are drawn again; the leading zero stays
  HttpAnswer A = call("POST", ShutdownReq);
  ASSERT_EQ(A.Status, 200);
  // The start time of 1766325000 s becomes 1766325000000000000 ns, which has the 19 digits checked
  // below.
  std::string Id = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock->Wall.time_since_epoch()).count());
  EXPECT_EQ(Id.size(), 19u);
  EXPECT_EQ(A.Body, "{\"action\":\"shutdown\",\"challenge_id\":\"" + Id +
                        "\",\"code\":\"012345\",\"expires_in_sec\":60}\n");
  EXPECT_EQ(A.Headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}}));
  ASSERT_EQ(call("POST", ShutdownConfirm, R"({"challenge_id":")" + Id + R"(","code":"012345"})").Status, 200);

  Bytes = {9, 9, 9, 9, 9, 9};
  std::string SleepId = nlohmann::json::parse(call("POST", SleepReq).Body).at("challenge_id");
  Clock->advance(std::chrono::seconds(1));
  ASSERT_EQ(call("POST", SleepConfirm, R"({"challenge_id":")" + SleepId + R"(","code":"999999"})").Status, 200);
  EXPECT_EQ(call("POST", "/v1/power/shutdown/abort").Body, "{\"ok\":true}\n");

  PowerCommandLines L = systemPowerCommandLines();
  // The answer to a confirmation does not show that the command has already been recorded, so the
  // test waits for the calls before it reads them.
  ASSERT_TRUE(Fakes.waitForCalls(L.Sleep.Program, 1));
  // Two calls, because starting a shutdown and aborting one run the same program with different
  // arguments.
  ASSERT_TRUE(Fakes.waitForCalls("shutdown", 2));
  EXPECT_EQ(Fakes.calls(L.Sleep.Program)[0].args(), L.Sleep.Args);
  std::vector<std::vector<std::string>> Shutdowns;
  for (const auto& C : Fakes.calls("shutdown")) Shutdowns.push_back(C.args());
  std::sort(Shutdowns.begin(), Shutdowns.end());  // a detached start and a wait finish in any order
  std::vector<std::vector<std::string>> Want = {L.Shutdown.Args, L.Abort.Args};
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(Shutdowns, Want);
}

TEST_F(PowerRoutes, RandomAndStartFailures) {
  auto First = nlohmann::json::parse(call("POST", ShutdownReq).Body);
  // The request below must fail without touching the challenge held in First.
  RandomFails = true;
  HttpAnswer A = call("POST", SleepReq);
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "error\n");
  RandomFails = false;
  // The earlier challenge stays in place.
  A = call("POST", SleepConfirm,
           nlohmann::json({{"challenge_id", First["challenge_id"]}, {"code", First["code"]}}).dump());
  EXPECT_EQ(A.Body, ShutdownOk);

  // The default seam refuses: the start fails, yet the challenge is used up
  // and the count is zero.
  for (auto [Req, Confirm, Want] : {std::tuple{ShutdownReq, SleepConfirm, "shutdown failed\n"},
                                    std::tuple{SleepReq, ShutdownConfirm, "sleep failed\n"}}) {
    SCOPED_TRACE(Want);
    build(refusingPowerCommands());
    // Four failures, one short of the lock-out. If the failed start below did not clear the count,
    // the repeated confirmation would be the fifth failure and the closing request would get 429
    // instead of 200.
    for (int I = 0; I < 4; ++I) ASSERT_EQ(call("POST", Confirm, "{}").Status, 403);
    auto J = nlohmann::json::parse(call("POST", Req).Body);
    std::string Ok = nlohmann::json({{"challenge_id", J["challenge_id"]}, {"code", J["code"]}}).dump();
    A = call("POST", Confirm, Ok);
    EXPECT_EQ(A.Status, 500);
    EXPECT_EQ(A.Body, Want);
    // Sends the same right pair again: the start failed, but the challenge was spent all the same.
    EXPECT_EQ(call("POST", Confirm, Ok).Body, BadChallenge);  // counted once, not locked
    EXPECT_EQ(call("POST", Req).Status, 200);
  }
  // The server still has the refusing commands from the last round, so abort answers ok even when
  // its command cannot be started.
  EXPECT_EQ(call("POST", "/v1/power/shutdown/abort").Body, "{\"ok\":true}\n");
}

TEST(PowerRandom, CodesAreDigitsAndSourceFailuresFail) {
  // Draws from the system's random source, so only the length and the characters can be checked,
  // not the value.
  auto Code = randomCode(6, platform::secureRandom());
  ASSERT_TRUE(Code);
  ASSERT_EQ(Code->size(), 6u);
  for (char C : *Code) EXPECT_TRUE(C >= '0' && C <= '9');
  // A source that fails must give no code at all, rather than one made from bytes that were not
  // filled in.
  EXPECT_FALSE(randomCode(6, [](std::span<std::uint8_t>) -> Status { return fail("x"); }));
}

}  // namespace
}  // namespace vantiro::apitest

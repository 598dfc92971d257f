// The process routes in process: answer shapes over a fake source, and
// termination of a process the test started through the OS source.
#include "api/process_api.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/server.hpp"
#include "fakes/fake_process_source.hpp"
#include "fakes/fake_tools.hpp"
#include "log_capture.hpp"

namespace vantiro::apitest {
namespace {

// Exercises the process list and kill routes through a complete server handler, without a
// connection. Each test hands a process source to build, which has to come before call because
// call uses the handler that build stores. The first two tests keep their own pointer to the fake,
// so they can change its table or read its kill record between requests. The last one uses the OS
// source instead and ends a real child process.
constexpr std::uint64_t MiB = 1024 * 1024;

class ProcessRoutes : public ::testing::Test {
 protected:
  // Declared ahead of Srv and H, so it is destroyed after them and still catches anything logged
  // while they go down.
  testutil::LogCapture Quiet_{testutil::LogCapture::Discard};

  void build(std::shared_ptr<ProcessSource> Src) {
    ServerDeps D;
    D.Processes = std::move(Src);
    Srv = inProcessServer(std::move(D));
    H = Srv->Handler();
  }
  // Needs build first. The request passes the guard as well as the route, which is why it is made
  // as a paired one.
  HttpAnswer call(const std::string& Method, const std::string& Path, const std::string& Body = {}) {
    return callInProcess(H, pairedRequest(Method, Path, Body));
  }

  std::shared_ptr<Server> Srv;
  HttpHandler H;
};

// Sizes are cut to whole MiB, not rounded: MiB - 1 shows as 0. CPU is time used over lifetime:
// 1.225 s in 10 s is 12.25 percent, shown as 12.3. alpha.exe leads Beta.exe although both show 3,
// as it holds 7 bytes more.
TEST_F(ProcessRoutes, ListShapeKeyOrderAndNumbers) {
  auto Src = std::make_shared<testutil::FakeProcessSource>();
  Src->add(100, "Beta.exe", 3 * MiB);
  Src->add(101, "alpha.exe", 3 * MiB + 7);
  // back() is the row added last, so these two lines must stay directly after alpha.exe is added.
  Src->Table.back().second.Figures.CpuSeconds = 1.225;
  Src->Table.back().second.Figures.LifeSeconds = 10;
  Src->add(102, "quo\"te.exe", MiB - 1);
  // At 900 MiB this would head the list, yet the expected answer leaves it out; the upper-case
  // spelling must not let it through.
  Src->add(103, "EXPLORER.EXE", 900 * MiB);
  build(Src);
  HttpAnswer A = call("GET", "/v1/processes");
  ASSERT_EQ(A.Status, 200);
  // Compared as raw text, since parsing would hide the key order and whether a number is written 0
  // or 0.0.
  EXPECT_EQ(A.Body,
            "{\"processes\":[{\"pid\":101,\"name\":\"alpha.exe\",\"rss_mb\":3,\"cpu\":12.3},"
            "{\"pid\":100,\"name\":\"Beta.exe\",\"rss_mb\":3,\"cpu\":0},"
            "{\"pid\":102,\"name\":\"quo\\\"te.exe\",\"rss_mb\":0,\"cpu\":0}]}\n");
  EXPECT_EQ(A.Headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}}));

  // The server reads the same fake object, so changes made here show in the next answer without
  // another build.
  Src->Table.clear();
  EXPECT_EQ(call("GET", "/v1/processes").Body, "{\"processes\":[]}\n");
  Src->EnumerateFails = true;
  A = call("GET", "/v1/processes");
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "list failed\n");
  EXPECT_EQ(call("POST", "/v1/processes").Status, 405);
}

TEST_F(ProcessRoutes, KillRequestsAsTabled) {
  auto Src = std::make_shared<testutil::FakeProcessSource>();
  Src->add(50, "svchost.exe");
  Src->add(51, "notepad.exe");
  build(Src);
  std::string Twenty, TwentyOne;
  // Pids 1000 to 1019 make exactly twenty, the longest list accepted; one more is refused as a
  // whole. None is in the fake's table, so the accepted list comes back entirely denied.
  for (int I = 0; I < 20; ++I) {
    if (I) Twenty += ',';
    Twenty += std::to_string(1000 + I);
  }
  TwentyOne = Twenty + ",1020";
  // Both answer lists keep the request's order, and a repeated pid is reported each time.
  // 4294967347 is 2^32 + 51: cut to 32 bits it would become 51, the running notepad.exe, so it has
  // to be refused instead.
  struct Case {
    const char* Name;
    std::string Method, Body;
    int Status;
    std::string Answer;
  } Cases[] = {
      {"protected, low, missing, killed, repeated", "POST", R"({"pids":[50,4,999,51,51],"x":"y"})", 200,
       "{\"denied\":[50,4,999],\"killed\":[51,51]}\n"},
      {"nothing killed is an empty list", "POST", R"({"pids":[999]})", 200, "{\"denied\":[999],\"killed\":[]}\n"},
      {"twenty", "POST", "{\"pids\":[" + Twenty + "]}", 200, "{\"denied\":[" + Twenty + "],\"killed\":[]}\n"},
      {"twenty-one", "POST", "{\"pids\":[" + TwentyOne + "]}", 400, "too many\n"},
      {"empty", "POST", R"({"pids":[]})", 400, "bad request\n"},
      {"missing", "POST", R"({"x":[1]})", 400, "bad request\n"},
      {"text", "POST", R"({"pids":"51"})", 400, "bad request\n"},
      {"fraction", "POST", R"({"pids":[51.5]})", 400, "bad request\n"},
      {"beyond 32 bits", "POST", R"({"pids":[4294967347]})", 400, "bad request\n"},
      {"not json", "POST", "pids=51", 400, "bad request\n"},
      {"get", "GET", "", 405, "method\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // All cases share one source; without this, the kill in the first case would fail the later
    // refusals.
    Src->Terminated.clear();
    HttpAnswer A = call(C.Method, "/v1/processes/kill", C.Body);
    EXPECT_EQ(A.Status, C.Status);
    EXPECT_EQ(A.Body, C.Answer);
    if (C.Status != 200) {
      EXPECT_TRUE(Src->Terminated.empty());
    }
  }
}

TEST_F(ProcessRoutes, EndsAChildOfTheTestButNeverTheAgent) {
  build(sharedOsProcessSource());
  fakes::FakeTools F;
  // Sleeps far longer than the 5 s waited at the end, so a child found gone was ended by the route
  // and did not simply finish.
  F.setScenario("taskkill", {.SleepMs = 30000});
  ASSERT_TRUE(startDetached(hiddenCmd(F.toolPath("taskkill"), {})));
  // The call record must exist before its first entry is read for the pid.
  ASSERT_TRUE(F.waitForCalls("taskkill", 1));
  auto Child = static_cast<std::int32_t>(F.calls("taskkill")[0].Pid);
  auto Self = static_cast<std::int32_t>(platform::currentProcessId());

  // ordered_json keeps the keys as they were sent; the plain json type would sort them and make
  // the key check below meaningless.
  auto List = nlohmann::ordered_json::parse(call("GET", "/v1/processes").Body);
  for (const auto& Row : List.at("processes")) {
    EXPECT_EQ(std::vector<std::string>({"pid", "name", "rss_mb", "cpu"}),
              (std::vector<std::string>{Row.begin().key(), std::next(Row.begin()).key(),
                                        std::next(Row.begin(), 2).key(), std::next(Row.begin(), 3).key()}));
    EXPECT_NE(Row.at("pid").get<std::int32_t>(), Self);
    EXPECT_GT(Row.at("pid").get<std::int32_t>(), 4);
  }

  // The server runs inside this process, so Self is the agent's own pid. It must be denied without
  // stopping the child named in the same request from being killed.
  HttpAnswer A = call("POST", "/v1/processes/kill",
                      "{\"pids\":[" + std::to_string(Self) + ",4," + std::to_string(Child) + "]}");
  EXPECT_EQ(A.Body, "{\"denied\":[" + std::to_string(Self) + ",4],\"killed\":[" + std::to_string(Child) + "]}\n");
  bool Gone = false;
  // A terminated process may take a moment to disappear, so this polls up to 100 times, 50 ms
  // apart. Gone is set inside the condition and keeps the last result.
  for (int I = 0; I < 100 && !(Gone = !fakes::processAlive(static_cast<std::uint32_t>(Child))); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Gone);
}

}  // namespace
}  // namespace vantiro::apitest

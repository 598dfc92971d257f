// The retry of a listener whose port is taken: its waits, what it logs, and
// the headless run ("service") binding a port freed after its start.
#include "app/listen_retry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "api/https_server.hpp"
#include "api/test_client.hpp"
#include "app/agent_program.hpp"
#include "core/config.hpp"
#include "core/tlsgen.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;

TEST(ListenBackoffTest, WaitsDoubleFromTheFirstToTheLongest) {
  ListenBackoff B;
  std::vector<long long> Got;
  for (int I = 0; I < 8; ++I) Got.push_back(B.nextDelay().count());
  EXPECT_EQ(Got, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  ListenBackoff Short({20ms, 50ms});
  EXPECT_EQ(Short.nextDelay(), 20ms);
  EXPECT_EQ(Short.nextDelay(), 40ms);
  EXPECT_EQ(Short.nextDelay(), 50ms);
}

TEST(ListenBackoffTest, EachErrorIsNewOnce) {
  ListenBackoff B;
  struct Step {
    const char* Error;
    bool New;
  } Steps[] = {{"in use", true}, {"in use", false}, {"denied", true}, {"in use", false}, {"denied", false}};
  for (const auto& S : Steps) EXPECT_EQ(B.failed(S.Error), S.New) << S.Error;
}

TEST(ListenBackoffTest, KeepListeningStopsWhenTheRunEnds) {
  auto [Run, CancelRun] = Context::withCancel(Context());
  auto Cancel = CancelRun;
  ListenBackoff B({5ms, 5ms});
  int Calls = 0;
  std::vector<std::pair<std::string, bool>> Seen;
  auto L = keepListening(
      Run, B,
      [&]() -> Result<std::shared_ptr<HttpsListener>> {
        if (++Calls == 3) Cancel();
        return fail(Calls == 1 ? "first" : "again");
      },
      [&](const std::string& E, bool New) { Seen.emplace_back(E, New); });
  EXPECT_EQ(L, nullptr);
  EXPECT_EQ(Calls, 3);
  EXPECT_EQ(Seen, (std::vector<std::pair<std::string, bool>>{{"first", true}, {"again", true}, {"again", false}}));
}

// "service" as the console and the service manager run it: a port held at
// the start is bound once it is free, and the listening line says so.
TEST(AgentProgramTest, APortTakenAtTheStartIsBoundOnceItIsFreed) {
  testutil::TempDir Temp{"vt-agent-program"};
  testutil::LogCapture Log;
  IoRuntime HolderRt;
  std::shared_ptr<HttpsListener> Holder;
  {
    auto H = HttpsListener::listen(HolderRt, "127.0.0.1:0", [](const HttpRequest&) { return Dispatch{}; });
    ASSERT_TRUE(H);
    Holder = *H;
  }
  const std::string Address = Holder->localAddress();
  Config Cfg;
  Cfg.Token = "482913";
  Cfg.Listen = Address;
  Cfg.AllowCIDRs = {"127.0.0.1/32"};
  ASSERT_TRUE(Cfg.parseAllowlist());
  const std::string Cert = platform::absJoin(Temp.str(), "cert.pem"), Key = platform::absJoin(Temp.str(), "key.pem");
  ASSERT_TRUE(ensureTLSFiles(Cert, Key));
  ServerDeps Deps;
  const std::string Desktop = platform::absJoin(Temp.str(), "Desktop");
  std::filesystem::create_directories(std::filesystem::u8path(Desktop));
  Deps.Files.DesktopDir = [Desktop] { return Desktop; };
  AgentTimings T;
  T.Retry = {20ms, 80ms};
  AgentProgram Program(Cfg, Cert, Key, std::move(Deps), T);

  Status Started = Program.Start();
  ASSERT_FALSE(Started);
  EXPECT_EQ(Started.error().Message.rfind("listen tcp " + Address + ": ", 0), 0u) << Started.error().Message;
  ASSERT_TRUE(Program.listenerError());
  std::this_thread::sleep_for(300ms);  // several attempts, each failing the same way
  for (const std::string& M : Log.messages()) EXPECT_EQ(M.rfind("listen error: ", 0), std::string::npos) << M;

  Holder->shutdown(0ms);
  Holder.reset();
  const std::string Listening = "Vantiro listening https://" + Address;
  ASSERT_TRUE(testutil::eventually([&] {
    auto Ms = Log.messages();
    return std::find(Ms.begin(), Ms.end(), Listening) != Ms.end();
  }));
  EXPECT_EQ(Program.listenerError(), std::nullopt);
  auto A = testclient::fetch(Address, {.Target = "/health"}, 3000ms);
  ASSERT_TRUE(A) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  Program.Stop();
  Program.wait();
}

}  // namespace
}  // namespace vantiro

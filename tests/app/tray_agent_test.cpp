#include "app/tray_agent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>

#include "api/file_transfer.hpp"
#include "api/https_server.hpp"
#include "api/test_client.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/tlsgen.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;
namespace tc = testclient;

// A port nothing listens on right now (bound once, then closed), from below
// the ranges the OS hands out for port 0 and outgoing connections (Linux
// from 32768, Windows from 49152): on a busy machine another program's
// connection could otherwise take it before the agent listens on it.
std::int64_t freePort() {
  // Static, so later calls continue the sequence and do not start it again.
  static std::mt19937 Rng{std::random_device{}()};
  std::uniform_int_distribution<int> Pick(20000, 32000);
  IoRuntime Rt;
  for (int I = 0; I < 200; ++I) {
    const int P = Pick(Rng);
    auto L = HttpsListener::listen(Rt, "127.0.0.1:" + std::to_string(P),
                                   [](const HttpRequest&) { return Dispatch{}; });
    // A port in use fails to bind, and the next random one is tried, up to 200 times.
    if (!L) continue;
    (*L)->shutdown(0ms);
    return P;
  }
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded and 0
  // returned.
  ADD_FAILURE() << "no free port in 20000..32000";
  return 0;
}

// Gives 0 when no answer comes, so a test can compare "nothing listens here" like any other
// status.
int health(std::int64_t Port) {
  auto A = tc::fetch("127.0.0.1:" + std::to_string(Port), {.Target = "/health"}, 3000ms);
  return A ? A->Status : 0;
}

// Sends the pair code as a bearer token, which makes the status tell whether the server accepts
// that code: 200 or 401.
int metrics(std::int64_t Port, const std::string& Code) {
  auto A = tc::fetch("127.0.0.1:" + std::to_string(Port),
                     {.Target = "/v1/metrics", .Headers = {{"Authorization", "Bearer " + Code}}}, 5000ms);
  return A ? A->Status : 0;
}

class TrayAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OldConfig_ = platform::getEnv(ConfigEnvVar);
    const std::string Path = platform::absJoin(Dir_, "config.json");
    ASSERT_TRUE(platform::setEnv(ConfigEnvVar, Path));
    auto Quiet = [](std::string_view) {};
    LoadResult L = loadOrCreateConfigAt(Path, Quiet);
    ASSERT_TRUE(L.Loaded);
    Port_ = freePort();
    L.Cfg.Listen = "127.0.0.1:" + std::to_string(Port_);
    L.Cfg.AllowCIDRs = {"127.0.0.1/32"};
    ASSERT_TRUE(saveConfig(Path, L.Cfg));
    L = loadOrCreateConfigAt(Path, Quiet);
    ASSERT_TRUE(L.Loaded);
    TLSPaths TLS{platform::absJoin(Dir_, "cert.pem"), platform::absJoin(Dir_, "key.pem")};
    ASSERT_TRUE(ensureTLSFiles(TLS.Cert, TLS.Key));
    Log_.emplace();
    TrayAgentOptions Opt;
    Opt.StopAllHelpers = [this] { ++HelperStops_; };
    Opt.Collector.Period = 1h;
    Opt.Retry = {20ms, 80ms};
    Token_ = L.Cfg.Token;
    // Uploads land in the test's own Desktop.
    ServerDeps Deps;
    const std::string Desktop = platform::absJoin(Dir_, "Desktop");
    std::filesystem::create_directories(std::filesystem::u8path(Desktop));
    Deps.Files.DesktopDir = [Desktop] { return Desktop; };
    Agent_ = std::make_shared<TrayAgent>(L.Cfg, TLS, std::move(Deps), Opt);
  }
  void TearDown() override {
    Agent_.reset();
    Log_.reset();
    if (OldConfig_)
      dropResult(platform::setEnv(ConfigEnvVar, *OldConfig_),
                 "putting the environment back as far as it goes");
    else
      dropResult(platform::unsetEnv(ConfigEnvVar), "putting the environment back as far as it goes");
  }
  std::vector<std::string> log() { return Log_ ? Log_->messages() : std::vector<std::string>{}; }
  bool logged(const std::string& L) {
    auto Ls = log();
    return std::find(Ls.begin(), Ls.end(), L) != Ls.end();
  }
  // The listening line comes from the serving thread.
  bool eventuallyLogged(const std::string& L) {
    for (int I = 0; I < 300 && !logged(L); ++I) std::this_thread::sleep_for(10ms);
    return logged(L);
  }

  testutil::TempDir Temp_{"vt-tray-agent"};
  std::string Dir_ = Temp_.str();
  std::optional<std::string> OldConfig_;
  std::int64_t Port_ = 0;
  std::string Token_;
  std::shared_ptr<TrayAgent> Agent_;
  std::atomic<int> HelperStops_{0};
  std::optional<testutil::LogCapture> Log_;
};

TEST_F(TrayAgentTest, PortChangeMovesTheListener) {
  EXPECT_EQ(health(Port_), 0);  // nothing listens before onStart
  Agent_->onStart();
  EXPECT_EQ(health(Port_), 200);
  const std::int64_t Next = freePort();
  ASSERT_TRUE(Agent_->setPort(Next));
  EXPECT_EQ(Agent_->getPort(), Next);
  // No waiting here: when setPort returns, the new port must already answer and the old one must
  // be closed.
  EXPECT_EQ(health(Next), 200);
  EXPECT_EQ(health(Port_), 0);
  EXPECT_TRUE(logged("listen port updated to " + std::to_string(Next)));
  EXPECT_TRUE(eventuallyLogged("https://127.0.0.1:" + std::to_string(Next) + " (pair code ready)"));
  EXPECT_EQ(loadConfigFile()->Listen, "127.0.0.1:" + std::to_string(Next));

  // Two quick changes leave one listener, on the second port.
  const std::int64_t A = freePort(), B = freePort();
  auto Hooks = Agent_->hooks();
  // The first change is made from another thread through the hooks. The join finishes it before
  // the second begins.
  std::thread First([&] { ASSERT_TRUE(Hooks.setPort(A)); });
  First.join();
  ASSERT_TRUE(Hooks.setPort(B));
  EXPECT_EQ(health(B), 200);
  EXPECT_EQ(health(A), 0);
  EXPECT_EQ(health(Next), 0);
  EXPECT_EQ(Agent_->boundAddress(), "127.0.0.1:" + std::to_string(B));

  // A refused port leaves the running listener alone, which the last check confirms.
  Status Refused = Agent_->setPort(80);
  ASSERT_FALSE(Refused);
  EXPECT_EQ(Refused.error().Message, "port out of range");
  EXPECT_EQ(health(B), 200);
}

// A port another socket holds: the change is refused and nothing moves.
TEST_F(TrayAgentTest, APortThatCannotBeBoundChangesNothing) {
  Agent_->onStart();
  ASSERT_EQ(health(Port_), 200);
  const std::int64_t Held = freePort();
  // The holder has a runtime of its own, so the port is taken independently of the agent.
  IoRuntime Rt;
  auto Holder = HttpsListener::listen(Rt, "127.0.0.1:" + std::to_string(Held),
                                      [](const HttpRequest&) { return Dispatch{}; });
  ASSERT_TRUE(Holder);
  Status S = Agent_->setPort(Held);
  ASSERT_FALSE(S);
  // Only the start is compared, as the reason after the address comes from the system.
  EXPECT_EQ(S.error().Message.rfind("listen tcp 127.0.0.1:" + std::to_string(Held) + ": ", 0), 0u)
      << S.error().Message;
  EXPECT_EQ(Agent_->getPort(), Port_);
  EXPECT_EQ(Agent_->boundAddress(), "127.0.0.1:" + std::to_string(Port_));
  EXPECT_EQ(health(Port_), 200);
  // The saved address must stay as well, or the next start would try the port that failed.
  EXPECT_EQ(loadConfigFile()->Listen, "127.0.0.1:" + std::to_string(Port_));
  EXPECT_FALSE(logged("listen port updated to " + std::to_string(Held)));
  (*Holder)->shutdown(0ms);
}

// Quits a tray run left by a failed assertion.
struct EndsTray {
  std::shared_ptr<HeadlessTrayLayer> L;
  std::thread& T;
  ~EndsTray() {
    L->quit();
    if (T.joinable()) T.join();
  }
};

// Another socket on the port.
struct PortHolder {
  explicit PortHolder(std::int64_t Port)
      : L(HttpsListener::listen(Rt, "127.0.0.1:" + std::to_string(Port), [](const HttpRequest&) { return Dispatch{}; })) {}
  ~PortHolder() { release(); }
  void release() {
    if (L && *L) (*L)->shutdown(0ms);
    L = fail("released");
  }
  IoRuntime Rt;
  Result<std::shared_ptr<HttpsListener>> L;
};

std::size_t countStarting(const std::vector<std::string>& Lines, const std::string& Prefix) {
  return static_cast<std::size_t>(
      std::count_if(Lines.begin(), Lines.end(), [&](const std::string& L) { return L.rfind(Prefix, 0) == 0; }));
}

// A port held at the start is tried again until it is free: the phone
// reaches the agent once the other program has let go, without a restart.
TEST_F(TrayAgentTest, APortTakenAtTheStartIsBoundOnceItIsFreed) {
  PortHolder Holder(Port_);
  ASSERT_TRUE(Holder.L);
  EXPECT_EQ(Agent_->listenerError(), std::nullopt) << "nothing tried yet";
  // The tray run as users start it.
  auto Layer = std::make_shared<HeadlessTrayLayer>();
  TrayServices S;
  S.EnsureAutostartDefault = [] {};
  S.IsAutostartEnabled = [] { return false; };
  std::thread Runner([&] { runTray(Layer, Agent_->hooks(), Agent_->trayServices(S)); });
  EndsTray End{Layer, Runner};
  const std::string Busy = "listen: listen tcp 127.0.0.1:" + std::to_string(Port_) + ": ";
  ASSERT_TRUE(testutil::eventually([&] { return countStarting(log(), Busy) > 0; }));
  ASSERT_EQ(countStarting(log(), Busy), 1u);
  ASSERT_TRUE(Agent_->listenerError());
  EXPECT_EQ(Agent_->listenerError()->rfind("listen tcp 127.0.0.1:" + std::to_string(Port_) + ": ", 0), 0u);
  EXPECT_EQ(Agent_->hooks().getListenerError(), Agent_->listenerError()) << "what the tray's status shows";
  EXPECT_FALSE(Agent_->boundAddress());
  std::this_thread::sleep_for(300ms);  // several attempts, each failing the same way
  EXPECT_EQ(countStarting(log(), Busy), 1u) << "the same error is logged once";

  Holder.release();
  ASSERT_TRUE(eventuallyLogged("https://127.0.0.1:" + std::to_string(Port_) + " (pair code ready)"));
  EXPECT_EQ(health(Port_), 200);
  EXPECT_EQ(Agent_->listenerError(), std::nullopt);
  EXPECT_EQ(Agent_->hooks().getListenerError(), std::nullopt);
  EXPECT_EQ(Agent_->boundAddress(), "127.0.0.1:" + std::to_string(Port_));
  Layer->quit();
  Runner.join();
  EXPECT_EQ(log().back(), "exited cleanly");
}

// A port change while the start's port is tried again replaces the retry:
// the old port, once free, stays unbound.
TEST_F(TrayAgentTest, APortChangeReplacesTheRetry) {
  PortHolder Holder(Port_);
  ASSERT_TRUE(Holder.L);
  Agent_->onStart();
  ASSERT_TRUE(Agent_->listenerError());
  const std::int64_t Next = freePort();
  ASSERT_TRUE(Agent_->setPort(Next));
  EXPECT_EQ(Agent_->listenerError(), std::nullopt);
  EXPECT_EQ(health(Next), 200);
  Holder.release();
  std::this_thread::sleep_for(300ms);  // past several of the old retry's waits
  EXPECT_EQ(health(Port_), 0);
  EXPECT_EQ(Agent_->boundAddress(), "127.0.0.1:" + std::to_string(Next));
  EXPECT_EQ(health(Next), 200);
}

// The exit ends a retry under way.
TEST_F(TrayAgentTest, StopEndsARetry) {
  PortHolder Holder(Port_);
  ASSERT_TRUE(Holder.L);
  Agent_->onStart();
  ASSERT_TRUE(Agent_->listenerError());
  Agent_->onStop();
  Holder.release();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(health(Port_), 0);
  EXPECT_EQ(log().back(), "exited cleanly");
}

TEST_F(TrayAgentTest, PairCodeAndLanguageChanges) {
  Agent_->onStart();
  const std::string Old = Agent_->getToken();
  // Picks a code that differs from the current one, even if that happens to be 222222.
  const std::string New = Old == "222222" ? "333333" : "222222";
  // Five digits are refused, and the old code stays in force.
  EXPECT_FALSE(Agent_->setToken("12345"));
  EXPECT_EQ(Agent_->getToken(), Old);
  ASSERT_TRUE(Agent_->setToken(New));
  // The new code applies to the running server at once: the old one gets 401 without a restart.
  EXPECT_EQ(metrics(Port_, Old), 401);
  EXPECT_EQ(metrics(Port_, New), 200);
  // Neither code may show up in any log line, not even in the one that reports the change.
  for (const std::string& L : log()) {
    EXPECT_EQ(L.find(Old), std::string::npos) << L;
    EXPECT_EQ(L.find(New), std::string::npos) << L;
  }
  EXPECT_TRUE(logged("pair code updated"));

  // A short language code is stored in its full form, "pt" as "pt-BR". An unknown one is not an
  // error but falls back to "en".
  ASSERT_TRUE(Agent_->setLang("pt"));
  EXPECT_EQ(Agent_->getLang(), "pt-BR");
  EXPECT_EQ(loadConfigFile()->UILang, "pt-BR");
  ASSERT_TRUE(Agent_->setLang("xx"));
  EXPECT_EQ(Agent_->getLang(), "en");
}

TEST_F(TrayAgentTest, StopEndsEverythingOnce) {
  Agent_->onStart();
  ASSERT_EQ(health(Port_), 200);
  Agent_->onStop();
  // The second stop must do nothing: the helpers are still stopped once, and "exited cleanly" is
  // still the last line.
  Agent_->onStop();
  EXPECT_EQ(HelperStops_, 1);
  EXPECT_EQ(health(Port_), 0);
  EXPECT_FALSE(Agent_->boundAddress());
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "exited cleanly");
}

// The tray run as the agent wires it: the tooltip follows the upload the
// server is receiving.
TEST_F(TrayAgentTest, UploadInProgressShowsInTheTooltip) {
  auto Layer = std::make_shared<HeadlessTrayLayer>();
  TrayServices S;
  S.EnsureAutostartDefault = [] {};
  S.IsAutostartEnabled = [] { return false; };
  S.Timings.Refresh = 50ms;
  std::thread Runner([&] { runTray(Layer, Agent_->hooks(), Agent_->trayServices(S)); });
  EndsTray End{Layer, Runner};
  ASSERT_TRUE(eventuallyLogged("https://127.0.0.1:" + std::to_string(Port_) + " (pair code ready)"));

  {
    // Half of a declared 1 MiB body, in whole pieces, then nothing more for now.
    tc::TLSClient C;
    ASSERT_TRUE(C.connect("127.0.0.1:" + std::to_string(Port_)));
    ASSERT_TRUE(C.writeRaw(
        "POST /v1/files/upload?name=big.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + Token_ +
        "\r\nContent-Length: 1048576\r\n\r\n" + std::string(2 * DefaultStreamPieceBytes, 'v')));
    // The percentage is whatever the server has stored so far.
    const std::string Want =
        "Vantiro \u00B7 Package unavailable \u00B7 :" + std::to_string(Port_) + " \u00B7 file upload ";
    auto Percent = [&]() -> int {
      const std::string T = Layer->tooltip();
      if (T.rfind(Want, 0) != 0 || T.back() != '%') return -1;
      return std::stoi(T.substr(Want.size()));
    };
    for (int I = 0; I < 1000 && Percent() <= 0; ++I) std::this_thread::sleep_for(10ms);
    EXPECT_GT(Percent(), 0) << Layer->tooltip();
    EXPECT_LE(Percent(), 50) << Layer->tooltip();

    ASSERT_TRUE(C.writeRaw(std::string(2 * DefaultStreamPieceBytes, 'v')));
    auto A = C.readAnswer(10000ms);
    ASSERT_TRUE(A);
    EXPECT_EQ(A->Status, 200) << A->Body;
  }
  Layer->quit();
  Runner.join();
  EXPECT_EQ(log().back(), "exited cleanly");
}

}  // namespace
}  // namespace vantiro

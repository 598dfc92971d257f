// A Server with fake metric sources behind a real listener on 127.0.0.1:0.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/https_server.hpp"
#include "api/in_process_fixture.hpp"
#include "api/server.hpp"
#include "core/log.hpp"
#include "core/tlsgen.hpp"
#include "log_capture.hpp"
#include "metrics/system_stats.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro::apitest {

using namespace std::chrono_literals;

// Polls Pred every 5 ms for up to Within; false when it never held, so a
// stuck server fails the test instead of hanging it.
template <class Pred>
bool waitUntil(Pred P, std::chrono::milliseconds Within = 5s) {
  auto Until = std::chrono::steady_clock::now() + Within;
  while (!P()) {
    if (std::chrono::steady_clock::now() >= Until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class FakeStats : public SystemStats {
 public:
  Result<double> cpuBusyPercent() override { return 12.5; }
  Result<MemoryStatus> memoryStatus() override { return MemoryStatus{8ull << 30, 4ull << 30}; }
};

// A gate the GPU source waits on while closed; samples are counted.
struct SourceControl {
  std::mutex Mu;
  std::condition_variable Cv;
  bool Blocked = false;
  std::atomic<int> Samples{0};
  std::atomic<bool> SawCancel{false};

  void block() {
    std::lock_guard<std::mutex> L(Mu);
    Blocked = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> L(Mu);
      Blocked = false;
    }
    Cv.notify_all();
  }
};

inline MetricsSources fakeSources(FakeStats* Stats, std::shared_ptr<SourceControl> Ctl) {
  MetricsSources S;
  S.Stats = Stats;
  S.CPUTemp = [] { return CPUTempReading{"package", false, 95}; };
  S.Gpus = [Ctl](const Context& Ctx) -> Result<std::vector<GPUMetric>> {
    ++Ctl->Samples;
    std::unique_lock<std::mutex> L(Ctl->Mu);
    while (Ctl->Blocked) {
      if (Ctx.done()) {
        Ctl->SawCancel = true;
        return std::vector<GPUMetric>{};
      }
      Ctl->Cv.wait_for(L, 10ms);
    }
    return std::vector<GPUMetric>{GPUMetric{0, 50, 60}};
  };
  S.UnixNow = [] { return std::int64_t(1700000000); };
  return S;
}

// Short enough for quick tests, long enough that a loaded machine (or Wine)
// still completes a TLS handshake or a 1 MiB write within them.
inline ServeOptions shortOptions() {
  ServeOptions O;
  O.HeaderTimeout = 1500ms;
  O.IdleTimeout = 3s;
  O.CloseTimeout = 500ms;
  O.StreamWriteTimeout = 1500ms;
  return O;
}

inline ThrottleOptions lenientThrottle() {
  ThrottleOptions O;
  O.Strikes = 1000000;
  O.BudgetPerHour = 1e9;
  return O;
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CertPath = (Dir / "cert.pem").string();
    KeyPath = (Dir / "key.pem").string();
    ASSERT_TRUE(generateSelfSigned(CertPath, KeyPath).has_value());
    Log.emplace();
  }

  void TearDown() override {
    stopListener();
    Listener.reset();
    Runtime.reset();
    Log.reset();
    if (Ctl) Ctl->release();
  }

  Config config() { return pairedConfig(); }

  // Builds the server and serves it; Cfg defaults to config().
  void start(std::optional<Config> Cfg = std::nullopt, ServeOptions Opt = shortOptions()) {
    Ctl = std::make_shared<SourceControl>();
    ServerDeps D;
    D.Metrics = fakeSources(&Stats, Ctl);
    D.Throttle = std::make_shared<GuessThrottle>(Throttling);
    Srv = NewServer(Cfg ? *Cfg : config(), std::move(D));
    Runtime = std::make_unique<IoRuntime>();
    startListener(Opt);
  }

  void startListener(ServeOptions Opt = shortOptions()) {
    auto L = HttpsListener::listen(*Runtime, "127.0.0.1:0", Srv->Service(), Opt);
    ASSERT_TRUE(L.has_value()) << L.error().Message;
    Listener = *L;
    Addr = Listener->localAddress();
    Served = std::async(std::launch::async, [L = Listener, this] { return L->serve(CertPath, KeyPath); });
  }

  void stopListener(std::chrono::milliseconds Deadline = 2s) {
    if (!Listener) return;
    if (Ctl) Ctl->release();
    Listener->shutdown(Deadline);
    if (Served.valid()) {
      Status S = Served.get();
      EXPECT_TRUE(S.has_value()) << S.error().Message;
    }
  }

  std::vector<std::string> logs() { return Log ? Log->lines() : std::vector<std::string>{}; }

  // Lenient, so tables of wrong codes are answered 401; throttle tests set their own.
  ThrottleOptions Throttling = lenientThrottle();
  testutil::TempDir Temp{"vt-api"};
  std::filesystem::path Dir = Temp.path();
  std::string CertPath, KeyPath;
  FakeStats Stats;
  std::shared_ptr<SourceControl> Ctl;
  std::shared_ptr<Server> Srv;
  std::unique_ptr<IoRuntime> Runtime;
  std::shared_ptr<HttpsListener> Listener;
  std::future<Status> Served;
  std::string Addr;
  std::optional<testutil::LogCapture> Log;
};

}  // namespace vantiro::apitest

// Floods from one or many loopback addresses (or those the flood names,
// the client's own among them) while an authorised client on 127.0.0.2
// keeps asking: the fixture serves the real Server with the
// options record's defaults, except a short rate window.
#pragma once

#include <algorithm>
#include <cstdio>

#include "api/api_fixture.hpp"
#include "api/flood.hpp"
#include "api/test_client.hpp"

namespace vantiro::apitest {

// Every answer within this. AddressSanitizer makes each TLS handshake about
// ten times dearer, and a flood of 64 completing handshakes from 16
// addresses queues the probe's own behind them on the one I/O thread.
// For the same reason the p99 a single-address flood may add is doubled there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double WorstAnswerMs = 2000, AddedP99Ms = 200;
#else
inline constexpr double WorstAnswerMs = 1000, AddedP99Ms = 100;
#endif

// What a flood test asserts beyond "every probe answered within 1 s" and the
// handle count coming back.
struct FloodChecks {
  bool P99 = true;     // single address: at most 100 ms more than the baseline
  bool Memory = true;  // held memory back within 5 %
};

class ResilienceTest : public ApiTest {
 protected:
  static ServeOptions floodOptions() {
    ServeOptions O;  // the real deadlines: a flood must not depend on them running out
    O.MinRateWindow = 1s;
    O.CloseTimeout = 500ms;
    return O;
  }

  static std::vector<std::string> spreadAddresses() {
    std::vector<std::string> A;
    for (int I = 10; I < 26; ++I) A.push_back("127.0.0." + std::to_string(I));
    return A;
  }

  // Floods, probes meanwhile, then checks the answers and the recovery.
  // The single-address floods may add at most 100 ms to the probe's p99;
  // every flood must leave each answer under 1 s.
  // HeldFor: how long the flood's connections are held before the probe starts.
  void floodAndProbe(const char* Name, testclient::FloodOptions F, bool Spread, FloodChecks Want = {},
                     std::chrono::milliseconds HeldFor = {}) {
    Config C = config();
    C.AllowCIDRs = {"127.0.0.0/8"};
    ASSERT_TRUE(C.parseAllowlist().has_value());
    start(C, floodOptions());
    // Refusals log a line each; keeping them would count as held memory.
    Log.emplace(testutil::LogCapture::Discard);
    if (F.From.empty()) F.From = Spread ? spreadAddresses() : std::vector<std::string>{"127.0.0.1"};
    // Also warms up lazy state. What the machine itself costs (sanitizers,
    // other work) is the baseline: the flood may add up to 100 ms to its p99.
    auto Base = testclient::probe(Addr, "127.0.0.2", PairCode, 500ms);
    waitSettled(0);
    std::size_t Handles = testclient::openHandleCount(), Memory = testclient::heldMemoryBytes();

    auto Flood = std::make_unique<testclient::Flood>(Addr, F);
    auto Until = std::chrono::steady_clock::now() + 2s;
    while (Flood->connected() < F.Count && std::chrono::steady_clock::now() < Until) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(HeldFor);
    auto R = testclient::probe(Addr, "127.0.0.2", PairCode, 1200ms, 3s);
    std::size_t Reached = Flood->connected();
    Flood.reset();

    auto Began = std::chrono::steady_clock::now();
    waitSettled(Handles + Handles / 20);
    double RecoveredMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Began).count();
    std::size_t HandlesAfter = testclient::openHandleCount();
    std::size_t MemoryAfter = testclient::heldMemoryBytes();
    // A leak per connection shows past this; allocator caches stay below it.
    const std::size_t MemoryLimit = Memory + std::max<std::size_t>(Memory / 20, 256 * 1024);
    for (int I = 0; I < 50 && MemoryAfter > MemoryLimit; ++I) {
      std::this_thread::sleep_for(50ms);
      MemoryAfter = testclient::heldMemoryBytes();
    }
    std::printf("[ figures  ] %s%s: %zu connects; %zu answers, p99 %.1f ms (%.1f without), worst %.1f ms, %zu failed; "
                "recovered in %.0f ms; handles %zu -> %zu, memory %.1f -> %.1f MB\n",
                Name, Spread ? " over 16 addresses" : "", Reached, R.Millis.size(), R.percentile(99), Base.percentile(99), R.worst(),
                R.Failures, RecoveredMs, Handles, HandlesAfter, Memory / 1048576.0, MemoryAfter / 1048576.0);

    EXPECT_EQ(R.Failures, 0u);
    EXPECT_GE(R.Millis.size(), 4u);
    EXPECT_LT(R.worst(), WorstAnswerMs);
    if (!Spread && Want.P99) {
      EXPECT_LT(R.percentile(99), Base.percentile(99) + AddedP99Ms);
    }
    EXPECT_LE(HandlesAfter, Handles + Handles / 20);
    if (Want.Memory) {
      EXPECT_LE(MemoryAfter, MemoryLimit);
    }
  }

  // Until the runtime holds no connection and the handles are down to Limit
  // (0: no handle check), for at most 5 s.
  void waitSettled(std::size_t Limit) {
    auto Until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < Until) {
      if (Runtime->openConnections() == 0 && (Limit == 0 || testclient::openHandleCount() <= Limit)) return;
      std::this_thread::sleep_for(20ms);
    }
  }
};

}  // namespace vantiro::apitest

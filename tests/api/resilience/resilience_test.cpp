// Floods that hold connections without ever being admitted; also run under Wine.
#include "api/resilience/resilience_fixture.hpp"

namespace vantiro::apitest {
namespace {

using testclient::FloodKind;

#ifdef _WIN32
// Under Wine every socket call goes through the one wineserver process: 2000
// connects saturate it before the agent sees them, and a TLS handshake alone
// takes a few hundred milliseconds. The counts are smaller there, and only
// "every answer within 1 s" and the handle count are held; Wine's working
// set counts its own buffers.
constexpr std::size_t IdleCount = 300;
constexpr FloodChecks Held{false, false};
#else
constexpr std::size_t IdleCount = 2000;
constexpr FloodChecks Held{};
#endif

TEST_F(ResilienceTest, IdleTcpFlood) { floodAndProbe("idle TCP", {FloodKind::IdleTcp, IdleCount}, false, Held); }

// Idle connections from the paired client's own address (its other apps, a
// NAT), opened again as fast as they are dropped: each of the client's new
// connections takes the place of the one silent longest, and is served.
// The handshakes come at a few dozen a second, each renewed 200 ms after its
// drop: what they cost is CPU, which the p99 check would count.
// Every probe answered is what counts here; the p99 under such floods is
// measured by the benchmark.
constexpr FloodChecks Renewed{false, Held.Memory};
#ifdef _WIN32
constexpr std::size_t OwnTcp = 8, OwnTcpTotal = 60, OwnTls = 10, OwnTlsTotal = 40;
#else
constexpr std::size_t OwnTcp = 16, OwnTcpTotal = 400, OwnTls = 12, OwnTlsTotal = 120;
#endif

TEST_F(ResilienceTest, IdleFloodFromTheClientsOwnAddress) {
  testclient::FloodOptions F{FloodKind::IdleTls, 8};
  F.From = {"127.0.0.2"};
  floodAndProbe("8 idle TLS from the client's own address", F, false, Held);
}

testclient::FloodOptions renewedFromTheClientsAddress(FloodKind Kind, std::size_t Count,
                                                      std::chrono::milliseconds Reopen, std::size_t Total) {
  testclient::FloodOptions F{Kind, Count};
  F.From = {"127.0.0.2"};
  F.Reopen = Reopen;
  F.Total = Total;
  return F;
}

TEST_F(ResilienceTest, RenewedIdleTcpFromTheClientsOwnAddress) {
  floodAndProbe("renewed idle TCP from the client's own address",
                renewedFromTheClientsAddress(FloodKind::IdleTcp, OwnTcp, 20ms, OwnTcpTotal), false, Renewed);
}

TEST_F(ResilienceTest, RenewedIdleTlsFromTheClientsOwnAddress) {
  floodAndProbe("renewed idle TLS from the client's own address",
                renewedFromTheClientsAddress(FloodKind::IdleTls, OwnTls, 200ms, OwnTlsTotal), false, Renewed);
}

TEST_F(ResilienceTest, RefusedThenIdleFlood) {
  floodAndProbe("64 refused then idle", {FloodKind::RefusedThenIdle, 64}, false, Held);
}

}  // namespace
}  // namespace vantiro::apitest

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

TEST_F(ResilienceTest, RefusedThenIdleFlood) {
  floodAndProbe("64 refused then idle", {FloodKind::RefusedThenIdle, 64}, false, Held);
}

}  // namespace
}  // namespace vantiro::apitest

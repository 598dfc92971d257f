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

// Idle connections from the paired client's own address, all of its
// unadmitted slots: each of its new connections takes the place of the
// oldest of them.
TEST_F(ResilienceTest, IdleFloodFromTheClientsOwnAddress) {
  testclient::FloodOptions F{FloodKind::IdleTls, 8};
  F.From = {"127.0.0.2"};
  floodAndProbe("8 idle TLS from the client's own address", F, false, Held, ServeOptions{}.OwnRoomAfter);
}

TEST_F(ResilienceTest, RefusedThenIdleFlood) {
  floodAndProbe("64 refused then idle", {FloodKind::RefusedThenIdle, 64}, false, Held);
}

}  // namespace
}  // namespace vantiro::apitest

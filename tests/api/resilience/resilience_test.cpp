// Floods that hold connections without ever being admitted.
#include "api/resilience/resilience_fixture.hpp"

namespace vantiro::apitest {
namespace {

using testclient::FloodKind;
using testclient::FloodOptions;

TEST_F(ResilienceTest, IdleTcpFlood) { floodAndProbe("2000 idle TCP", {FloodKind::IdleTcp, 2000}, false); }

TEST_F(ResilienceTest, RefusedThenIdleFlood) {
  floodAndProbe("64 refused then idle", {FloodKind::RefusedThenIdle, 64}, false);
}

}  // namespace
}  // namespace vantiro::apitest

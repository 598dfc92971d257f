// The rest of the floods, and every flood spread over 16 addresses.
#include "api/resilience/resilience_fixture.hpp"

namespace vantiro::apitest {
namespace {

using testclient::FloodKind;

// Runs floodAndProbe once per test, with the flood's kind and size fixed here. The last argument
// selects one source address or sixteen.
TEST_F(ResilienceTest, IdleTlsFlood) { floodAndProbe("2000 idle TLS", {FloodKind::IdleTls, 2000}, false); }
TEST_F(ResilienceTest, SlowlorisFlood) { floodAndProbe("500 slowloris", {FloodKind::Slowloris, 500}, false); }
TEST_F(ResilienceTest, SlowBodyFlood) { floodAndProbe("500 slow body", {FloodKind::SlowBody, 500}, false); }

// Spread floods skip the comparison of p99 with the baseline; failures, the worst answer, handles
// and held memory are still checked, as Want keeps its defaults.
TEST_F(ResilienceTest, SpreadIdleTcpFlood) { floodAndProbe("2000 idle TCP", {FloodKind::IdleTcp, 2000}, true); }
TEST_F(ResilienceTest, SpreadIdleTlsFlood) { floodAndProbe("2000 idle TLS", {FloodKind::IdleTls, 2000}, true); }
TEST_F(ResilienceTest, SpreadSlowlorisFlood) { floodAndProbe("500 slowloris", {FloodKind::Slowloris, 500}, true); }
TEST_F(ResilienceTest, SpreadSlowBodyFlood) { floodAndProbe("500 slow body", {FloodKind::SlowBody, 500}, true); }
TEST_F(ResilienceTest, SpreadRefusedThenIdleFlood) {
  floodAndProbe("64 refused then idle", {FloodKind::RefusedThenIdle, 64}, true);
}

}  // namespace
}  // namespace vantiro::apitest

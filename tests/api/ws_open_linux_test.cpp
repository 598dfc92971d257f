// An upgrade is answered at once: Linux's delayed ACK (at least 40 ms) would
// show on every open if small writes waited for it. Under Wine a TLS open
// alone takes longer than that, so the check is Linux's.
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "api/test_client.hpp"

namespace vantiro::apitest {
namespace {

class WsOpenTest : public ApiTest {};

TEST_F(WsOpenTest, UpgradeIsNotHeldBackByDelayedAcknowledgement) {
  start();
  // A stalled ACK costs at least 40 ms on Linux, on every open; the best of
  // several opens shows it even on a loaded machine.
  auto Best = std::chrono::steady_clock::duration::max();
  for (int I = 0; I < 10 && Best >= 38ms; ++I) {
    testclient::WsClient C;
    auto T0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(C.connect(Addr, "/ws?token=123456").has_value());
    Best = std::min(Best, std::chrono::steady_clock::now() - T0);
  }
  EXPECT_LT(Best, 38ms);
}

}  // namespace
}  // namespace vantiro::apitest

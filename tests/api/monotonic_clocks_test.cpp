// Every length of time the API measures (the guessing windows and blocks,
// the power challenge's life and lock-out, the metrics stream's interval and
// sample reuse, a transfer's speed and eta, the connection deadlines) is read
// from a steady clock, so a wall clock set an hour forward or back moves none
// of them. The wall clock itself is read only for time stamps (challenge IDs,
// samples); the power test runs its scenarios with it jumping. The clocks
// inside the collector and the sessions are checked where they are declared.
#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

#include "api/admission.hpp"
#include "api/file_transfer.hpp"
#include "api/power.hpp"
#include "api/server.hpp"
#include "api/throttle.hpp"
#include "base/context.hpp"

namespace vantiro {
namespace {

template <class Seam>
constexpr bool readsSteady() {
  using Point = std::invoke_result_t<Seam>;
  return Point::clock::is_steady;
}

// The seams the tests replace, so the real clock behind each is steady too.
static_assert(readsSteady<decltype(ThrottleOptions{}.Now)>(), "guessing windows");
static_assert(readsSteady<decltype(MetricsReuse{}.Now)>(), "metrics sample reuse");
static_assert(std::is_same_v<decltype(std::declval<PowerClock&>().steadyNow())::clock, std::chrono::steady_clock>,
              "power challenge life and lock-out");
static_assert(decltype(Challenge{}.Expires)::clock::is_steady, "power challenge expiry");
static_assert(decltype(PowerState{}.LockedUntil)::value_type::clock::is_steady, "power lock-out");
static_assert(TransferClock::is_steady, "transfer speed and eta");
static_assert(UnadmittedConnections::Clock::is_steady, "waits before admission");
static_assert(Context::Clock::is_steady, "deadlines and waits of a run, the collector's interval");

}  // namespace
}  // namespace vantiro

// Power actions behind a confirmation challenge: the pending challenge, the
// lock-out after repeated wrong confirmations, and the five power routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "api/http_types.hpp"
#include "api/routes.hpp"
#include "base/random_code.hpp"
#include "base/result.hpp"
#include "host/power_commands.hpp"

namespace vantiro {

// The timings of the power actions, the defaults being the product's.
struct PowerTimings {
  std::chrono::seconds ChallengeLife{60};
  std::chrono::seconds LockOut{120};
  int FailLimit = 5;
  int CodeDigits = 6;
};

// The one pending power action.
struct Challenge {
  std::string ID;    // Unix time of creation in nanoseconds, decimal
  std::string Code;  // six ASCII digits, leading zeros kept
  std::chrono::steady_clock::time_point Expires;
  std::string Action;  // "shutdown" or "sleep"
};

// One per server. Every member is guarded by Mu; the methods expect the
// caller to hold it.
struct PowerState {
  std::mutex Mu;
  std::optional<Challenge> Active;  // replaced by a request, removed by a success; kept past expiry
  int FailCount = 0;                // counted failures since the last success or lock-out
  std::optional<std::chrono::steady_clock::time_point> LockedUntil;  // never locked when unset

  bool locked(std::chrono::steady_clock::time_point Now) const;
  // One more failure; the FailLimit-th starts a lock-out and resets the count.
  void recordFail(std::chrono::steady_clock::time_point Now, const PowerTimings& T = {});
  // Drops the challenge and the count; the lock-out stays.
  void clear();
};

std::shared_ptr<PowerState> newPowerState();

// Wall time for challenge IDs, a steady clock for expiry and lock-out, so a
// change of the system clock moves neither.
class PowerClock {
 public:
  virtual ~PowerClock() = default;
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  virtual std::chrono::steady_clock::time_point steadyNow() = 0;
};
std::shared_ptr<PowerClock> systemPowerClock();

// The five power routes under /v1/power/. The request and confirm handlers
// are serialised on the state's lock, the command start included; the abort
// takes no lock and needs no challenge.
class PowerApi final : public ApiSubsystem {
 public:
  PowerApi(std::shared_ptr<PowerState> State, std::shared_ptr<PowerCommands> Commands,
           std::shared_ptr<PowerClock> Clock, RandomBytes Random, PowerTimings T = {});

  void registerRoutes(RouteTable& Routes) override;

  // Reached through the route table, which has checked the method.
  HttpAnswer handlePowerRequest(HttpRequest& R, const std::string& Action);
  HttpAnswer handlePowerConfirm(HttpRequest& R);
  HttpAnswer handleShutdownAbort(HttpRequest& R);

 private:
  std::shared_ptr<PowerState> State_;
  std::shared_ptr<PowerCommands> Commands_;
  std::shared_ptr<PowerClock> Clock_;
  RandomBytes Random_;
  PowerTimings T_;
};

}  // namespace vantiro

/*
 * Runs power actions in two steps. A request stores a challenge with a random code and returns
 * both; a confirm must repeat them in time, which uses up the challenge and starts the action
 * stored in it. Failed confirms are counted towards a lockout that blocks both steps. The shared
 * PowerState holds the single active challenge and the counters, and its mutex is held for the
 * whole of either step.
 */
#include "api/power.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "api/answers.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace {

class SystemPowerClock final : public PowerClock {
 public:
  std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
};

struct ConfirmReq {
  std::string ChallengeID, Code;
};

// A JSON object whose two keys, when present and not null, are strings.
std::optional<ConfirmReq> decodeConfirm(const std::string& Body) {
  // With exceptions turned off, malformed text gives a discarded value instead of throwing.
  nlohmann::json J = nlohmann::json::parse(Body, nullptr, false);
  if (J.is_discarded() || !J.is_object()) return std::nullopt;
  ConfirmReq Req;
  // A missing or null key leaves its string empty, so {} decodes but then fails the challenge
  // check, as a stored ID is never empty.
  for (auto [Key, Field] : {std::pair{"challenge_id", &Req.ChallengeID}, std::pair{"code", &Req.Code}}) {
    auto It = J.find(Key);
    if (It == J.end() || It->is_null()) continue;
    if (!It->is_string()) return std::nullopt;
    *Field = It->get<std::string>();
  }
  return Req;
}

}  // namespace

// The caller must hold Mu, as for the other methods here. The lock is over at exactly LockedUntil.
bool PowerState::locked(std::chrono::steady_clock::time_point Now) const { return LockedUntil && Now < *LockedUntil; }

void PowerState::recordFail(std::chrono::steady_clock::time_point Now, const PowerTimings& T) {
  // With a FailLimit of 3, the third failure starts the lockout and resets the count, so three
  // more are needed after it ends.
  if (++FailCount >= T.FailLimit) {
    LockedUntil = Now + T.LockOut;
    FailCount = 0;
  }
}

void PowerState::clear() {
  Active.reset();
  FailCount = 0;
}

std::shared_ptr<PowerState> newPowerState() { return std::make_shared<PowerState>(); }

std::shared_ptr<PowerClock> systemPowerClock() { return std::make_shared<SystemPowerClock>(); }

// Null arguments get defaults; for Commands that is the refusing set, so power commands must be
// passed in explicitly.
PowerApi::PowerApi(std::shared_ptr<PowerState> State, std::shared_ptr<PowerCommands> Commands,
                   std::shared_ptr<PowerClock> Clock, RandomBytes Random, PowerTimings T)
    : State_(State ? std::move(State) : newPowerState()),
      Commands_(Commands ? std::move(Commands) : refusingPowerCommands()),
      Clock_(Clock ? std::move(Clock) : systemPowerClock()),
      Random_(Random ? std::move(Random) : platform::secureRandom()),
      T_(T) {}

void PowerApi::registerRoutes(RouteTable& Routes) {
  auto Request = [this](std::string Action) {
    return [this, Action](HttpRequest& R) { return handlePowerRequest(R, Action); };
  };
  // One handler serves both confirm paths, because the action comes from the stored challenge and
  // not from the path.
  auto Confirm = [this](HttpRequest& R) { return handlePowerConfirm(R); };
  Routes.add("POST", "/v1/power/shutdown/request", Request("shutdown"));
  Routes.add("POST", "/v1/power/sleep/request", Request("sleep"));
  Routes.add("POST", "/v1/power/shutdown/confirm", Confirm);
  Routes.add("POST", "/v1/power/sleep/confirm", Confirm);
  Routes.add("POST", "/v1/power/shutdown/abort", [this](HttpRequest& R) { return handleShutdownAbort(R); });
}

HttpAnswer PowerApi::handlePowerRequest(HttpRequest&, const std::string& Action) {
  std::lock_guard<std::mutex> L(State_->Mu);
  if (State_->locked(Clock_->steadyNow())) return errorAnswer(429, "locked");
  Result<std::string> Code = randomCode(T_.CodeDigits, Random_);
  if (!Code) return errorAnswer(500, "error");
  // Wall time only names the challenge; its expiry uses the steady clock, so setting the PC's
  // clock does not change its life.
  auto Nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock_->wallNow().time_since_epoch()).count();
  Challenge C{std::to_string(Nanos), std::move(*Code), Clock_->steadyNow() + T_.ChallengeLife, Action};
  HttpAnswer A = jsonAnswer([&](JsonWriter& W) {
    W.beginObject().member("action", C.Action).member("challenge_id", C.ID).member("code", C.Code);
    W.member("expires_in_sec", T_.ChallengeLife.count()).endObject();
  });
  // Replaces an earlier challenge, whose code stops working. FailCount is kept, so asking for a
  // new code does not win extra tries. C is moved only after the answer was built from it.
  State_->Active = std::move(C);
  return A;
}

HttpAnswer PowerApi::handlePowerConfirm(HttpRequest& R) {
  std::optional<ConfirmReq> Req = decodeConfirm(R.Body);
  // A malformed body is refused before the state is touched and does not count as a failure.
  if (!Req) return errorAnswer(400, "bad request");
  std::lock_guard<std::mutex> L(State_->Mu);
  PowerState& S = *State_;
  auto Now = Clock_->steadyNow();
  if (S.locked(Now)) return errorAnswer(429, "locked");
  // Active is tested first, since the other two checks dereference it. A confirm at exactly
  // Expires still passes.
  if (!S.Active || S.Active->ID != Req->ChallengeID || Now > S.Active->Expires) {
    S.recordFail(Now, T_);
    return errorAnswer(403, "invalid challenge");
  }
  // A wrong code leaves the challenge active, so the client may try again until it expires or the
  // lockout starts.
  if (S.Active->Code != Req->Code) {
    S.recordFail(Now, T_);
    return errorAnswer(403, "invalid code");
  }
  // Copied first, because clear() destroys the challenge that holds it.
  std::string Action = S.Active->Action;
  S.clear();  // used up before the command runs, so a failed start still consumes it
  if (Action == "sleep") {
    if (!Commands_->startSleep()) return errorAnswer(500, "sleep failed");
  } else if (Action == "shutdown") {
    if (!Commands_->startShutdown()) return errorAnswer(500, "shutdown failed");
  } else {
    return errorAnswer(400, "unknown action");
  }
  return jsonAnswer([&](JsonWriter& W) { W.beginObject().member("action", Action).member("ok", true).endObject(); });
}

// Takes no lock and checks no lockout, so a shutdown can be cancelled even while confirms are
// refused.
HttpAnswer PowerApi::handleShutdownAbort(HttpRequest&) {
  dropResult(Commands_->abortShutdown(), "there may be no shutdown to cancel");
  return jsonAnswer([](JsonWriter& W) { W.beginObject().member("ok", true).endObject(); });
}

}  // namespace vantiro

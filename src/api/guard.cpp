#include "api/guard.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "api/answers.hpp"
#include "api/http_checks.hpp"
#include "api/ui_api.hpp"
#include "api/url.hpp"
#include "base/host_port.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"

namespace vantiro {

RepeatLimitOptions refusalLogLimits() {
  RepeatLimitOptions O;
  O.TotalKey = "deny (all addresses)";
  return O;
}

AccessGuard::AccessGuard(Config Cfg, std::shared_ptr<GuessThrottle> Throttle, std::shared_ptr<RepeatLimiter> RefusalLog,
                         RandomBytes Random)
    : Cfg_(std::move(Cfg)), Throttle_(std::move(Throttle)), RefusalLog_(std::move(RefusalLog)) {
  MarkRandom_ = std::move(Random);
  PairingMark_ = newPairingMark();
}

std::string AccessGuard::token() const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return Cfg_.Token;
}

void AccessGuard::SetToken(std::string Code) {
  std::string Mark = newPairingMark();
  std::string Old;
  {
    std::unique_lock<std::shared_mutex> L(Mu_);
    if (Cfg_.Token == Code) return;
    Old = std::exchange(Cfg_.Token, std::move(Code));
    PairingMark_ = std::move(Mark);
  }
  // A phone still polling with the old code is no guesser.
  Throttle_->codeReplaced(Old);
}

std::string AccessGuard::newPairingMark() const {
  std::array<std::uint8_t, 16> B{};
  if (!MarkRandom_ || !MarkRandom_(B)) return "";
  std::string Mark;
  for (std::uint8_t V : B) {
    Mark += hexDigit(V >> 4);
    Mark += hexDigit(V);
  }
  return Mark;
}

std::pair<std::string, std::string> AccessGuard::pairing() const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return {Cfg_.Token, PairingMark_};
}

bool AccessGuard::pairingHolds(std::string_view Mark) const {
  std::shared_lock<std::shared_mutex> L(Mu_);
  return !PairingMark_.empty() && Mark == PairingMark_;
}

std::optional<IPAddress> clientIP(const HttpRequest& R) {
  std::string Host = R.RemoteAddress;
  if (auto HP = splitHostPort(R.RemoteAddress)) Host = HP->first;
  auto A = parseIPAddress(Host);
  if (!A) return A;
  return A->unmapped();
}

bool constantTimeEquals(const std::string& Presented, const std::string& Code) {
  if (Presented.size() != Code.size()) return false;
  unsigned char Diff = 0;
  for (std::size_t I = 0; I < Presented.size(); ++I)
    Diff |= static_cast<unsigned char>(Presented[I]) ^ static_cast<unsigned char>(Code[I]);
  return Diff == 0;
}

namespace {

// Bearer header, bare header, else the token query parameter.
std::string presentedCode(const HttpRequest& R) {
  std::string Header = R.header("Authorization");
  std::string Presented;
  if (Header.size() >= 7 && equalsIgnoringCase(std::string_view(Header).substr(0, 7), "bearer "))
    Presented = std::string(trimSpace(std::string_view(Header).substr(7)));
  else
    Presented = Header;
  if (Presented.empty()) Presented = queryValue(R.Query, "token").value_or("");
  return Presented;
}

}  // namespace

namespace {

bool presentsCode(const HttpRequest& R, const std::string& Code) {
  std::string Presented = presentedCode(R);
  if (Presented.empty() || Code.empty()) return false;
  return constantTimeEquals(Presented, Code);
}

}  // namespace

bool AccessGuard::authorized(const HttpRequest& R) const { return presentsCode(R, token()); }

void AccessGuard::logRefusal(const std::string& Kind, const std::optional<IPAddress>& Ip, const std::string& Path) {
  std::string Who = Ip ? Ip->toString() : "<nil>";
  // An IPv6 client counts by its /64, as the throttle counts it.
  std::string Key = Kind + " " + (Ip && !Ip->IsV4 ? IPNetwork{throttleKey(*Ip), 64}.toString() : Who);
  for (const std::string& Line : RefusalLog_->note(Key, Kind + " " + Who + " " + clientTextForLog(Path)))
    logLine(Line);
}

namespace {

Dispatch refusal(HttpAnswer A) {
  Dispatch D = Dispatch::answer(std::move(A));
  D.Refused = true;
  return D;
}

}  // namespace

HttpHandler AccessGuard::guard(HttpHandler Inner) {
  std::weak_ptr<AccessGuard> Weak = weak_from_this();
  return [Weak, Inner = std::move(Inner)](const HttpRequest& R) -> Dispatch {
    auto Self = Weak.lock();
    if (!Self) return Dispatch::answer(errorAnswer(503, "unavailable"));
    auto Ip = clientIP(R);
    if (R.Path == "/health") {
      Dispatch D = Inner(R);
      D.Unchecked = true;
      return D;
    }
    if (!Self->Cfg_.ipAllowed(Ip)) {
      Self->logRefusal("deny ip", Ip, R.Path);
      return refusal(errorAnswer(403, "forbidden"));
    }
    if (foreignOrigin(R)) {
      Self->logRefusal("deny origin", Ip, R.Path);
      return refusal(errorAnswer(403, "forbidden"));
    }
    if (isUiAssetPath(R.Path)) {
      Dispatch D = Inner(R);
      D.Unchecked = true;
      return D;
    }
    // No code at all is no guess: counting it would let a browser's favicon
    // request or a port scan spend the budget that new pairings need.
    std::string Presented = presentedCode(R);
    if (Presented.empty()) {
      Self->logRefusal("deny auth", Ip, R.Path);
      return refusal(errorAnswer(401, "unauthorized"));
    }
    // Code and mark together, so a ticket never marks a code its request
    // did not present.
    auto Pairing = Self->pairing();
    const std::string& Code = Pairing.first;
    std::string& Mark = Pairing.second;
    if (!R.PairingMark.empty() && !Mark.empty() && R.PairingMark == Mark) {
      if (!presentsCode(R, Code)) {
        Self->logRefusal("deny auth", Ip, R.Path);
        return refusal(errorAnswer(401, "unauthorized"));
      }
      Dispatch D = Inner(R);
      D.PairingMark = std::move(Mark);
      return D;
    }
    GuessResult G =
        Self->Throttle_->attempt(*Ip, Presented, [&] { return presentsCode(R, Code); }, R.ConnectionAdmitted);
    if (G.Notice) logLine(*G.Notice);
    if (G.Outcome == GuessOutcome::Throttled) {
      HttpAnswer A = errorAnswer(429, "too many attempts");
      A.Headers.emplace_back("Retry-After", std::to_string(G.RetryAfterSec));
      A.Headers.emplace_back("Connection", "close");
      return refusal(std::move(A));
    }
    if (G.Outcome == GuessOutcome::Wrong) {
      Self->logRefusal("deny auth", Ip, R.Path);
      return refusal(errorAnswer(401, "unauthorized"));
    }
    Dispatch D = Inner(R);
    D.PairingMark = std::move(Mark);
    return D;
  };
}

void AccessGuard::flushRefusalLog() {
  for (const std::string& Line : RefusalLog_->flush()) logLine(Line);
}

}  // namespace vantiro

// The access guard in front of every route: the allow-list, the origin, the
// guessing throttle and the pair code, and the marks of paired tickets.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "api/http_types.hpp"
#include "api/throttle.hpp"
#include "base/ip_address.hpp"
#include "base/random_code.hpp"
#include "core/config.hpp"
#include "core/log_limit.hpp"

namespace vantiro {

// The bounds of the guard's refusal lines: a few a minute per address, and
// no more than RepeatLimitOptions' total for all addresses together, with
// one summary a minute, "deny (all addresses): 2,345 more in the last minute".
RepeatLimitOptions refusalLogLimits();

// One per server; its decisions need no sockets. token/SetToken may be
// called from any thread.
class AccessGuard : public std::enable_shared_from_this<AccessGuard> {
 public:
  // Cfg gives the pair code and the parsed allow-list; Random the marks.
  AccessGuard(Config Cfg, std::shared_ptr<GuessThrottle> Throttle, std::shared_ptr<RepeatLimiter> RefusalLog,
              RandomBytes Random);

  std::string token() const;
  // The next request is compared with the new code; open streams stay.
  void SetToken(std::string Code);

  // Address check, then the origin (a WebSocket upgrade or a request other
  // than GET, HEAD and OPTIONS whose Origin is not the agent's own scheme,
  // host and port is 403), then the guessing throttle (429 "too many
  // attempts" with Retry-After, the code left unread), then the pair code;
  // /health exempt, the dashboard's files past the address check.
  // Refusals are logged, a few a minute per address and then one count, and
  // a bounded number for all addresses together (refusalLogLimits); the path
  // is quoted as clientTextForLog cuts and escapes it.
  // A request on a connection that resumed a paired session ticket whose
  // mark still holds is the paired client's: its code is compared without
  // the throttle (a wrong one is 401, and no strike: that connection proved
  // the current code when its ticket was issued), so neither a throttled
  // address or /64 nor a spent budget keeps it out. A request with the right
  // code asks the transport to hand its connection such a ticket.
  HttpHandler guard(HttpHandler Inner);
  // The presented pair code (Bearer header, bare header, else the token
  // query value) against token(), in time that depends only on its length.
  bool authorized(const HttpRequest& R) const;
  // A mark holds until the pair code changes, so a code change unpairs
  // every ticket issued before it.
  bool pairingHolds(std::string_view Mark) const;
  // Logs the refusal counts whose minute has ended, for a periodic caller.
  void flushRefusalLog();

 private:
  void logRefusal(const std::string& Kind, const std::optional<IPAddress>& Ip, const std::string& Path);
  // The pair code and the mark of its pairing, read together.
  std::pair<std::string, std::string> pairing() const;
  // Random text, or "" (no tickets) when the source fails.
  std::string newPairingMark() const;

  mutable std::shared_mutex Mu_;  // Cfg_.Token and PairingMark_
  Config Cfg_;
  RandomBytes MarkRandom_;
  std::string PairingMark_;  // new with every new pair code
  std::shared_ptr<GuessThrottle> Throttle_;
  std::shared_ptr<RepeatLimiter> RefusalLog_;
};

// The peer address of the request; IPv4-mapped IPv6 peers come out as IPv4.
// Nullopt when it does not parse (a zone suffix, for instance).
std::optional<IPAddress> clientIP(const HttpRequest& R);

// True when both are equal; the time depends only on the length of Presented.
bool constantTimeEquals(const std::string& Presented, const std::string& Code);

}  // namespace vantiro

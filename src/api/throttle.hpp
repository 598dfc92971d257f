// Limits on guessing the pair code: per client address and in total.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ip_address.hpp"

namespace vantiro {

struct ThrottleOptions {
  // Wrong codes within Window that throttle an address for FirstBlock; each
  // wrong code after a throttle has ended throttles it for twice the last
  // time, up to MaxBlock.
  std::size_t Strikes = 5;
  std::chrono::seconds Window{600};
  std::chrono::seconds FirstBlock{30};
  std::chrono::seconds MaxBlock{3600};
  // An address with no wrong code for this long after its last throttle ended
  // starts afresh.
  std::chrono::seconds ForgetAfter{3600};
  // Wrong codes evaluated in total: a bucket of BudgetPerHour tokens that
  // refills at BudgetPerHour an hour. With it spent, only addresses that
  // presented the right code during this run are evaluated.
  double BudgetPerHour = 100;
  // Addresses remembered, and paired addresses remembered, each; the least
  // recently seen is forgotten first.
  std::size_t MaxAddresses = 4096;
  // Distinct wrong codes an address's record remembers from its Window (the
  // most recent ones): presented again they are no new guess.
  std::size_t StaleCodes = 8;
  // Codes replaced during this run that are remembered; the oldest goes first.
  std::size_t ReplacedCodes = 4;
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
};

// The address that throttling counts by: IPv4 (mapped forms as IPv4) whole,
// IPv6 by its /64.
IPAddress throttleKey(const IPAddress& Client);

enum class GuessOutcome { Right, Wrong, Throttled };

struct GuessResult {
  GuessOutcome Outcome = GuessOutcome::Wrong;
  // For Throttled: whole seconds until a try may be evaluated, at least 1.
  std::int64_t RetryAfterSec = 0;
  // A line for the log (the first throttle of an address, the budget spent);
  // never holds the code.
  std::optional<std::string> Notice;
};

// Thread-safe; every call is short and never blocks on I/O.
class GuessThrottle {
 public:
  explicit GuessThrottle(ThrottleOptions Opt = {});

  // Decides whether Client's code may be evaluated now and, if so, calls
  // IsRight (exactly once) and records its answer. A throttled attempt does
  // not call IsRight, so it learns nothing about the code.
  //
  // An exact address that presented the right code during this run (paired)
  // is evaluated even while its key is throttled or the budget is spent:
  // others cannot lock it out. Its wrong codes made in that state count on a
  // record of its own, with the same strikes and throttles, so a guesser
  // sharing that very address gets at most twice an address's allowance.
  // ConnectionAdmitted (an earlier request on the same connection passed)
  // is always evaluated: that connection has shown it knows the code.
  //
  // Presented is the code IsRight compares. A wrong code that this address
  // (its key, or the exact paired address) already presented within Window,
  // or one that codeReplaced named, is answered Wrong without a strike or a
  // token of the budget: it tells the client nothing new, and it is what a
  // phone still polling with its old code sends. Codes are remembered only
  // as keyed digests.
  GuessResult attempt(const IPAddress& Client, std::string_view Presented, const std::function<bool()>& IsRight,
                      bool ConnectionAdmitted = false);

  // The pair code was changed from Old: Old never counts as a guess during
  // this run (while it is among the last ReplacedCodes replaced).
  void codeReplaced(std::string_view Old);

  // Addresses currently remembered, paired ones included.
  std::size_t trackedAddresses() const;

 private:
  using Clock = std::chrono::steady_clock;
  using Digest = std::uint64_t;  // of a code, keyed with Key_
  struct SeenCode {
    Digest Code;
    Clock::time_point At;  // last presented
  };
  struct Entry {
    using allocator_type = std::pmr::polymorphic_allocator<>;
    Entry(const IPAddress& K, allocator_type A) : Key(K), Recent(A), Seen(A) {}
    IPAddress Key;
    std::pmr::list<Clock::time_point> Recent;  // wrong codes in the window, oldest first
    std::pmr::vector<SeenCode> Seen;           // its distinct wrong codes in the window
    Clock::time_point BlockedUntil{};
    std::chrono::seconds LastBlock{0};  // 0: never throttled since it started afresh
    bool Logged = false;                // its first throttle was logged
  };
  struct KeyHash {
    std::size_t operator()(const IPAddress& A) const;
  };
  using Lru = std::pmr::list<Entry>;
  // Entries by address, most recently seen first, at most Max of them.
  struct Table {
    explicit Table(std::pmr::memory_resource* R) : Order(R), Index(R) {}
    Lru Order;
    std::pmr::unordered_map<IPAddress, Lru::iterator, KeyHash> Index;
    Entry* find(const IPAddress& Key);
    Entry& insert(const IPAddress& Key, std::size_t Max);
  };

  void refill(Clock::time_point Now);
  // E brought up to Now: strikes out of the window dropped, forgotten after
  // a long quiet spell.
  void age(Entry& E, Clock::time_point Now) const;
  // One wrong code on an entry that is not throttled; a notice on its first throttle.
  void strike(Entry& E, Clock::time_point Now, const std::string& Who, GuessResult& R) const;
  static std::int64_t ceilSeconds(Clock::duration D);
  Digest digest(std::string_view Code) const;
  // True when E already presented D in the window; its time is renewed.
  static bool presentedBefore(Entry* E, Digest D, Clock::time_point Now);
  void remember(Entry& E, Digest D, Clock::time_point Now) const;

  ThrottleOptions Opt_;
  mutable std::mutex Mu_;
  // The records outlive the connections around which they were made: kept
  // together in few blocks, they do not pin a page each among the freed
  // connection memory, which then goes back to the OS. The pool keeps the
  // tables' high-water mark, bounded by MaxAddresses.
  std::pmr::unsynchronized_pool_resource Records_;
  Table Keys_{&Records_};    // by throttleKey
  Table Paired_{&Records_};  // exact addresses that presented the right code this run
  std::vector<Digest> Replaced_;  // oldest first
  std::array<std::uint8_t, 32> Key_{};
  double Tokens_;
  Clock::time_point Refilled_;
  bool SpentLogged_ = false;
};

}  // namespace vantiro

// Pair-code guessing limits: per-address strikes with doubling throttles and
// one steadily refilling budget for all wrong codes.
#include "api/throttle.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/system.hpp"

namespace vantiro {

IPAddress throttleKey(const IPAddress& Client) {
  IPAddress K = Client.unmapped();
  if (K.IsV4) return K;
  // One home or office usually holds a whole /64; counting by it keeps an
  // address-hopping client to one set of strikes.
  std::fill(K.Bytes.begin() + 8, K.Bytes.end(), std::uint8_t{0});
  return K;
}

namespace {

std::string keyText(const IPAddress& K) { return K.IsV4 ? K.toString() : K.toString() + "/64"; }

}  // namespace

std::size_t GuessThrottle::KeyHash::operator()(const IPAddress& A) const {
  std::uint64_t H = 1469598103934665603ULL;
  for (std::uint8_t B : A.Bytes) H = (H ^ B) * 1099511628211ULL;
  // The address family flips the lowest bit, so an IPv4 and an IPv6 value with equal bytes hash
  // differently.
  return static_cast<std::size_t>(H ^ (A.IsV4 ? 1u : 0u));
}

GuessThrottle::GuessThrottle(ThrottleOptions Opt)
    : Opt_(std::move(Opt)), Tokens_(std::max(Opt_.BudgetPerHour, 0.0)), Refilled_(Opt_.Now()) {
  // Without random bytes the digests are still no codes in the clear; they
  // only become easier to reverse for someone who can read this memory.
  dropResult(platform::secureRandomBytes(Key_), "the code digests use a fixed key");
}

GuessThrottle::Digest GuessThrottle::digest(std::string_view Code) const {
  unsigned char Mac[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  HMAC(EVP_sha256(), Key_.data(), static_cast<int>(Key_.size()), reinterpret_cast<const unsigned char*>(Code.data()),
       Code.size(), Mac, &Len);
  Digest D = 0;
  std::memcpy(&D, Mac, sizeof D);
  return D;
}

bool GuessThrottle::presentedBefore(Entry* E, Digest D, Clock::time_point Now) {
  if (!E) return false;
  for (SeenCode& S : E->Seen) {
    if (S.Code != D) continue;
    S.At = Now;
    return true;
  }
  return false;
}

void GuessThrottle::remember(Entry& E, Digest D, Clock::time_point Now) const {
  if (Opt_.StaleCodes == 0) return;
  if (E.Seen.size() >= Opt_.StaleCodes) {
    auto Oldest = std::min_element(E.Seen.begin(), E.Seen.end(),
                                   [](const SeenCode& A, const SeenCode& B) { return A.At < B.At; });
    E.Seen.erase(Oldest);
  }
  E.Seen.push_back({D, Now});
}

void GuessThrottle::codeReplaced(std::string_view Old) {
  if (Old.empty() || Opt_.ReplacedCodes == 0) return;
  std::lock_guard<std::mutex> L(Mu_);
  Digest D = digest(Old);
  std::erase(Replaced_, D);
  if (Replaced_.size() >= Opt_.ReplacedCodes) Replaced_.erase(Replaced_.begin());
  Replaced_.push_back(D);
}

std::int64_t GuessThrottle::ceilSeconds(Clock::duration D) {
  // Rounds up, with a minimum of one second, so a client is not told to return too early: 1000 ms
  // gives 1 and 1001 ms gives 2.
  auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(D).count();
  return std::max<std::int64_t>(1, (Ms + 999) / 1000);
}

void GuessThrottle::refill(Clock::time_point Now) {
  if (Now <= Refilled_) return;
  double Hours = std::chrono::duration<double, std::ratio<3600>>(Now - Refilled_).count();
  // Refill is proportional to elapsed time and capped at one hour's worth: with a budget of 60,
  // one minute adds one token.
  Tokens_ = std::min(Opt_.BudgetPerHour, Tokens_ + Hours * Opt_.BudgetPerHour);
  Refilled_ = Now;
  // The notice is re-armed only by a full budget, so one that hovers around a single token does
  // not log again and again.
  if (Tokens_ >= Opt_.BudgetPerHour) SpentLogged_ = false;
}

GuessThrottle::Entry* GuessThrottle::Table::find(const IPAddress& Key) {
  auto It = Index.find(Key);
  if (It == Index.end()) return nullptr;
  // Moves the entry to the front, so a mere lookup counts as use. Splicing keeps list iterators
  // valid, so Index needs no update.
  Order.splice(Order.begin(), Order, It->second);
  return &*It->second;
}

GuessThrottle::Entry& GuessThrottle::Table::insert(const IPAddress& Key, std::size_t Max) {
  if (Max > 0) {
    while (Order.size() >= Max) {
      Index.erase(Order.back().Key);
      Order.pop_back();
    }
  }
  Order.emplace_front(Key);
  Index[Key] = Order.begin();
  return Order.front();
}

void GuessThrottle::age(Entry& E, Clock::time_point Now) const {
  while (!E.Recent.empty() && Now - E.Recent.front() >= Opt_.Window) E.Recent.pop_front();
  std::erase_if(E.Seen, [&](const SeenCode& S) { return Now - S.At >= Opt_.Window; });
  if (E.LastBlock.count() > 0 && Now >= E.BlockedUntil && Now - E.BlockedUntil >= Opt_.ForgetAfter) {
    E.LastBlock = std::chrono::seconds(0);
    E.Logged = false;
  }
}

void GuessThrottle::strike(Entry& E, Clock::time_point Now, const std::string& Who, GuessResult& R) const {
  std::chrono::seconds Block{0};
  if (E.LastBlock.count() > 0) {
    // Once an entry has been blocked, each further strike blocks at once, without collecting new
    // ones. With a first block of 30 s and a maximum of 100 s, the blocks run 30, 60, 100.
    Block = std::min(E.LastBlock * 2, Opt_.MaxBlock);
  } else {
    E.Recent.push_back(Now);
    if (E.Recent.size() >= std::max<std::size_t>(Opt_.Strikes, 1)) Block = std::min(Opt_.FirstBlock, Opt_.MaxBlock);
  }
  if (Block.count() == 0) return;
  E.Recent.clear();
  E.LastBlock = Block;
  E.BlockedUntil = Now + Block;
  if (!E.Logged) {
    E.Logged = true;
    R.Notice = "throttle " + Who + ": too many wrong pair codes, refused for " + std::to_string(Block.count()) + " s";
  }
}

GuessResult GuessThrottle::attempt(const IPAddress& Client, std::string_view Presented,
                                   const std::function<bool()>& IsRight, bool ConnectionAdmitted) {
  std::lock_guard<std::mutex> L(Mu_);
  Clock::time_point Now = Opt_.Now();
  refill(Now);
  IPAddress Key = throttleKey(Client);
  IPAddress Exact = Client;
  if (Exact.isV4OrMapped()) Exact.IsV4 = true;
  Entry* E = Keys_.find(Key);
  if (E) age(*E, Now);
  Entry* P = Paired_.find(Exact);
  if (P) age(*P, Now);

  GuessResult R;
  bool KeyBlocked = E && Now < E->BlockedUntil;
  bool Spent = Tokens_ < 1;
  if (!ConnectionAdmitted) {
    if (P && Now < P->BlockedUntil) {
      R.Outcome = GuessOutcome::Throttled;
      R.RetryAfterSec = ceilSeconds(P->BlockedUntil - Now);
      return R;
    }
    if (!P && KeyBlocked) {
      R.Outcome = GuessOutcome::Throttled;
      R.RetryAfterSec = ceilSeconds(E->BlockedUntil - Now);
      return R;
    }
    if (!P && Spent) {
      R.Outcome = GuessOutcome::Throttled;
      double Rate = Opt_.BudgetPerHour > 0 ? Opt_.BudgetPerHour : 1e-9;
      auto Wait = std::chrono::duration<double>((1 - Tokens_) * 3600 / Rate);
      R.RetryAfterSec = ceilSeconds(std::chrono::duration_cast<Clock::duration>(
          std::min(Wait, std::chrono::duration<double>(Opt_.MaxBlock.count()))));
      if (!SpentLogged_) {
        SpentLogged_ = true;
        R.Notice = "throttle: wrong pair code budget spent; only clients that paired this run are checked";
      }
      return R;
    }
  }

  // A right code clears nothing: strikes age out on their own, so a paired
  // client's steady requests cannot renew a guesser's allowance.
  if (IsRight()) {
    if (!P) Paired_.insert(Exact, Opt_.MaxAddresses);
    R.Outcome = GuessOutcome::Right;
    return R;
  }

  R.Outcome = GuessOutcome::Wrong;
  // Checked after the comparison, so that a code set back to an earlier one,
  // or to one a client tried, is still let in.
  Digest D = digest(Presented);
  if (std::find(Replaced_.begin(), Replaced_.end(), D) != Replaced_.end()) return R;
  bool Seen = presentedBefore(E, D, Now);
  Seen = presentedBefore(P, D, Now) || Seen;
  if (Seen) return R;
  if (Tokens_ >= 1) Tokens_ -= 1;
  if (!KeyBlocked) {
    if (!E) E = &Keys_.insert(Key, Opt_.MaxAddresses);
    strike(*E, Now, keyText(Key), R);
    remember(*E, D, Now);
    return R;
  }
  // Only a paired address or an admitted connection gets here.
  if (!P) P = &Paired_.insert(Exact, Opt_.MaxAddresses);
  if (Now >= P->BlockedUntil) strike(*P, Now, Exact.toString(), R);
  remember(*P, D, Now);
  return R;
}

std::size_t GuessThrottle::trackedAddresses() const {
  std::lock_guard<std::mutex> L(Mu_);
  // An address held in both tables counts twice.
  return Keys_.Order.size() + Paired_.Order.size();
}

}  // namespace vantiro

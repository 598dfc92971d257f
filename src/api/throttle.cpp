// Pair-code guessing limits: per-address strikes with doubling throttles and
// one steadily refilling budget for all wrong codes.
#include "api/throttle.hpp"

#include <algorithm>
#include <cmath>

namespace vantiro {

IPAddress throttleKey(const IPAddress& Client) {
  IPAddress K = Client;
  if (K.isV4OrMapped()) {
    K.IsV4 = true;
    return K;
  }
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
  return static_cast<std::size_t>(H ^ (A.IsV4 ? 1u : 0u));
}

GuessThrottle::GuessThrottle(ThrottleOptions Opt)
    : Opt_(std::move(Opt)), Tokens_(std::max(Opt_.BudgetPerHour, 0.0)), Refilled_(Opt_.Now()) {}

std::int64_t GuessThrottle::ceilSeconds(Clock::duration D) {
  auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(D).count();
  return std::max<std::int64_t>(1, (Ms + 999) / 1000);
}

void GuessThrottle::refill(Clock::time_point Now) {
  if (Now <= Refilled_) return;
  double Hours = std::chrono::duration<double, std::ratio<3600>>(Now - Refilled_).count();
  Tokens_ = std::min(Opt_.BudgetPerHour, Tokens_ + Hours * Opt_.BudgetPerHour);
  Refilled_ = Now;
  if (Tokens_ >= Opt_.BudgetPerHour) SpentLogged_ = false;
}

GuessThrottle::Entry* GuessThrottle::find(const IPAddress& Key, Clock::time_point Now) {
  auto It = Index_.find(Key);
  if (It == Index_.end()) return nullptr;
  Order_.splice(Order_.begin(), Order_, It->second);
  Entry& E = *It->second;
  while (!E.Recent.empty() && Now - E.Recent.front() >= Opt_.Window) E.Recent.pop_front();
  if (E.LastBlock.count() > 0 && Now >= E.BlockedUntil && Now - E.BlockedUntil >= Opt_.ForgetAfter) {
    E.LastBlock = std::chrono::seconds(0);
    E.Logged = false;
  }
  return &E;
}

GuessThrottle::Entry& GuessThrottle::insert(const IPAddress& Key) {
  if (Opt_.MaxAddresses > 0) {
    while (Order_.size() >= Opt_.MaxAddresses) {
      Index_.erase(Order_.back().Key);
      Order_.pop_back();
    }
  }
  Order_.push_front(Entry{Key});
  Index_[Key] = Order_.begin();
  return Order_.front();
}

GuessResult GuessThrottle::attempt(const IPAddress& Client, const std::function<bool()>& IsRight) {
  std::lock_guard<std::mutex> L(Mu_);
  Clock::time_point Now = Opt_.Now();
  refill(Now);
  IPAddress Key = throttleKey(Client);
  Entry* E = find(Key, Now);

  GuessResult R;
  if (E && Now < E->BlockedUntil) {
    R.Outcome = GuessOutcome::Throttled;
    R.RetryAfterSec = ceilSeconds(E->BlockedUntil - Now);
    return R;
  }
  bool Trusted = E && E->Trusted;
  if (!Trusted && Tokens_ < 1) {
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

  if (IsRight()) {
    if (!E) E = &insert(Key);
    E->Trusted = true;
    E->Recent.clear();
    E->LastBlock = std::chrono::seconds(0);
    E->BlockedUntil = {};
    E->Logged = false;
    R.Outcome = GuessOutcome::Right;
    return R;
  }

  R.Outcome = GuessOutcome::Wrong;
  if (Tokens_ >= 1) Tokens_ -= 1;
  if (!E) E = &insert(Key);
  std::chrono::seconds Block{0};
  if (E->LastBlock.count() > 0) {
    Block = std::min(E->LastBlock * 2, Opt_.MaxBlock);
  } else {
    E->Recent.push_back(Now);
    if (E->Recent.size() >= std::max<std::size_t>(Opt_.Strikes, 1)) Block = std::min(Opt_.FirstBlock, Opt_.MaxBlock);
  }
  if (Block.count() > 0) {
    E->Recent.clear();
    E->LastBlock = Block;
    E->BlockedUntil = Now + Block;
    if (!E->Logged) {
      E->Logged = true;
      R.Notice = "throttle " + keyText(Key) + ": too many wrong pair codes, refused for " +
                 std::to_string(Block.count()) + " s";
    }
  }
  return R;
}

std::size_t GuessThrottle::trackedAddresses() const {
  std::lock_guard<std::mutex> L(Mu_);
  return Order_.size();
}

}  // namespace vantiro

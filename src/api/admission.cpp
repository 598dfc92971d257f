#include "api/admission.hpp"

#include <algorithm>

namespace vantiro {

UnadmittedConnections::Id UnadmittedConnections::enter(std::weak_ptr<void> Conn, const std::string& Host,
                                                       Clock::time_point Now) {
  Id Key = Next_++;
  Pos_[Key] = List_.insert(List_.end(), Entry{Key, std::move(Conn), Host, Now});
  ++PerHost_[Host];
  return Key;
}

void UnadmittedConnections::leave(Id Conn) { forget(Conn, false); }

void UnadmittedConnections::forget(Id Conn, bool KeepBudget) {
  auto P = Pos_.find(Conn);
  if (P == Pos_.end()) return;
  auto It = PerHost_.find(P->second->Host);
  if (It != PerHost_.end() && --It->second == 0) {
    if (!KeepBudget) Drops_.erase(It->first);
    PerHost_.erase(It);
  }
  List_.erase(P->second);
  Pos_.erase(P);
}

void UnadmittedConnections::waiting(Id Conn, Clock::time_point Now) {
  auto P = Pos_.find(Conn);
  if (P == Pos_.end()) return;
  P->second->Since = Now;
  P->second->Spoke = true;
  P->second->Owed = false;
}

void UnadmittedConnections::owed(Id Conn) {
  auto P = Pos_.find(Conn);
  if (P != Pos_.end()) P->second->Owed = true;
}

std::size_t UnadmittedConnections::heldBy(const std::string& Host) const {
  auto It = PerHost_.find(Host);
  return It == PerHost_.end() ? 0 : It->second;
}

template <class Pred>
UnadmittedConnections::Ranked UnadmittedConnections::firstToGo(Pred Eligible, bool LiveOnly, const UnreadCheck& Unread,
                                                               const AdmissionLimits& Limits, Clock::time_point Now) {
  // Whoever has kept the agent waiting longest, the silent since connecting
  // first; one waited for only within the grace (a newcomer's hello, a
  // client's next handshake flight are a round trip away) after the rest,
  // and one the agent owes an answer (or has bytes of to read) last.
  auto Fresh = [&](const Entry& E) { return Now - E.Since < (E.Spoke ? Limits.MovedGrace : Limits.NewcomerGrace); };
  auto Before = [&](const Entry& A, const Entry& B) {
    bool FA = Fresh(A), FB = Fresh(B);
    if (FA != FB) return !FA;
    if (A.Spoke != B.Spoke) return !A.Spoke;
    return A.Since < B.Since;
  };
  auto Best = [&](auto Skip) {
    Iter B = List_.end();
    for (auto It = List_.begin(); It != List_.end(); ++It) {
      if (!Eligible(*It) || (LiveOnly && It->Conn.expired()) || Skip(It)) continue;
      if (B == List_.end() || Before(*It, *B)) B = It;
    }
    return B;
  };
  // Unread asks the socket, so only the one about to go is asked.
  std::vector<Iter> Owing;
  for (;;) {
    Iter It = Best([&](Iter I) { return I->Owed || std::find(Owing.begin(), Owing.end(), I) != Owing.end(); });
    if (It == List_.end()) break;
    auto Conn = Unread ? It->Conn.lock() : nullptr;
    if (!Conn || !Unread(Conn.get())) return {It, false, Fresh(*It)};
    Owing.push_back(It);
  }
  Iter It = Best([](Iter) { return false; });
  return {It, It != List_.end(), It != List_.end() && Fresh(*It)};
}

bool UnadmittedConnections::spendOwnDrop(const std::string& Host, const AdmissionLimits& Limits,
                                         Clock::time_point Now) {
  if (Limits.OwnDropsPerSecond <= 0) return true;
  double Burst = std::max(Limits.OwnDropsBurst, 1.0);
  auto [It, New] = Drops_.try_emplace(Host, Budget{Burst, Now});
  Budget& B = It->second;
  if (!New && Now > B.At) {
    B.Left = std::min(Burst, B.Left + std::chrono::duration<double>(Now - B.At).count() * Limits.OwnDropsPerSecond);
    B.At = Now;
  }
  if (B.Left < 1) return false;
  B.Left -= 1;
  return true;
}

UnadmittedConnections::Room UnadmittedConnections::makeRoom(const std::string& Host, std::size_t Open,
                                                            const AdmissionLimits& Limits,
                                                            const UnreadCheck& Unread, Clock::time_point Now,
                                                            bool MayWait) {
  Room R;
  // An address left holding nothing, its newcomer refused, keeps no budget.
  auto Done = [&] {
    if (!R.Admit && heldBy(Host) == 0) Drops_.erase(Host);
    return std::move(R);
  };
  auto Take = [&](Iter It) {
    auto Conn = It->Conn.lock();
    if (!Conn) return false;  // ending right now; its end frees the slot
    R.Drop.push_back(std::move(Conn));
    // What the address spent is kept for the newcomer that takes its place.
    forget(It->Key, true);
    return true;
  };
  auto Own = [&](const Entry& E) { return E.Host == Host; };
  while (heldBy(Host) >= std::max<std::size_t>(Limits.MaxUnadmittedPerAddress, 1)) {
    auto Go = firstToGo(Own, true, Unread, Limits, Now);
    if (Go.It == List_.end()) return Done();  // all of them are ending
    if (Go.Fresh) {
      // All of them have just connected or moved: the address may hold up
      // to twice its cap. Each one let in past the cap costs a handshake
      // like a drop of one that spoke, so the address's budget pays for it.
      bool Stretch = heldBy(Host) < 2 * std::max<std::size_t>(Limits.MaxUnadmittedPerAddress, 1);
      if (Stretch && spendOwnDrop(Host, Limits, Now)) break;
      // Past that, a newcomer waits for those on their way to a request,
      // and takes the place of the oldest of those still due their hello
      // (first waiting a moment itself when it may, in case theirs is on
      // its way too).
      if (Go.It->Spoke || Go.Owed || MayWait) return Done();
      Take(Go.It);
      break;
    }
    if (Go.It->Spoke && !spendOwnDrop(Host, Limits, Now)) {
      // One silent since it connected goes for free; one that spoke only
      // while the address's budget lasts, or the newcomer is refused.
      return Done();
    }
    Take(Go.It);
  }
  // The dropped still count as open until they are closed.
  auto Full = [&] { return List_.size() >= Limits.MaxUnadmitted || Open >= Limits.MaxConnections + R.Drop.size(); };
  while (Full() && !List_.empty()) {
    std::size_t Most = 0;
    for (const auto& [H, N] : PerHost_) Most = std::max(Most, N);
    bool Mine = heldBy(Host) == Most;
    auto It = Mine ? firstToGo(Own, false, Unread, Limits, Now).It
                   : firstToGo([&](const Entry& E) { return PerHost_.at(E.Host) == Most; }, false, Unread, Limits, Now).It;
    if (Mine && It->Spoke && !spendOwnDrop(Host, Limits, Now)) break;
    if (!Take(It)) break;
  }
  R.Admit = !Full();
  return Done();
}

}  // namespace vantiro

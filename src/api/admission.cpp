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

void UnadmittedConnections::leave(Id Conn) {
  auto P = Pos_.find(Conn);
  if (P == Pos_.end()) return;
  auto It = PerHost_.find(P->second->Host);
  if (It != PerHost_.end() && --It->second == 0) {
    Drops_.erase(It->first);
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
UnadmittedConnections::Iter UnadmittedConnections::firstToGo(Pred Eligible, bool LiveOnly, const UnreadCheck& Unread) {
  // Whoever has kept the agent waiting longest, the silent since connecting
  // first; one the agent owes an answer (or has bytes of to read) last.
  auto Owes = [&](const Entry& E) {
    if (E.Owed) return true;
    auto Conn = Unread ? E.Conn.lock() : nullptr;
    return Conn && Unread(Conn.get());
  };
  auto Before = [](const Entry& A, bool AOwed, const Entry& B, bool BOwed) {
    if (AOwed != BOwed) return !AOwed;
    if (A.Spoke != B.Spoke) return !A.Spoke;
    return A.Since < B.Since;
  };
  Iter Best = List_.end();
  bool BestOwed = false;
  for (auto It = List_.begin(); It != List_.end(); ++It) {
    if (!Eligible(*It) || (LiveOnly && It->Conn.expired())) continue;
    bool O = Owes(*It);
    if (Best == List_.end() || Before(*It, O, *Best, BestOwed)) {
      Best = It;
      BestOwed = O;
    }
  }
  return Best;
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
                                                            const UnreadCheck& Unread, Clock::time_point Now) {
  Room R;
  auto Take = [&](Iter It) {
    auto Conn = It->Conn.lock();
    if (!Conn) return false;  // ending right now; its end frees the slot
    R.Drop.push_back(std::move(Conn));
    leave(It->Key);
    return true;
  };
  auto Own = [&](const Entry& E) { return E.Host == Host; };
  while (heldBy(Host) >= std::max<std::size_t>(Limits.MaxUnadmittedPerAddress, 1)) {
    auto It = firstToGo(Own, true, Unread);
    if (It == List_.end()) return R;  // all of them are ending
    // One silent since it connected goes for free; one that spoke only
    // while the address's budget lasts, or the newcomer is refused.
    if (It->Spoke && !spendOwnDrop(Host, Limits, Now)) return R;
    Take(It);
  }
  // The dropped still count as open until they are closed.
  auto Full = [&] { return List_.size() >= Limits.MaxUnadmitted || Open >= Limits.MaxConnections + R.Drop.size(); };
  while (Full() && !List_.empty()) {
    std::size_t Most = 0;
    for (const auto& [H, N] : PerHost_) Most = std::max(Most, N);
    bool Mine = heldBy(Host) == Most;
    auto It = Mine ? firstToGo(Own, false, Unread)
                   : firstToGo([&](const Entry& E) { return PerHost_.at(E.Host) == Most; }, false, Unread);
    if (Mine && It->Spoke && !spendOwnDrop(Host, Limits, Now)) break;
    if (!Take(It)) break;
  }
  R.Admit = !Full();
  return R;
}

}  // namespace vantiro

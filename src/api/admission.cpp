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
  if (It != PerHost_.end() && --It->second == 0) PerHost_.erase(It);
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

UnadmittedConnections::Room UnadmittedConnections::makeRoom(const std::string& Host, std::size_t Open,
                                                            const AdmissionLimits& Limits,
                                                            const UnreadCheck& Unread) {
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
    Take(It);
  }
  // The dropped still count as open until they are closed.
  auto Full = [&] { return List_.size() >= Limits.MaxUnadmitted || Open >= Limits.MaxConnections + R.Drop.size(); };
  while (Full() && !List_.empty()) {
    std::size_t Most = 0;
    for (const auto& [H, N] : PerHost_) Most = std::max(Most, N);
    auto It = heldBy(Host) == Most
                  ? firstToGo(Own, false, Unread)
                  : firstToGo([&](const Entry& E) { return PerHost_.at(E.Host) == Most; }, false, Unread);
    if (!Take(It)) break;
  }
  R.Admit = !Full();
  return R;
}

}  // namespace vantiro

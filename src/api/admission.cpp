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

std::size_t UnadmittedConnections::heldBy(const std::string& Host) const {
  auto It = PerHost_.find(Host);
  return It == PerHost_.end() ? 0 : It->second;
}

UnadmittedConnections::Room UnadmittedConnections::makeRoom(const std::string& Host, std::size_t Open,
                                                            const AdmissionLimits& Limits, Clock::time_point Now) {
  Room R;
  if (heldBy(Host) >= Limits.MaxUnadmittedPerAddress) {
    // The address's own oldest waiting connection makes room: idle
    // connections from a client's own address never lock its new one out.
    for (auto It = List_.begin(); It != List_.end(); ++It) {
      if (It->Host != Host) continue;
      if (Now - It->Since < Limits.OwnRoomAfter) break;
      auto Conn = It->Conn.lock();
      if (!Conn) continue;  // ending right now
      R.Drop.push_back(std::move(Conn));
      leave(It->Key);
      break;
    }
    if (heldBy(Host) >= Limits.MaxUnadmittedPerAddress) return R;
  }
  // The dropped still count as open until they are closed.
  auto Full = [&] { return List_.size() >= Limits.MaxUnadmitted || Open >= Limits.MaxConnections + R.Drop.size(); };
  while (Full() && !List_.empty()) {
    std::size_t Most = 0;
    for (const auto& [H, N] : PerHost_) Most = std::max(Most, N);
    if (heldBy(Host) >= Most) return R;
    auto Victim = std::find_if(List_.begin(), List_.end(), [&](const Entry& E) { return PerHost_.at(E.Host) == Most; });
    auto Conn = Victim->Conn.lock();
    if (!Conn) break;  // ending right now; its end frees the slot
    R.Drop.push_back(std::move(Conn));
    leave(Victim->Key);
  }
  R.Admit = !Full();
  return R;
}

}  // namespace vantiro

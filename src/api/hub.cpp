/*
 * Keeps a mutex-guarded map of weak client pointers, and encodes each broadcast into one shared
 * frame that is queued to the clients still alive.
 */
#include "api/hub.hpp"

#include "api/ws_frame.hpp"

namespace vantiro {

void Hub::add(const std::shared_ptr<StreamClient>& C) {
  std::lock_guard<std::mutex> L(Mu_);
  // Keyed by address, so adding a client twice keeps one entry.
  Clients_[C.get()] = C;
}

void Hub::remove(const std::shared_ptr<StreamClient>& C) {
  {
    std::lock_guard<std::mutex> L(Mu_);
    Clients_.erase(C.get());
  }
  C->close();
}

void Hub::broadcast(const Snapshot& S) {
  std::string Json = snapshotJson(S);
  if (Json.empty()) return;
  broadcastText(std::make_shared<const std::string>(std::move(Json)));
}

void Hub::broadcastText(std::shared_ptr<const std::string> Bytes) {
  // Server frames are unmasked, so every client gets the same frame.
  auto Frame = std::make_shared<const std::string>(wsTextFrame(*Bytes));
  std::lock_guard<std::mutex> L(Mu_);
  for (auto& [Key, Weak] : Clients_)
    if (auto C = Weak.lock()) C->sendFrame(Frame);
}

std::size_t Hub::clientCount() const {
  std::lock_guard<std::mutex> L(Mu_);
  std::size_t N = 0;
  // Expired entries stay in the map until removed, so its size would count too many.
  for (auto& [Key, Weak] : Clients_)
    if (!Weak.expired()) ++N;
  return N;
}

std::shared_ptr<Hub> newHub() { return std::make_shared<Hub>(); }

}  // namespace vantiro

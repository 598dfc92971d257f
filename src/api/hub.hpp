// The set of connected stream clients and the broadcast of one message to all.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/http_types.hpp"
#include "metrics/snapshot.hpp"

namespace vantiro {

// Thread-safe. Clients are held weakly: a client lives through its own
// pending I/O, and the hub never keeps a finished connection alive.
class Hub {
 public:
  void add(const std::shared_ptr<StreamClient>& C);
  // Deletes under the lock, then closes the client outside it.
  void remove(const std::shared_ptr<StreamClient>& C);

  // Encodes once (compact JSON, no line feed) and sends the same bytes to all.
  void broadcast(const Snapshot& S);
  // Hands Bytes to every client's queue; never blocks on a slow client
  // (each client bounds its own write time and queue and drops itself).
  void broadcastText(std::shared_ptr<const std::string> Bytes);

  std::size_t clientCount() const;

 private:
  mutable std::mutex Mu_;
  std::map<const StreamClient*, std::weak_ptr<StreamClient>> Clients_;
};

std::shared_ptr<Hub> newHub();

}  // namespace vantiro

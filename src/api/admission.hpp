// Admission of a listener's connections: which of them wait for their first
// request past the guard, and whom to drop when a newcomer needs room. Plain
// bookkeeping without sockets or locks; the listener holds its own lock
// around every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantiro {

struct AdmissionLimits {
  std::size_t MaxUnadmitted = 64;
  std::size_t MaxUnadmittedPerAddress = 8;
  std::size_t MaxConnections = 0;  // of the whole runtime, admitted or not
  // How long an address's oldest connection must have waited before a
  // newcomer from the same address at its cap takes its place.
  std::chrono::milliseconds OwnRoomAfter{0};
};

// The connections on which no request has passed the guard yet, oldest first.
class UnadmittedConnections {
 public:
  using Id = std::uint64_t;  // never 0

  // What a newcomer gets: Drop have left the list and are to be closed by the
  // caller (also when the newcomer is refused); Admit says whether the
  // newcomer may enter.
  struct Room {
    bool Admit = false;
    std::vector<std::shared_ptr<void>> Drop;
  };

  using Clock = std::chrono::steady_clock;

  // Conn is held weakly: a connection that already ends is never chosen.
  Id enter(std::weak_ptr<void> Conn, const std::string& Host, Clock::time_point Now = Clock::now());
  // Idempotent; unknown ids are ignored.
  void leave(Id Conn);
  bool holds(Id Conn) const { return Pos_.count(Conn) != 0; }
  std::size_t size() const { return List_.size(); }
  std::size_t heldBy(const std::string& Host) const;
  // Header deadlines shorten while more than half of the slots are taken.
  bool pressed(std::size_t MaxUnadmitted) const { return List_.size() * 2 > MaxUnadmitted; }

  // Decides on a newcomer from Host while Open connections are open in the
  // runtime. For an address holding MaxUnadmittedPerAddress its own oldest
  // is dropped first, once it has waited OwnRoomAfter (idle connections from
  // a client's own address never lock it out for long, and a flood from one
  // address costs a handshake per slot and OwnRoomAfter at most); before
  // that the newcomer is refused.
  // While the list or the runtime is full, the oldest connection of the
  // address holding the most unadmitted ones is dropped; when that is the
  // newcomer's own address the newcomer is refused instead, so a flood from
  // many addresses churns its own connections, cheaply, and never the one of
  // a client holding a single slot.
  Room makeRoom(const std::string& Host, std::size_t Open, const AdmissionLimits& Limits,
                Clock::time_point Now = Clock::now());

 private:
  struct Entry {
    Id Key;
    std::weak_ptr<void> Conn;
    std::string Host;
    Clock::time_point Since;
  };
  std::list<Entry> List_;
  std::unordered_map<Id, std::list<Entry>::iterator> Pos_;
  std::map<std::string, std::size_t> PerHost_;
  Id Next_ = 1;
};

}  // namespace vantiro

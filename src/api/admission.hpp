// Admission of a listener's connections: which of them wait for their first
// request past the guard, and whom to drop when a newcomer needs room. Plain
// bookkeeping without sockets or locks; the listener holds its own lock
// around every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantiro {

// The listener's admission limits, with the values it serves with.
struct AdmissionLimits {
  // Connections on which no request has passed the guard yet (nor a paired
  // session ticket been resumed), in all and per address.
  std::size_t MaxUnadmitted = 64;
  std::size_t MaxUnadmittedPerAddress = 8;
  // Connections of the whole runtime (stream sessions included), admitted
  // or not; the listener sets it from the descriptor limit.
  std::size_t MaxConnections = SIZE_MAX;
  // How many connections that have already sent bytes (a TLS handshake, a
  // request) an address's newcomers may take the place of, per second and
  // at once: each such newcomer costs a handshake, so a flood from one
  // address costs at most this many a second. 0: no bound.
  double OwnDropsPerSecond = 100;
  double OwnDropsBurst = 16;
  // A connection waited for less than this since it connected (a
  // newcomer's hello is on its way) is still within a round trip: it goes
  // only after the others, and while only such are left its address may
  // hold up to twice MaxUnadmittedPerAddress. 0: none.
  std::chrono::milliseconds NewcomerGrace{250};
  // The same for one that has sent bytes or been answered: its next flight
  // is a round trip away, after which it is idle.
  std::chrono::milliseconds MovedGrace{100};
};

// The connections on which no request has passed the guard yet, each with
// the time since which the agent has waited for its next bytes.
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
  // The peer sent bytes, or the agent finished answering it: from Now on the
  // agent waits for its next ones. Unknown ids are ignored.
  void waiting(Id Conn, Clock::time_point Now = Clock::now());
  // The peer waits for the agent's answer, so it keeps nobody waiting.
  void owed(Id Conn);
  bool holds(Id Conn) const { return Pos_.count(Conn) != 0; }
  std::size_t size() const { return List_.size(); }
  std::size_t heldBy(const std::string& Host) const;
  // Header deadlines shorten while more than half of the slots are taken.
  bool pressed(std::size_t MaxUnadmitted) const { return List_.size() * 2 > MaxUnadmitted; }

  // Decides on a newcomer from Host while Open connections are open in the
  // runtime. The one to go is always the connection that has kept the agent
  // waiting longest for its next bytes, one that has not sent a byte since
  // it connected before any that has; one waiting for the agent's answer
  // goes last. A real client sends its hello as soon as it connects, then
  // its handshake and its request at once, so a connection held open only
  // to fill a slot is the one that goes, and a newcomer is never refused for
  // its address's idle ones (but see OwnDropsPerSecond):
  // - from an address holding MaxUnadmittedPerAddress, one of that address's;
  // - while the list or the runtime is full, one of the address holding the
  //   most, the newcomer's own when it is among them, so a flood from many
  //   addresses churns its own connections and never the one of a client
  //   holding a single slot. A connection already ending is waited for.
  // Unread, when given, says whether a connection has sent bytes the agent
  // has not read yet: it waits for the agent then, and goes last. One
  // waited for only within NewcomerGrace goes just before those.
  // MayWait: the caller can hold the newcomer back for a moment and ask
  // again, rather than have it displace a connection that may be a real
  // client whose hello is still on its way.
  using UnreadCheck = std::function<bool(void* Conn)>;
  Room makeRoom(const std::string& Host, std::size_t Open, const AdmissionLimits& Limits,
                const UnreadCheck& Unread = {}, Clock::time_point Now = Clock::now(), bool MayWait = false);

 private:
  struct Entry {
    Id Key;
    std::weak_ptr<void> Conn;
    std::string Host;
    Clock::time_point Since;  // the agent has waited for its bytes since
    bool Spoke = false;       // it has sent bytes, or been answered
    bool Owed = false;        // it waits for the agent instead
  };
  using Iter = std::list<Entry>::iterator;
  // Of the entries Eligible takes (the live ones only when LiveOnly), the one
  // that goes first; end() when none.
  struct Ranked {
    Iter It;
    bool Owed = false;
    bool Fresh = false;  // waited for only within the grace
  };
  template <class Pred>
  Ranked firstToGo(Pred Eligible, bool LiveOnly, const UnreadCheck& Unread, const AdmissionLimits& Limits,
                   Clock::time_point Now);
  std::list<Entry> List_;
  std::unordered_map<Id, std::list<Entry>::iterator> Pos_;
  std::map<std::string, std::size_t> PerHost_;
  // Per address holding any: what is left of its OwnDropsPerSecond.
  struct Budget {
    double Left;
    Clock::time_point At;
  };
  std::map<std::string, Budget> Drops_;
  bool spendOwnDrop(const std::string& Host, const AdmissionLimits& Limits, Clock::time_point Now);
  void forget(Id Conn, bool KeepBudget);
  Id Next_ = 1;
};

}  // namespace vantiro

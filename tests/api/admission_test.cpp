// The admission policy of a listener, without sockets.
#include "api/admission.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vantiro {
namespace {

// Connections are stand-in objects; the policy only holds them weakly.
struct Fixture {
  UnadmittedConnections U;
  std::vector<std::shared_ptr<int>> Conns;
  std::vector<UnadmittedConnections::Id> Ids;

  UnadmittedConnections::Id enter(const std::string& Host) {
    // The value is the order of entry, counted from 0, so dropped() can turn a pointer back into
    // an index into Conns and Ids.
    Conns.push_back(std::make_shared<int>(static_cast<int>(Conns.size())));
    Ids.push_back(U.enter(Conns.back(), Host));
    return Ids.back();
  }
  // Which of the connections entered so far Room drops, by their order of entry.
  std::vector<int> dropped(const UnadmittedConnections::Room& R) const {
    std::vector<int> Out;
    for (const auto& D : R.Drop) Out.push_back(*std::static_pointer_cast<int>(D));
    return Out;
  }
};

// The table's rules alone: no bound on drops, no grace; cases that want
// those set them.
AdmissionLimits limits(std::size_t Max, std::size_t PerAddress, std::size_t MaxConnections = 1000) {
  return AdmissionLimits{.MaxUnadmitted = Max,
                         .MaxUnadmittedPerAddress = PerAddress,
                         .MaxConnections = MaxConnections,
                         .OwnDropsPerSecond = 0,
                         .OwnDropsBurst = 0,
                         .NewcomerGrace = {},
                         .MovedGrace = {}};
}

TEST(AdmissionTest, RoomIsMadeAsTabled) {
  struct Case {
    const char* Name;
    std::vector<std::string> Waiting;  // oldest first
    std::string Newcomer;
    std::size_t Open;
    AdmissionLimits Limits;
    bool Admit;
    std::vector<int> Drop;
  };
  std::vector<Case> Cases = {
      {"room left", {"a", "b"}, "c", 2, limits(4, 4), true, {}},
      // Idle connections from a client's own address never lock it out.
      {"own address at its cap: its oldest makes room", {"b", "a", "c", "a"}, "a", 4, limits(8, 2), true, {1}},
      {"own address at its cap while full", {"a", "a", "b", "b"}, "a", 4, limits(4, 2), true, {0}},
      {"full: oldest of the address holding most", {"a", "b", "b", "c"}, "d", 4, limits(4, 4), true, {1}},
      // A flood from many addresses churns its own connections.
      {"full: the newcomer's address holds most", {"a", "b", "b", "c"}, "b", 4, limits(4, 4), true, {1}},
      {"full: a tie with the newcomer drops its own", {"b", "a"}, "a", 2, limits(2, 4), true, {1}},
      {"full: a tie without it drops the oldest", {"a", "b"}, "c", 2, limits(2, 4), true, {0}},
      {"runtime full: an unadmitted one makes room", {"a", "b", "b"}, "c", 10, limits(64, 8, 10), true, {1}},
      {"runtime full and nobody unadmitted", {}, "c", 10, limits(64, 8, 10), false, {}},
      {"runtime over by two", {"a", "b", "b"}, "a", 12, limits(64, 8, 10), true, {1, 0, 2}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Fixture F;
    for (const auto& H : C.Waiting) F.enter(H);
    auto R = F.U.makeRoom(C.Newcomer, C.Open, C.Limits);
    EXPECT_EQ(R.Admit, C.Admit);
    EXPECT_EQ(F.dropped(R), C.Drop);
    EXPECT_EQ(F.U.size(), C.Waiting.size() - C.Drop.size());
    for (int D : C.Drop) EXPECT_FALSE(F.U.holds(F.Ids[static_cast<std::size_t>(D)]));
  }
}

// A real client sends its hello, its handshake and its request at once; a
// connection held open only to fill a slot keeps the agent waiting.
TEST(AdmissionTest, TheOneToGoHasKeptTheAgentWaitingLongest) {
  using Clock = UnadmittedConnections::Clock;
  const auto T0 = Clock::time_point{} + std::chrono::hours(1);
  auto At = [&](int Ms) { return T0 + std::chrono::milliseconds(Ms); };
  struct Conn {
    int EnteredMs;
    int SentMs = -1;  // last bytes from the peer, or the agent's answer written
    bool Owed = false;
  };
  struct Case {
    const char* Name;
    std::vector<Conn> Waiting;  // all from "a", in order of entry
    int Drop;
  };
  std::vector<Case> Cases = {
      {"nobody sent anything: the oldest", {{0}, {10}, {20}}, 0},
      {"the oldest just sent its hello", {{0, 25}, {10}, {20}}, 1},
      {"each sent: who sent longest ago", {{0, 40}, {10, 30}, {20, 35}}, 1},
      {"silent since connecting goes before one that spoke earlier", {{0, 5}, {10, 15}, {20}}, 2},
      {"answered: waiting again from the answer on", {{0, 50}, {10, 45}, {20}}, 2},
      {"waiting for the agent's answer goes last", {{0, -1, true}, {10, -1, true}, {20, 60}}, 2},
      {"all waiting for the agent: the oldest of them", {{0, 5, true}, {10, 12, true}, {20, 22, true}}, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    UnadmittedConnections U;
    std::vector<std::shared_ptr<int>> Held;
    for (std::size_t I = 0; I < C.Waiting.size(); ++I) {
      const Conn& W = C.Waiting[I];
      Held.push_back(std::make_shared<int>(static_cast<int>(I)));
      auto Id = U.enter(Held.back(), "a", At(W.EnteredMs));
      if (W.SentMs >= 0) U.waiting(Id, At(W.SentMs));
      if (W.Owed) U.owed(Id);
    }
    auto R = U.makeRoom("a", C.Waiting.size(), limits(64, C.Waiting.size()));
    if (C.Drop < 0) {
      EXPECT_FALSE(R.Admit);
      EXPECT_TRUE(R.Drop.empty());
      continue;
    }
    EXPECT_TRUE(R.Admit) << "a newcomer is never refused for its address's idle ones";
    ASSERT_EQ(R.Drop.size(), 1u);
    EXPECT_EQ(*std::static_pointer_cast<int>(R.Drop[0]), C.Drop);
  }
}

// Each newcomer that takes the place of a connection of its own address
// that already spoke costs a handshake: a flood from one address gets
// OwnDropsPerSecond of them; connections silent since they connected go
// for free.
TEST(AdmissionTest, AnAddressTakesThePlaceOfItsOwnThatSpokeAtABoundedRate) {
  using Clock = UnadmittedConnections::Clock;
  const auto T0 = Clock::time_point{} + std::chrono::hours(1);
  UnadmittedConnections U;
  std::vector<std::shared_ptr<int>> Held;
  auto Enter = [&](bool Spoke, Clock::time_point At) {
    Held.push_back(std::make_shared<int>(static_cast<int>(Held.size())));
    auto Id = U.enter(Held.back(), "a", At);
    if (Spoke) U.waiting(Id, At);
  };
  AdmissionLimits L = limits(64, 2);
  L.OwnDropsPerSecond = 2;
  L.OwnDropsBurst = 1;
  Enter(true, T0);
  Enter(true, T0);
  auto First = U.makeRoom("a", 2, L, {}, T0);
  EXPECT_TRUE(First.Admit);
  Enter(true, T0);
  auto Second = U.makeRoom("a", 2, L, {}, T0);
  EXPECT_FALSE(Second.Admit) << "the burst is spent";
  EXPECT_TRUE(Second.Drop.empty());
  Enter(false, T0);  // in place of one more that spoke, by hand
  U.leave(2);
  auto Silent = U.makeRoom("a", 2, L, {}, T0);
  EXPECT_TRUE(Silent.Admit) << "a silent one goes for free";
  Enter(true, T0);
  EXPECT_TRUE(U.makeRoom("a", 2, L, {}, T0 + std::chrono::milliseconds(500)).Admit) << "refilled";
}

// A client's own apps opening idle connections fast must not push out its
// newest one before its hello has had time to arrive.
TEST(AdmissionTest, ANewcomerHasTimeForItsHello) {
  using Clock = UnadmittedConnections::Clock;
  const auto T0 = Clock::time_point{} + std::chrono::hours(1);
  auto At = [&](int Ms) { return T0 + std::chrono::milliseconds(Ms); };
  AdmissionLimits L = limits(5, 2);
  L.NewcomerGrace = L.MovedGrace = std::chrono::milliseconds(100);
  UnadmittedConnections U;
  std::vector<std::shared_ptr<int>> Held;
  auto Enter = [&](const std::string& Host, int Ms) {
    Held.push_back(std::make_shared<int>(static_cast<int>(Held.size())));
    return U.enter(Held.back(), Host, At(Ms));
  };
  auto Dropped = [](const UnadmittedConnections::Room& R) {
    std::vector<int> Out;
    for (const auto& D : R.Drop) Out.push_back(*std::static_pointer_cast<int>(D));
    return Out;
  };
  Enter("b", 0);  // another client's single slot
  auto Idle = Enter("a", 0);
  Enter("a", 150);  // #2: the client's own, just connected
  // The idle one past its grace makes room; the fresh one stays.
  auto R = U.makeRoom("a", 3, L, {}, At(160));
  EXPECT_TRUE(R.Admit);
  EXPECT_EQ(Dropped(R), std::vector<int>{1});
  EXPECT_FALSE(U.holds(Idle));
  Enter("a", 160);  // #3
  // Only fresh ones left: the address goes past its cap, nobody is dropped.
  R = U.makeRoom("a", 3, L, {}, At(170));
  EXPECT_TRUE(R.Admit);
  EXPECT_TRUE(R.Drop.empty());
  Enter("a", 170);  // #4
  Enter("a", 180);  // #5: the address holds twice its cap now
  // The oldest of the fresh ones goes rather than the newcomer being
  // refused, and the other address's single slot is kept.
  R = U.makeRoom("a", 5, L, {}, At(185));
  EXPECT_TRUE(R.Admit);
  EXPECT_EQ(Dropped(R), std::vector<int>{2});
  // One that spoke and went quiet goes before the fresh ones; one midway
  // through its handshake is fresh too, and outlasts those still silent
  // when the full list makes room.
  Enter("a", 185);             // #6
  U.waiting(Enter("a", 40), At(50));    // #7
  U.waiting(Enter("a", 100), At(188));  // #8
  R = U.makeRoom("a", 7, L, {}, At(190));
  EXPECT_TRUE(R.Admit);
  EXPECT_EQ(Dropped(R), (std::vector<int>{7, 3, 4}));
  EXPECT_EQ(U.heldBy("b"), 1u);

  // Each one past the cap costs the address's budget; once it is spent a
  // newcomer takes the oldest one's place alone.
  UnadmittedConnections V;
  L.OwnDropsPerSecond = 1;
  L.OwnDropsBurst = 1;
  Held.clear();
  auto EnterV = [&](int Ms) {
    Held.push_back(std::make_shared<int>(static_cast<int>(Held.size())));
    V.enter(Held.back(), "a", At(Ms));
  };
  EnterV(0);
  EnterV(1);
  R = V.makeRoom("a", 2, L, {}, At(2));
  EXPECT_TRUE(R.Admit);
  EXPECT_TRUE(R.Drop.empty());
  EnterV(2);
  R = V.makeRoom("a", 3, L, {}, At(3));
  EXPECT_TRUE(R.Admit);
  EXPECT_EQ(Dropped(R), std::vector<int>{0});
  EXPECT_EQ(V.heldBy("a"), 2u);

  // Past twice the cap, a newcomer waits (the listener holds it back) for
  // those that have just moved on their way to a request, until they stall.
  UnadmittedConnections W;
  AdmissionLimits One = limits(5, 1);
  One.NewcomerGrace = One.MovedGrace = std::chrono::milliseconds(100);
  One.OwnDropsPerSecond = 1;
  One.OwnDropsBurst = 2;
  auto EnterW = [&](int Ms, int MovedMs) {
    Held.push_back(std::make_shared<int>(static_cast<int>(Held.size())));
    auto Id = W.enter(Held.back(), "c", At(Ms));
    W.waiting(Id, At(MovedMs));
    W.owed(Id);
  };
  EnterW(0, 10);
  EXPECT_TRUE(W.makeRoom("c", 1, One, {}, At(15)).Admit) << "past the cap, paid";
  EnterW(15, 18);
  R = W.makeRoom("c", 2, One, {}, At(20));
  EXPECT_FALSE(R.Admit);
  EXPECT_TRUE(R.Drop.empty());
  R = W.makeRoom("c", 2, One, {}, At(1500));
  EXPECT_TRUE(R.Admit) << "stalled, they go";
  EXPECT_EQ(R.Drop.size(), 2u);
}

TEST(AdmissionTest, AConnectionEndingOnItsOwnIsNotChosen) {
  Fixture F;
  F.enter("a");
  F.enter("a");
  F.Conns[0].reset();  // its end leaves the list a moment later
  // Both slots are taken and "a" holds the most, but its oldest entry has expired. The newcomer is
  // refused rather than the live second connection being dropped, and the expired entry still
  // counts towards the size until leave() is called for it.
  auto R = F.U.makeRoom("b", 2, limits(2, 4));
  EXPECT_FALSE(R.Admit);
  EXPECT_TRUE(R.Drop.empty());
  EXPECT_EQ(F.U.size(), 2u);
}

TEST(AdmissionTest, LeavingIsCountedOnceAndFreesTheAddress) {
  Fixture F;
  auto A = F.enter("a");
  F.enter("a");
  EXPECT_EQ(F.U.heldBy("a"), 2u);
  F.U.leave(A);
  // A repeated leave, or one with id 0, must change nothing; if the second call counted again, "a"
  // would be down to 0 instead of 1.
  F.U.leave(A);
  F.U.leave(0);
  EXPECT_EQ(F.U.heldBy("a"), 1u);
  EXPECT_FALSE(F.U.holds(A));
  EXPECT_TRUE(F.U.makeRoom("a", 1, limits(8, 2)).Admit);
}

TEST(AdmissionTest, PressureBeginsPastHalfTheSlots) {
  Fixture F;
  // Four of eight is exactly half and not yet pressure; the fifth connection crosses the line.
  for (int N = 0; N < 4; ++N) F.enter("h" + std::to_string(N));
  EXPECT_FALSE(F.U.pressed(8));
  F.enter("x");
  EXPECT_TRUE(F.U.pressed(8));
}

}  // namespace
}  // namespace vantiro

// The guessing throttle under an injected clock.
#include "api/throttle.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bad literal fails the test but still returns a default address, so the rest of the test runs
// without touching an empty result.
IPAddress ip(const char* S) {
  auto A = parseIPAddress(S);
  EXPECT_TRUE(A.has_value()) << S;
  return A.value_or(IPAddress{});
}

struct ThrottleTest : ::testing::Test {
  Clock::time_point T = Clock::time_point{} + 1000h;
  ThrottleOptions options() {
    ThrottleOptions O;
    O.Now = [this] { return T; };
    return O;
  }
  // One attempt; Evaluated tells whether the code was looked at. A wrong
  // code is a new one on each call unless Code names it.
  GuessResult guess(GuessThrottle& G, const char* Addr, bool Right, bool* Evaluated = nullptr,
                    std::string Code = "") {
    if (Code.empty()) Code = Right ? "123456" : std::to_string(200000 + Fresh++);
    bool Looked = false;
    GuessResult R = G.attempt(ip(Addr), Code, [&] {
      Looked = true;
      return Right;
    });
    if (Evaluated) *Evaluated = Looked;
    return R;
  }
  int Fresh = 0;
};

TEST_F(ThrottleTest, KeysCountIPv4WholeAndIPv6ByItsSlash64) {
  struct Case {
    const char* A;
    const char* B;
    bool Same;
  } Cases[] = {
      {"10.0.0.7", "10.0.0.7", true},
      {"10.0.0.7", "10.0.0.8", false},
      {"::ffff:10.0.0.7", "10.0.0.7", true},
      {"fd00:1:2:3::1", "fd00:1:2:3:ffff:ffff:ffff:ffff", true},
      {"fd00:1:2:3::1", "fd00:1:2:4::1", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.A) + " / " + C.B);
    // Compares whether the keys are equal, not what they are. An IPv4-mapped IPv6 address must
    // share the key of its plain IPv4 form, or one client could count as two.
    EXPECT_EQ(throttleKey(ip(C.A)) == throttleKey(ip(C.B)), C.Same);
  }
}

TEST_F(ThrottleTest, FiveWrongCodesThrottleThenEachLaterOneDoublesUpToAnHour) {
  GuessThrottle G(options());
  for (int I = 0; I < 4; ++I) EXPECT_EQ(guess(G, "10.0.0.7", false).Outcome, GuessOutcome::Wrong);
  // The fifth wrong code is still evaluated and reported as Wrong; the throttle it sets off
  // applies from the next attempt.
  GuessResult Fifth = guess(G, "10.0.0.7", false);
  EXPECT_EQ(Fifth.Outcome, GuessOutcome::Wrong);
  ASSERT_TRUE(Fifth.Notice.has_value());
  EXPECT_EQ(*Fifth.Notice, "throttle 10.0.0.7: too many wrong pair codes, refused for 30 s");

  // Doubling from 30 reaches 1920, and the next step of 3840 is capped at 3600. The second 3600
  // shows that the cap holds.
  std::int64_t Expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (std::int64_t Block : Expected) {
    SCOPED_TRACE(Block);
    bool Evaluated = true;
    // Uses the right code, so a refusal here can come only from the throttle.
    GuessResult R = guess(G, "10.0.0.7", true, &Evaluated);
    EXPECT_EQ(R.Outcome, GuessOutcome::Throttled);
    EXPECT_EQ(R.RetryAfterSec, Block);
    EXPECT_FALSE(Evaluated) << "a throttled code must not be looked at, even the right one";
    // Stops half a second before the end, where the remaining 0.5 s must be reported as 1, not 0.
    // This refused attempt must not prolong the block either, since the code 500 ms later is
    // evaluated again.
    T += std::chrono::seconds(Block) - 500ms;
    EXPECT_EQ(guess(G, "10.0.0.7", false).RetryAfterSec, 1) << "rounded up to whole seconds";
    T += 500ms;
    // Evaluated because the block has just ended; being wrong, it starts the next, longer block
    // that the following round expects.
    GuessResult Again = guess(G, "10.0.0.7", false);
    EXPECT_EQ(Again.Outcome, GuessOutcome::Wrong);
    EXPECT_FALSE(Again.Notice.has_value()) << "only the first throttle is logged";
  }
  EXPECT_EQ(guess(G, "10.0.0.8", false).Outcome, GuessOutcome::Wrong) << "other addresses are not affected";
}

TEST_F(ThrottleTest, StrikesOutsideTheWindowAndLongQuietSpellsAreForgotten) {
  GuessThrottle G(options());
  for (int I = 0; I < 4; ++I) guess(G, "10.0.0.7", false);
  // One second past the 600 s window. Had the four earlier strikes survived, the first of the next
  // four would be the fifth strike and the second would already be refused.
  T += 601s;
  for (int I = 0; I < 4; ++I) EXPECT_EQ(guess(G, "10.0.0.7", false).Outcome, GuessOutcome::Wrong);

  // A long quiet spell after a throttle starts afresh.
  EXPECT_EQ(guess(G, "10.0.0.7", false).Outcome, GuessOutcome::Wrong);
  // The wrong code just above was the fifth within the window, so this one meets the 30 s block.
  EXPECT_EQ(guess(G, "10.0.0.7", false).Outcome, GuessOutcome::Throttled);
  // Passes the block and then an hour of quiet. With the history kept, the first wrong code
  // afterwards would start a new block and the second would be refused; instead four in a row are
  // evaluated.
  T += 30s + 3600s;
  for (int I = 0; I < 4; ++I) EXPECT_EQ(guess(G, "10.0.0.7", false).Outcome, GuessOutcome::Wrong);
}

TEST_F(ThrottleTest, RightCodesDoNotRenewAGuessersAllowance) {
  GuessThrottle G(options());
  // The paired phone at fd00::10 keeps working; a neighbour of its /64 gets
  // five strikes in all however often the phone comes in between.
  int Evaluated = 0;
  // The clock stands still, so no strike expires. The neighbour's first five codes are evaluated
  // and the other 15 refused, while the phone passes in all 20 rounds.
  for (int I = 0; I < 20; ++I) {
    EXPECT_EQ(guess(G, "fd00::10", true).Outcome, GuessOutcome::Right);
    bool Looked = false;
    guess(G, "fd00::66", false, &Looked);
    Evaluated += Looked;
  }
  EXPECT_EQ(Evaluated, 5);
}

TEST_F(ThrottleTest, APairedAddressIsServedWhileItsAddressOrSlash64IsThrottledForOthers) {
  struct Case {
    const char* Paired;
    const char* Guesser;
    const char* Other;  // same key as the guesser, never paired
  } Cases[] = {
      {"10.0.0.7", "10.0.0.7", nullptr},                 // a guesser behind the phone's own address
      {"::ffff:10.0.0.7", "10.0.0.7", nullptr},
      {"fd00:1:2:3::10", "fd00:1:2:3::66", "fd00:1:2:3::77"},  // a device of the home /64
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Paired);
    GuessThrottle G(options());
    // Pairing comes first, because a right code is what sets this address apart from others with
    // the same key.
    ASSERT_EQ(guess(G, C.Paired, true).Outcome, GuessOutcome::Right);
    // Five strikes throttle the key that both addresses share.
    for (int I = 0; I < 5; ++I) EXPECT_EQ(guess(G, C.Guesser, false).Outcome, GuessOutcome::Wrong);
    bool Evaluated = false;
    // Null for the IPv4 rows, where the key is the whole address and there is no neighbour to try.
    if (C.Other) {
      EXPECT_EQ(guess(G, C.Other, true, &Evaluated).Outcome, GuessOutcome::Throttled);
      EXPECT_FALSE(Evaluated) << "the /64 stays throttled for everyone else";
    }
    for (int I = 0; I < 10; ++I) EXPECT_EQ(guess(G, C.Paired, true).Outcome, GuessOutcome::Right);
  }
}

TEST_F(ThrottleTest, AGuesserSharingThePairedAddressGetsTwiceAnAddresssAllowanceAtMost) {
  GuessThrottle G(options());
  ASSERT_EQ(guess(G, "10.0.0.7", true).Outcome, GuessOutcome::Right);
  int Evaluated = 0;
  for (int I = 0; I < 50; ++I) {
    bool Looked = false;
    guess(G, "10.0.0.7", false, &Looked);
    Evaluated += Looked;
  }
  EXPECT_EQ(Evaluated, 10);
  bool Looked = true;
  GuessResult R = guess(G, "10.0.0.7", true, &Looked);
  EXPECT_EQ(R.Outcome, GuessOutcome::Throttled);
  EXPECT_FALSE(Looked) << "a throttled paired address learns nothing either";
  EXPECT_EQ(R.RetryAfterSec, 30);

  // A connection that already passed is evaluated through every throttle.
  bool Admitted = false;
  EXPECT_EQ(G.attempt(ip("10.0.0.7"), "123456", [&] { return Admitted = true; }, true).Outcome, GuessOutcome::Right);
  EXPECT_TRUE(Admitted);
  T += 30s;
  EXPECT_EQ(guess(G, "10.0.0.7", true).Outcome, GuessOutcome::Right);
}

// A code the address already presented, or the code replaced this run, is
// no guess: the phone that still polls with its old code keeps its
// allowance, and its right code works once the user types it.
TEST_F(ThrottleTest, StaleAndReplacedCodesAreAnsweredWithoutAStrike) {
  using O = GuessOutcome;
  struct Step {
    const char* Addr;
    const char* Code;  // "new": a code never presented before
    bool Right;
    int Times;
    O Want;
    std::chrono::seconds Before{0};   // the clock moves on first
    const char* Replaced = nullptr;   // instead of a guess: the code changed from this one
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
  } Cases[] = {
      {"the old code after a change, from the paired phone",
       {{"10.0.0.7", "111111", true, 1, O::Right},
        {nullptr, nullptr, false, 0, O::Wrong, 0s, "111111"},
        {"10.0.0.7", "111111", false, 12, O::Wrong},
        {"10.0.0.7", "222222", true, 1, O::Right}}},
      {"the old code never counts, from any address",
       {{nullptr, nullptr, false, 0, O::Wrong, 0s, "111111"},
        {"10.0.0.8", "111111", false, 6, O::Wrong},
        {"10.0.0.9", "111111", false, 6, O::Wrong},
        {"10.0.0.8", "new", false, 4, O::Wrong},
        {"10.0.0.8", "new", false, 1, O::Wrong},
        {"10.0.0.8", "222222", true, 1, O::Throttled}}},
      {"a code set back to a replaced one is let in",
       {{nullptr, nullptr, false, 0, O::Wrong, 0s, "111111"}, {"10.0.0.7", "111111", true, 1, O::Right}}},
      {"one stale code twelve times, then the right code",
       {{"10.0.0.7", "333333", false, 12, O::Wrong}, {"10.0.0.7", "123456", true, 1, O::Right}}},
      {"one stale code twelve times is a single strike",
       {{"10.0.0.7", "333333", false, 12, O::Wrong},
        {"10.0.0.7", "new", false, 4, O::Wrong},
        {"10.0.0.7", "123456", true, 1, O::Throttled}}},
      {"stale codes between distinct ones do not delay the throttle",
       {{"10.0.0.7", "333333", false, 1, O::Wrong},
        {"10.0.0.7", "new", false, 3, O::Wrong},
        {"10.0.0.7", "333333", false, 20, O::Wrong},
        {"10.0.0.7", "new", false, 1, O::Wrong},
        {"10.0.0.7", "333333", false, 1, O::Throttled}}},
      {"presenting it again keeps it stale past ten minutes",
       {{"10.0.0.7", "333333", false, 1, O::Wrong},
        {"10.0.0.7", "333333", false, 1, O::Wrong, 599s},
        {"10.0.0.7", "333333", false, 1, O::Wrong, 599s},
        {"10.0.0.7", "new", false, 4, O::Wrong},
        {"10.0.0.7", "333333", false, 3, O::Wrong},
        {"10.0.0.7", "new", false, 1, O::Wrong},
        {"10.0.0.7", "123456", true, 1, O::Throttled}}},
      {"ten minutes without it forget it",
       {{"10.0.0.7", "333333", false, 1, O::Wrong},
        {"10.0.0.7", "new", false, 3, O::Wrong, 300s},
        {"10.0.0.7", "333333", false, 1, O::Wrong, 300s},
        {"10.0.0.7", "new", false, 1, O::Wrong},
        {"10.0.0.7", "123456", true, 1, O::Throttled}}},
      {"another address's stale code is its own guess",
       {{"10.0.0.7", "333333", false, 1, O::Wrong},
        {"10.0.0.8", "333333", false, 5, O::Wrong},
        {"10.0.0.8", "new", false, 4, O::Wrong},
        {"10.0.0.8", "123456", true, 1, O::Throttled}}},
      {"a /64 shares its stale codes as it shares its strikes",
       {{"fd00:1:2:3::1", "333333", false, 1, O::Wrong},
        {"fd00:1:2:3::2", "333333", false, 10, O::Wrong},
        {"fd00:1:2:3::2", "123456", true, 1, O::Right}}},
      {"the paired address's own record remembers its codes too",
       {{"10.0.0.7", "123456", true, 1, O::Right},
        {"10.0.0.7", "new", false, 5, O::Wrong},  // the address is throttled for others
        {"10.0.0.7", "444444", false, 12, O::Wrong},
        {"10.0.0.7", "123456", true, 1, O::Right}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    GuessThrottle G(options());
    int N = 0;
    for (const Step& S : C.Steps) {
      SCOPED_TRACE(++N);
      T += S.Before;
      if (S.Replaced) {
        G.codeReplaced(S.Replaced);
        continue;
      }
      for (int I = 0; I < S.Times; ++I) {
        bool Evaluated = false;
        std::string Code = std::string(S.Code) == "new" ? "" : S.Code;
        GuessResult R = guess(G, S.Addr, S.Right, &Evaluated, Code);
        EXPECT_EQ(R.Outcome, S.Want) << "try " << I + 1;
        EXPECT_EQ(Evaluated, S.Want != O::Throttled) << "try " << I + 1;
      }
    }
  }
}

TEST_F(ThrottleTest, StaleCodesTakeNoTokenOfTheBudget) {
  ThrottleOptions Opt = options();
  Opt.BudgetPerHour = 3;
  GuessThrottle G(Opt);
  for (int I = 0; I < 50; ++I) EXPECT_EQ(guess(G, "10.0.0.7", false, nullptr, "333333").Outcome, GuessOutcome::Wrong);
  for (int I = 0; I < 50; ++I) EXPECT_EQ(guess(G, "10.0.0.8", false, nullptr, "333333").Outcome, GuessOutcome::Wrong);
  EXPECT_EQ(guess(G, "10.0.0.9", true).Outcome, GuessOutcome::Right) << "one token is left for a new pairing";
  EXPECT_EQ(guess(G, "10.0.0.10", false).Outcome, GuessOutcome::Wrong);
  EXPECT_EQ(guess(G, "10.0.0.11", true).Outcome, GuessOutcome::Throttled) << "distinct codes spend it as before";
}

TEST_F(ThrottleTest, AnAddressRemembersItsLatestDistinctCodesOnly) {
  ThrottleOptions Opt = options();
  Opt.Strikes = 10;
  GuessThrottle G(Opt);
  for (int I = 1; I <= 9; ++I) guess(G, "10.0.0.7", false, nullptr, "30000" + std::to_string(I));
  EXPECT_EQ(G.attempt(ip("10.0.0.7"), "300009", [] { return false; }).Notice, std::nullopt) << "stale: no strike";
  EXPECT_TRUE(guess(G, "10.0.0.7", false, nullptr, "300001").Notice.has_value())
      << "the oldest of nine was forgotten, so it is the tenth strike";
}

// The boundaries of the window and of the fresh start, each exactly at the
// limit and one second short of it.
TEST_F(ThrottleTest, WindowAndFreshStartEndExactlyAtTheirLimits) {
  struct Case {
    std::chrono::seconds Gap;
    bool Throttled;  // the fifth wrong code, Gap after the first four
  } Window[] = {{599s, true}, {600s, false}};
  // With a gap of 599 s the four old strikes and the new one make five, so the next attempt is
  // refused. At 600 s the old ones have expired and only one strike counts.
  for (const auto& C : Window) {
    SCOPED_TRACE(C.Gap.count());
    GuessThrottle G(options());
    for (int I = 0; I < 4; ++I) guess(G, "10.0.0.7", false);
    T += C.Gap;
    guess(G, "10.0.0.7", false);
    EXPECT_EQ(guess(G, "10.0.0.7", false).Outcome == GuessOutcome::Throttled, C.Throttled);
  }
  struct Quiet {
    std::chrono::seconds After;  // after the 30 s throttle ended
    GuessOutcome Next;           // of the wrong code after the one then
  } Spells[] = {{3599s, GuessOutcome::Throttled}, {3600s, GuessOutcome::Wrong}};
  // At 3599 s of quiet the history still stands, so a single wrong code blocks again at once. At
  // 3600 s it is forgotten, and that code is merely the first of five.
  for (const auto& C : Spells) {
    SCOPED_TRACE(C.After.count());
    GuessThrottle G(options());
    for (int I = 0; I < 5; ++I) guess(G, "10.0.0.7", false);
    T += 30s + C.After;
    EXPECT_EQ(guess(G, "10.0.0.7", false).Outcome, GuessOutcome::Wrong);
    EXPECT_EQ(guess(G, "10.0.0.7", false).Outcome, C.Next);
  }
}

TEST_F(ThrottleTest, SpentBudgetLeavesOnlyAddressesThatPairedThisRun) {
  GuessThrottle G(options());
  EXPECT_EQ(guess(G, "10.9.0.1", true).Outcome, GuessOutcome::Right);
  // 100 wrong codes from 25 addresses, four each: none of them is throttled.
  int Wrong = 0;
  // Four wrong codes stay one below the strike limit, so 25 × 4 = 100 codes drain the shared
  // budget without throttling any single address.
  for (int A = 0; A < 25; ++A) {
    std::string Addr = "10.1.0." + std::to_string(A);
    for (int I = 0; I < 4; ++I) Wrong += guess(G, Addr.c_str(), false).Outcome == GuessOutcome::Wrong;
  }
  EXPECT_EQ(Wrong, 100);

  bool Evaluated = true;
  GuessResult Spent = guess(G, "10.2.0.1", true, &Evaluated);
  EXPECT_EQ(Spent.Outcome, GuessOutcome::Throttled);
  EXPECT_FALSE(Evaluated);
  // At 100 tokens an hour one token takes 3600 / 100 = 36 s to come back.
  EXPECT_EQ(Spent.RetryAfterSec, 36) << "one token refills in 36 s";
  ASSERT_TRUE(Spent.Notice.has_value());
  EXPECT_NE(Spent.Notice->find("budget spent"), std::string::npos);
  EXPECT_FALSE(guess(G, "10.2.0.2", false).Notice.has_value()) << "the spent budget is logged once";

  EXPECT_EQ(guess(G, "10.9.0.1", true).Outcome, GuessOutcome::Right) << "a client that paired keeps working";
  EXPECT_EQ(guess(G, "10.9.0.1", false).Outcome, GuessOutcome::Wrong) << "and its codes are still looked at";

  T += 36s;
  EXPECT_EQ(guess(G, "10.2.0.1", true).Outcome, GuessOutcome::Right) << "a refilled token lets a new client pair";
  EXPECT_EQ(guess(G, "10.2.0.3", false).Outcome, GuessOutcome::Wrong) << "a right code takes no token";
  EXPECT_EQ(guess(G, "10.2.0.4", false).Outcome, GuessOutcome::Throttled);
}

TEST_F(ThrottleTest, BudgetHoldsOverHoursOfGuessingFromManyAddresses) {
  GuessThrottle G(options());
  const int Hours = 10;
  int Evaluated = 0, PerHour = 0, WorstLaterHour = 0;
  Clock::time_point HourEnd = T + 1h, Stop = T + std::chrono::hours(Hours);
  for (unsigned N = 0; T < Stop; ++N, T += 1s) {
    if (T >= HourEnd) {
      if (HourEnd > Stop - std::chrono::hours(Hours) + 1h) WorstLaterHour = std::max(WorstLaterHour, PerHour);
      PerHour = 0;
      HourEnd += 1h;
    }
    std::string Addr = "10." + std::to_string(N / 65536 % 256) + "." + std::to_string(N / 256 % 256) + "." +
                       std::to_string(N % 256);
    bool Looked = false;
    G.attempt(ip(Addr.c_str()), std::to_string(100000 + N % 900000), [&] { return Looked = true, false; });
    Evaluated += Looked;
    PerHour += Looked;
  }
  EXPECT_LE(Evaluated, 100 * Hours + 100) << "the steady rate plus one full bucket";
  EXPECT_GE(Evaluated, 100 * Hours) << "the budget is there to be used";
  EXPECT_LE(WorstLaterHour, 101);
}

TEST_F(ThrottleTest, MemoryIsBoundedAndTheLeastRecentlySeenGoesFirst) {
  ThrottleOptions O = options();
  O.MaxAddresses = 8;
  // Set so high that the shared budget does not interfere; refusals in this test come from
  // strikes.
  O.BudgetPerHour = 1e6;
  GuessThrottle G(O);
  for (int I = 0; I < 5; ++I) guess(G, "10.0.0.1", false);
  EXPECT_EQ(guess(G, "10.0.0.1", false).Outcome, GuessOutcome::Throttled);
  for (int A = 2; A <= 8; ++A) guess(G, ("10.0.0." + std::to_string(A)).c_str(), false);
  EXPECT_EQ(G.trackedAddresses(), 8u);
  guess(G, "10.0.0.1", false);  // seen again: now the most recent
  guess(G, "10.0.0.9", false);  // pushes out 10.0.0.2
  EXPECT_EQ(G.trackedAddresses(), 8u);
  // If the entry had been dropped, its strikes would be gone and this wrong code would be
  // evaluated instead of refused.
  EXPECT_EQ(guess(G, "10.0.0.1", false).Outcome, GuessOutcome::Throttled) << "a recent entry is kept";
  for (int A = 10; A < 5000; ++A) guess(G, ("10.0." + std::to_string(A / 256) + "." + std::to_string(A % 256)).c_str(), false);
  EXPECT_EQ(G.trackedAddresses(), 8u);
}

}  // namespace
}  // namespace vantiro

// Repeated log lines under an injected clock.
#include "core/log_limit.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

using namespace std::chrono_literals;

struct RepeatLimiterTest : ::testing::Test {
  std::chrono::steady_clock::time_point T{};
  RepeatLimitOptions options() {
    RepeatLimitOptions O;
    O.Now = [this] { return T; };
    return O;
  }
};

TEST_F(RepeatLimiterTest, FirstLinesPassThenOneSummaryAMinutePerKey) {
  RepeatLimiter L(options());
  std::vector<std::string> Written;
  auto Note = [&](const std::string& Key, const std::string& Line) {
    for (auto& S : L.note(Key, Line)) Written.push_back(S);
  };
  for (int I = 0; I < 2350; ++I) Note("deny auth 10.0.0.7", "deny auth 10.0.0.7 /v1/metrics");
  Note("deny auth 10.0.0.8", "deny auth 10.0.0.8 /ws");
  EXPECT_EQ(Written.size(), 6u);
  EXPECT_EQ(Written[4], "deny auth 10.0.0.7 /v1/metrics");
  EXPECT_EQ(Written[5], "deny auth 10.0.0.8 /ws");

  T += 59s;
  EXPECT_TRUE(L.flush().empty()) << "the minute is not over";
  T += 1s;
  std::vector<std::string> Due = L.flush();
  ASSERT_EQ(Due.size(), 1u) << "a key with nothing dropped needs no summary";
  EXPECT_EQ(Due[0], "deny auth 10.0.0.7: 2,345 more in the last minute");
  EXPECT_TRUE(L.flush().empty());

  Written.clear();
  Note("deny auth 10.0.0.7", "deny auth 10.0.0.7 /v1/metrics");
  EXPECT_EQ(Written.size(), 1u) << "a new minute starts with its lines unchanged";
}

TEST_F(RepeatLimiterTest, KeysAreBoundedAndAnEarlyCloseKeepsTheCount) {
  RepeatLimitOptions O = options();
  O.MaxKeys = 2;
  O.LinesPerWindow = 1;
  RepeatLimiter L(O);
  L.note("a", "a1");
  L.note("a", "a2");
  L.note("b", "b1");
  std::vector<std::string> Out = L.note("c", "c1");
  ASSERT_EQ(Out.size(), 2u);
  EXPECT_EQ(Out[0], "a: 1 more in the last minute");
  EXPECT_EQ(Out[1], "c1");
}

// Many keys at once: the total holds, every line noted is written or counted
// exactly once, and the total's summary comes once its minute is over.
TEST_F(RepeatLimiterTest, AllKeysTogetherShareOneBoundWithASummaryOfItsOwn) {
  struct Case {
    const char* Name;
    int Keys, LinesEach;
    std::size_t Written;            // within the minute
    std::vector<std::string> Due;   // after it
  } Cases[] = {
      {"few keys stay below the total", 3, 2, 6, {}},
      {"exactly at the total", 5, 2, 10, {}},
      {"one line over it", 11, 1, 10, {"all: 1 more in the last minute"}},
      {"many keys, each under its own bound", 1500, 3, 10, {"all: 4,490 more in the last minute"}},
      // A key past its own bound is counted by its summary; summaries that
      // find the total spent are counted by the total's.
      {"many keys, each past its own bound", 20, 8, 10,
       {"all: 150 more in the last minute"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    RepeatLimitOptions O = options();
    O.TotalLinesPerWindow = 10;
    RepeatLimiter L(O);
    std::size_t Written = 0;
    for (int K = 0; K < C.Keys; ++K)
      for (int I = 0; I < C.LinesEach; ++I) Written += L.note("k" + std::to_string(K), "line").size();
    EXPECT_EQ(Written, C.Written);
    T += 60s;
    std::vector<std::string> Due = L.flush();
    std::vector<std::string> Totals;
    for (auto& D : Due)
      if (D.rfind("all: ", 0) == 0) Totals.push_back(D);
    EXPECT_EQ(Totals, C.Due);
    EXPECT_LE(Due.size(), 11u) << "the summaries of the keys obey the total too";
    EXPECT_TRUE(L.flush().empty());
  }
}

}  // namespace
}  // namespace vantiro

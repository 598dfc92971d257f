// Request-target, query and host:port parsing.
#include "api/url.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

// The path comes back decoded and the query untouched: %74 is "t", so "/v1/heal%74h" gives
// "/v1/health", while "token=1%202" keeps its escape for queryValue to decode later. An absolute
// URL loses its scheme and host, and a missing path becomes "/". A broken escape in the path
// refuses the whole target.
TEST(UrlTest, ParseTarget) {
  struct Case {
    const char* Target;
    std::optional<std::pair<std::string, std::string>> Want;
  };
  std::vector<Case> Cases = {
      {"/health", std::make_pair("/health", "")},
      {"/health/", std::make_pair("/health/", "")},
      {"/ws?token=1%202", std::make_pair("/ws", "token=1%202")},
      {"/v1/heal%74h", std::make_pair("/v1/health", "")},
      {"https://host:8787/v1/metrics?a=b", std::make_pair("/v1/metrics", "a=b")},
      {"https://host", std::make_pair("/", "")},
      {"/bad%zz", std::nullopt},
      {"/bad%4", std::nullopt},
      {"*", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Target);
    auto P = parseTarget(C.Target);
    ASSERT_EQ(P.has_value(), C.Want.has_value());
    if (P) {
      EXPECT_EQ(P->Path, C.Want->first);
      EXPECT_EQ(P->Query, C.Want->second);
    }
  }
}

// Pairs are split before decoding, and names are decoded too, so "tok%65n" matches "token". A pair
// with a bad escape or a semicolon is passed over and the search goes on, which is why
// "token=%zz&token=7" gives 7. An empty value and an absent name stay distinct.
TEST(UrlTest, QueryValueTakesTheFirstDecodedValue) {
  struct Case {
    const char* Query;
    std::optional<std::string> Want;
  };
  std::vector<Case> Cases = {
      {"token=123456", "123456"},
      {"a=1&token=12%2034+5&token=9", "12 34 5"},
      {"token", ""},
      {"token=", ""},
      {"token=%zz&token=7", "7"},
      {"token=1;x=2&token=8", "8"},
      {"tok%65n=5", "5"},
      {"other=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Query);
    EXPECT_EQ(queryValue(C.Query, "token"), C.Want);
  }
}

}  // namespace
}  // namespace vantiro

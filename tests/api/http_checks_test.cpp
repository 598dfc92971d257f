// Request-head rules, without sockets.
#include "api/http_checks.hpp"

#include <gtest/gtest.h>


namespace vantiro {
namespace {

TEST(HttpChecksTest, HeadsAreAcceptedAsTabled) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Headers;
    unsigned Version;
    bool Ok;
  };
  std::vector<Case> Cases = {
      {"1.1 with Host", {{"Host", "x"}}, 11, true},
      {"1.1 without Host", {}, 11, false},
      {"1.0 without Host", {}, 10, true},
      {"chunked in any case", {{"host", "x"}, {"Transfer-Encoding", "Chunked"}}, 11, true},
      {"chunked then gzip", {{"Host", "x"}, {"Transfer-Encoding", "chunked, gzip"}}, 11, false},
      {"gzip then chunked", {{"Host", "x"}, {"Transfer-Encoding", "gzip, chunked"}}, 11, false},
      {"xchunked", {{"Host", "x"}, {"Transfer-Encoding", "xchunked"}}, 11, false},
      {"two fields", {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"transfer-encoding", "chunked"}}, 11, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    HttpRequest R;
    R.Headers = C.Headers;
    EXPECT_EQ(acceptableHead(R, C.Version), C.Ok);
  }
}

}  // namespace
}  // namespace vantiro

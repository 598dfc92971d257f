// Request-head rules, without sockets.
#include "api/http_checks.hpp"

#include <gtest/gtest.h>


namespace vantiro {
namespace {

// A Host is required in 1.1 only, but two are refused in either version, even when equal. The only
// transfer coding accepted is a single chunked, in any case.
TEST(HttpChecksTest, HeadsAreAcceptedAsTabled) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Headers;
    // The version as Beast writes it: 11 for HTTP/1.1, 10 for 1.0.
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
      {"two Hosts", {{"Host", "x"}, {"host", "y"}}, 11, false},
      {"two Hosts in 1.0", {{"Host", "x"}, {"Host", "x"}}, 10, false},
      {"two Authorizations", {{"Host", "x"}, {"Authorization", "Bearer 1"}, {"authorization", "Bearer 2"}}, 11, false},
      {"one Authorization", {{"Host", "x"}, {"Authorization", "Bearer 1"}}, 11, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    HttpRequest R;
    R.Headers = C.Headers;
    EXPECT_EQ(acceptableHead(R, C.Version), C.Ok);
  }
}

// The path is percent-decoded while the query stays raw. An absolute target loses its scheme and
// host, and an empty path becomes "/". The last row has a good target but no Host, so completeHead
// must apply the head rules too.
TEST(HttpChecksTest, HeadsBecomeRequestsAsTabled) {
  struct Case {
    const char* Target;
    std::vector<std::pair<std::string, std::string>> Headers;
    bool Ok;
    const char* Path;
    const char* Query;
  };
  std::vector<Case> Cases = {
      {"/v1/files/a%20b?x=1&y", {{"Host", "x"}}, true, "/v1/files/a b", "x=1&y"},
      {"https://host:8787?x", {{"Host", "x"}}, true, "/", "x"},
      {"/a%zz", {{"Host", "x"}}, false, "", ""},
      {"*", {{"Host", "x"}}, false, "", ""},
      {"/a", {}, false, "", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Target);
    HttpRequest R;
    R.Target = C.Target;
    R.Headers = C.Headers;
    ASSERT_EQ(completeHead(R, 11), C.Ok);
    // Checked for refused heads as well: they must leave Path and Query empty.
    EXPECT_EQ(R.Path, C.Path);
    EXPECT_EQ(R.Query, C.Query);
  }
}

}  // namespace
}  // namespace vantiro

// The embedded dashboard: what is served, to whom, with which headers and encoding.
#include "api/ui_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/test_client.hpp"
#include "base/strings.hpp"

namespace vantiro::apitest {
namespace {

// A missing header and an empty one both give an empty string; the tests use that to check that a
// header is absent.
std::string headerOf(const HttpAnswer& A, const std::string& Name) {
  for (const auto& [K, V] : A.Headers)
    if (toLowerAscii(K) == toLowerAscii(Name)) return V;
  return "";
}

// An unknown path fails the test but still returns a valid reference, the first asset, so the
// caller can go on. This needs a list that is not empty.
const UiAsset& asset(std::string_view Path) {
  for (const UiAsset& A : uiAssets())
    if (A.Path == Path) return A;
  ADD_FAILURE() << "not embedded: " << Path;
  return uiAssets().front();
}

TEST(UiAssetsTest, ThePageAndItsAssetsAreEmbeddedWithinTheBudget) {
  std::set<std::string_view> Paths;
  std::size_t GzipTotal = 0;
  for (const UiAsset& A : uiAssets()) {
    SCOPED_TRACE(std::string(A.Path));
    Paths.insert(A.Path);
    EXPECT_FALSE(A.Raw.empty());
    // A gzip member has a 10-byte header and an 8-byte trailer, 18 bytes before any data. ASSERT
    // stops here so that the substr calls below do not start past the end.
    ASSERT_GE(A.Gzip.size(), 18u);
    EXPECT_EQ(A.Gzip.substr(0, 3), std::string_view("\x1f\x8b\x08", 3)) << "gzip member, deflate";
    // The length is given explicitly because a string_view made from the bare literal would end at
    // the first zero byte and be empty.
    EXPECT_EQ(A.Gzip.substr(4, 4), std::string_view("\0\0\0\0", 4)) << "no time stamp (gzip -n)";
    GzipTotal += A.Gzip.size();
  }
  // The least that must be present; further assets are allowed as long as the total stays within
  // the budget.
  for (const char* P : {"/", "/ui/app.js", "/ui/app.css", "/ui/uPlot.iife.min.js", "/ui/uPlot.min.css"})
    EXPECT_TRUE(Paths.count(P)) << P;
  // The set drops duplicates, so equal sizes mean that no path occurs twice.
  EXPECT_EQ(Paths.size(), uiAssets().size()) << "one entry per path";
  EXPECT_LE(GzipTotal, 150u * 1024) << "the dashboard adds at most 150 KiB, compressed";

  EXPECT_EQ(asset("/").ContentType, "text/html; charset=utf-8");
  EXPECT_EQ(asset("/ui/app.js").ContentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(asset("/ui/uPlot.min.css").ContentType, "text/css; charset=utf-8");
}

TEST(UiAssetsTest, GzipIsAcceptedAsTheHeaderSays) {
  // The rows fix how entries combine. A named gzip entry outranks the wildcard in either order, so
  // "*, gzip;q=0" is a refusal. x-gzip counts as gzip, and one acceptable entry is enough even
  // beside a q=0. An entry with a malformed q is ignored, which lets the wildcard decide in
  // "gzip;q=abc, *;q=0.5". More than three decimals count as malformed, so "gzip;q=0.5555" does
  // not match.
  struct Case {
    const char* Header;
    bool Gzip;
  } Cases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"gzip, deflate, br, zstd", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"x-gzip", true},
      {"gzip;q=0", false},
      {"gzip ; q=0.000", false},
      {"gzip;Q=0", false},
      {"gzip;q=0.001", true},
      {"deflate, br", false},
      {"identity", false},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"gzip;q=0, *", false},
      {"gzip;q=0,x-gzip;q=0.5", true},
      {"gzip;q=2", false},
      {"gzip;q=1.5", false},
      {"gzip;q=0.5555", false},
      {"gzip;q=", false},
      {"gzip;q=abc, *;q=0.5", true},
      {",,gzip,,", true},
      {"gzipx", false},
      {"gzip;level=9", true},
      // qvalues at the ends of their range and one step past them.
      {"gzip;q=1", true},
      {"gzip;q=1.000", true},
      {"gzip;q=1.001", false},
      {"gzip;q=0.999", true},
      {"gzip;q=0.0001", false},
      {"*;q=0.001", true},
      {"gzip;q=0.5, gzip;q=0", true},
      {"identity, gzip", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Header);
    EXPECT_EQ(acceptsGzip(C.Header), C.Gzip);
  }
}

class UiApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    Config C = config();
    C.AllowCIDRs = {"10.0.0.0/8", "127.0.0.1/32"};
    // Runs after the list is replaced and before the server gets the configuration, so the server
    // starts with the parsed form of these two ranges.
    ASSERT_TRUE(C.parseAllowlist().has_value());
    ServerDeps D;
    // Strict: a second wrong code would be throttled.
    ThrottleOptions T;
    T.Strikes = 2;
    D.Throttle = std::make_shared<GuessThrottle>(T);
    Srv = NewServer(C, std::move(D));
    // Requests made through call() go straight to this handler, without a socket or TLS.
    H = Srv->Handler();
  }

  HttpAnswer call(std::string Method, std::string Target, std::string From = "10.0.0.5",
                  std::vector<std::pair<std::string, std::string>> Headers = {}) {
    HttpRequest R;
    R.Method = std::move(Method);
    R.Target = Target;
    // Splits the target the way a server would: "/?token=1" becomes path "/" and query "token=1".
    // Without a question mark find returns npos, and substr then yields the whole target as the
    // path.
    auto Q = Target.find('?');
    R.Path = Target.substr(0, Q);
    if (Q != std::string::npos) R.Query = Target.substr(Q + 1);
    // The allow list and the throttle judge a client by its address, so tests choose it through
    // From; the port is arbitrary.
    R.RemoteAddress = From + ":5000";
    R.Headers = std::move(Headers);
    return callInProcess(H, std::move(R));
  }

  HttpHandler H;
};

TEST_F(UiApiTest, EveryAssetIsServedWithoutTheCodeAndWithTheHeaders) {
  for (const UiAsset& A : uiAssets()) {
    SCOPED_TRACE(std::string(A.Path));
    HttpAnswer Got = call("GET", std::string(A.Path));
    EXPECT_EQ(Got.Status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole asset, as EXPECT_EQ
    // would.
    EXPECT_TRUE(Got.Body == A.Raw) << "raw without Accept-Encoding";
    EXPECT_EQ(headerOf(Got, "Content-Type"), A.ContentType);
    EXPECT_EQ(headerOf(Got, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
              "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    EXPECT_EQ(headerOf(Got, "X-Frame-Options"), "DENY");
    EXPECT_EQ(headerOf(Got, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(headerOf(Got, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(headerOf(Got, "Cache-Control"), "no-store");
    // Needed on the uncompressed answer too, since a cache must know that the body depends on the
    // request's Accept-Encoding.
    EXPECT_EQ(headerOf(Got, "Vary"), "Accept-Encoding");
    // Empty here means that the header was not sent.
    EXPECT_EQ(headerOf(Got, "Content-Encoding"), "");

    HttpAnswer Zipped = call("GET", std::string(A.Path), "10.0.0.5", {{"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_EQ(Zipped.Status, 200);
    EXPECT_TRUE(Zipped.Body == A.Gzip);
    EXPECT_EQ(headerOf(Zipped, "Content-Encoding"), "gzip");
    EXPECT_EQ(headerOf(Zipped, "Content-Security-Policy"), headerOf(Got, "Content-Security-Policy"));

    // An explicit q=0 forbids gzip, so the client must get the same bytes as one that sent no
    // Accept-Encoding.
    HttpAnswer Refused = call("GET", std::string(A.Path), "10.0.0.5", {{"Accept-Encoding", "gzip;q=0"}});
    EXPECT_TRUE(Refused.Body == A.Raw);
    EXPECT_EQ(call("HEAD", std::string(A.Path)).Status, 200);
  }
  EXPECT_TRUE(logs().empty()) << "nothing refused, nothing logged";
}

TEST_F(UiApiTest, OnlyTheAllowListAndOnlyTheEmbeddedPaths) {
  // The rows also fix the order of the checks. An address outside the allow list gets 403 even
  // with the right code. An unknown path gives 401 without the code and 404 only with it, so
  // strangers cannot probe which paths exist. A wrong method on an embedded path is 405 without
  // needing the code, and a query string does not change which page is matched.
  struct Case {
    const char* Method;
    std::string Target;
    const char* From;
    bool Code;
    int Status;
  } Cases[] = {
      {"GET", "/", "192.168.1.5", false, 403},
      {"GET", "/", "192.168.1.5", true, 403},
      {"GET", "/ui/app.js", "8.8.8.8", false, 403},
      {"GET", "/ui/nothing.js", "10.0.0.5", false, 401},
      {"GET", "/ui/nothing.js", "10.0.0.5", true, 404},
      {"GET", "/ui/", "10.0.0.5", true, 404},
      {"GET", "/index.html", "10.0.0.5", true, 404},
      {"GET", "/ui/app.js/", "10.0.0.5", true, 404},
      {"POST", "/", "10.0.0.5", false, 405},
      {"DELETE", "/ui/app.css", "10.0.0.5", false, 405},
      {"GET", "/?token=123456", "10.0.0.5", false, 200},
      {"GET", "/v1/metrics", "10.0.0.5", false, 401},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Method) + " " + C.Target + " from " + C.From);
    std::vector<std::pair<std::string, std::string>> Hs;
    if (C.Code) Hs.emplace_back("Authorization", std::string("Bearer ") + PairCode);
    EXPECT_EQ(call(C.Method, C.Target, C.From, Hs).Status, C.Status);
  }
}

TEST_F(UiApiTest, PageLoadsNeitherCountAsGuessesNorAreLogged) {
  // Far more loads than the strike limit of 2 set in SetUp; if page loads without a code counted
  // as wrong guesses, this address would be throttled before its first real one.
  for (int I = 0; I < 20; ++I) ASSERT_EQ(call("GET", "/ui/app.js", "10.0.0.9").Status, 200);
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(call("GET", "/v1/metrics", "10.0.0.9", {{"Authorization", "000000"}}).Status, 401)
      << "the first wrong code is still the first";
  // The page itself does not depend on the code, so an address with a strike can still load it.
  EXPECT_EQ(call("GET", "/", "10.0.0.9").Status, 200) << "a guessing client still gets the page";
}

TEST_F(UiApiTest, RefusedDownloadsNeverLogTheirCode) {
  EXPECT_EQ(call("GET", "/v1/files/download?name=a.txt&token=987654").Status, 401);
  EXPECT_EQ(call("GET", "/v1/files/download?name=a.txt&token=123456", "192.168.1.5").Status, 403);
  auto L = logs();
  // One line for the 401 and one for the 403. ASSERT makes sure that the loop below has lines to
  // check and does not pass on an empty log.
  ASSERT_EQ(L.size(), 2u);
  for (const std::string& Line : L) {
    SCOPED_TRACE(Line);
    // The path must be in the line while the query is left out, including the parameter's name and
    // the codes from both requests.
    EXPECT_NE(Line.find("/v1/files/download"), std::string::npos);
    EXPECT_EQ(Line.find("token"), std::string::npos);
    EXPECT_EQ(Line.find("987654"), std::string::npos);
    EXPECT_EQ(Line.find("123456"), std::string::npos);
  }
}

// Over TLS: the page's connection is kept open and serves the data calls after it.
TEST_F(UiApiTest, ThePageAndADataCallShareAConnection) {
  start();
  testclient::TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  // C connects once and request() never reconnects, so if the server closed after the page, the
  // next request would fail.
  auto Page = C.request({"GET", "/", {{"Accept-Encoding", "gzip"}}});
  ASSERT_TRUE(Page.has_value()) << Page.error().Message;
  EXPECT_EQ(Page->Status, 200);
  EXPECT_EQ(Page->header("Content-Encoding"), "gzip");
  // The client does not decompress, so the body is compared with the stored gzip bytes.
  EXPECT_TRUE(Page->Body == asset("/").Gzip);
  auto Script = C.request({"GET", "/ui/app.js"});
  ASSERT_TRUE(Script.has_value()) << Script.error().Message;
  // This request sends no Accept-Encoding and gets the raw form, which shows that the encoding is
  // chosen per request and not per connection.
  EXPECT_TRUE(Script->Body == asset("/ui/app.js").Raw);
  // The code is first sent here; the two page requests before it on the same connection went
  // without.
  auto Data = C.request({"GET", "/v1/metrics", {{"Authorization", std::string("Bearer ") + PairCode}}});
  ASSERT_TRUE(Data.has_value()) << Data.error().Message;
  EXPECT_EQ(Data->Status, 200);
}

}  // namespace
}  // namespace vantiro::apitest

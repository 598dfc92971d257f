// The route table and the in-process call, without sockets.
#include "api/routes.hpp"

#include <gtest/gtest.h>

#include "api/answers.hpp"
#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/server.hpp"
#include "log_capture.hpp"

namespace vantiro::apitest {
namespace {

// Sends hand-built requests first to a bare RouteTable and then to a full Server, whose guard runs
// ahead of its routes. tableRequest fills in a valid code and a loopback peer, so a test provokes
// a refusal by removing or changing just one of them. The bare table has no guard, so there only
// path, method and body size decide.
HttpRequest tableRequest(std::string Method, std::string Path, std::string Body = {}) {
  HttpRequest R;
  R.Method = std::move(Method);
  R.Path = std::move(Path);
  R.Target = R.Path;
  R.Body = std::move(Body);
  R.RemoteAddress = "127.0.0.1:5000";
  R.Headers = {{"Authorization", std::string("Bearer ") + PairCode}};
  return R;
}

// Holds the table by reference, so the table must outlive the handler.
HttpHandler tableHandler(const RouteTable& T) {
  return [&T](const HttpRequest& R) { return T.dispatch(R); };
}

TEST(RouteTable, MatchesMethodAndExactPath) {
  RouteTable T;
  // Echoes its tag, the method and the body, so an answer shows which route ran and what reached
  // it.
  auto Echo = [](std::string Tag) {
    return [Tag](HttpRequest& R) {
      HttpAnswer A;
      A.Body = Tag + ":" + R.Method + ":" + R.Body;
      return A;
    };
  };
  T.add("GET", "/a", Echo("get-a"));
  // The last argument caps the body in bytes: "abcd" with 4 still passes, "abcde" with 5 gets 413
  // and never reaches the handler.
  T.add("POST", "/a", Echo("post-a"), 4);
  // An empty method matches every method, as the DELETE case shows.
  T.add("", "/any", Echo("any"));
  struct Case {
    const char* Method;
    const char* Path;
    std::string Body;
    int Status;
    const char* Answer;
  };
  // A known path with the wrong method gives 405, an unknown path 404. HEAD does not fall back to
  // the GET route, and "/a/" is not "/a".
  const Case Cases[] = {
      {"GET", "/a", "", 200, "get-a:GET:"},
      {"POST", "/a", "abcd", 200, "post-a:POST:abcd"},
      {"POST", "/a", "abcde", 413, "request body too large\n"},
      {"PUT", "/a", "", 405, "method\n"},
      {"HEAD", "/a", "", 405, "method\n"},
      {"DELETE", "/any", "", 200, "any:DELETE:"},
      {"GET", "/a/", "", 404, "404 page not found\n"},
      {"GET", "/", "", 404, "404 page not found\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Method) + " " + C.Path);
    HttpAnswer A = callInProcess(tableHandler(T), tableRequest(C.Method, C.Path, C.Body));
    EXPECT_EQ(A.Status, C.Status);
    EXPECT_EQ(A.Body, C.Answer);
  }
}

TEST(RouteTable, HeadRoutesDecideBeforeTheBodyAndExceptionsBecome500) {
  RouteTable T;
  // Starts as true, so finding it false proves that the head handler ran and saw no body, although
  // the request carried one.
  bool SawBody = true;
  T.addHead("POST", "/head", [&](const HttpRequest& R) {
    SawBody = !R.Body.empty();
    return Dispatch::answer(errorAnswer(409, "decided"));
  });
  // The exception's text must stay inside: the client gets "internal error", not "boom".
  T.add("GET", "/throws", [](HttpRequest&) -> HttpAnswer { throw std::runtime_error("boom"); });
  HttpAnswer A = callInProcess(tableHandler(T), tableRequest("POST", "/head", "payload"));
  EXPECT_EQ(A.Status, 409);
  EXPECT_FALSE(SawBody);
  A = callInProcess(tableHandler(T), tableRequest("GET", "/throws"));
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "internal error\n");
  auto Routes = T.routes();
  ASSERT_EQ(Routes.size(), 2u);
  EXPECT_EQ(Routes[0].first, "/head");
  EXPECT_EQ(Routes[1].second, std::vector<std::string>{"GET"});
}

class InProcessServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Config C = defaultConfig();
    C.Token = PairCode;
    C.AllowCIDRs = {"127.0.0.1/32"};
    // Parsed after AllowCIDRs is set; a list that does not parse stops the test here.
    ASSERT_TRUE(C.parseAllowlist().has_value());
    Ctl = std::make_shared<SourceControl>();
    ServerDeps D;
    D.Metrics = fakeSources(&Stats, Ctl);
    Srv = NewServer(C, std::move(D));
  }

  testutil::LogCapture Quiet_{testutil::LogCapture::Discard};

  // The server's sources get this object's address. Declared before Srv, it is destroyed after it.
  FakeStats Stats;
  std::shared_ptr<SourceControl> Ctl;
  std::shared_ptr<Server> Srv;
};

TEST_F(InProcessServer, ServerRoutesAnswerBehindTheGuard) {
  HttpHandler H = Srv->Handler();
  struct Case {
    const char* Name;
    HttpRequest Req;
    int Status;
  };
  HttpRequest NoCode = tableRequest("GET", "/v1/metrics");
  NoCode.Headers.clear();
  HttpRequest Outside = tableRequest("POST", "/ws");
  Outside.RemoteAddress = "10.1.2.3:5000";
  HttpRequest Health = tableRequest("PUT", "/health");
  Health.Headers.clear();
  Health.RemoteAddress = "10.1.2.3:5000";
  // The address is checked before the method: POST /ws gives 405 to an admitted peer but 403 from
  // outside. Health skips both address and code. GET /ws is expected to give 101 here even though
  // the request has no upgrade headers.
  const Case Cases[] = {
      {"metrics with the code, any method", tableRequest("POST", "/v1/metrics"), 200},
      {"metrics without the code", NoCode, 401},
      {"ws upgrade", tableRequest("GET", "/ws"), 101},
      {"ws with POST once admitted", tableRequest("POST", "/ws"), 405},
      {"ws with POST from outside", Outside, 403},
      {"health from outside without code, any method", Health, 200},
      {"unknown path once admitted", tableRequest("GET", "/v1/nothing"), 404},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(callInProcess(H, C.Req).Status, C.Status);
  }
  HttpAnswer M = callInProcess(H, tableRequest("GET", "/v1/metrics"));
  EXPECT_EQ(M.Body.back(), '\n');
  EXPECT_NE(M.Body.find("\"cpu\""), std::string::npos);
}

// Handler may be called more than once; each result must answer alike.
TEST_F(InProcessServer, EveryHandlerSharesOneTable) {
  HttpHandler A = Srv->Handler(), B = Srv->Handler();
  EXPECT_EQ(callInProcess(A, tableRequest("GET", "/health")).Body, callInProcess(B, tableRequest("GET", "/health")).Body);
}

}  // namespace
}  // namespace vantiro::apitest

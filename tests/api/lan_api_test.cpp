// /v1/net/lan behind the guard, with the LAN lookup replaced.
#include "api/lan_api.hpp"

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/server.hpp"

namespace vantiro::apitest {
namespace {

HttpRequest lanRequest(std::string Method = "GET") { return pairedRequest(std::move(Method), "/v1/net/lan"); }

// A server whose LAN lookup is Source; the handler keeps no server alive.
struct LanServer {
  // Held for as long as the test uses the LanServer; get() asks it for the handler on every call.
  std::shared_ptr<Server> Srv;
  HttpAnswer get(HttpRequest R) const { return callInProcess(Srv->Handler(), std::move(R)); }
};

// Source runs while a request is being answered, not here. A lambda that captures a test's local
// by reference therefore needs that local declared before the LanServer, as Calls is in the tests
// below.
LanServer serverWith(LanInfoSource Source) {
  ServerDeps D;
  D.LanInfo = std::move(Source);
  return {inProcessServer(std::move(D))};
}

// Has a value in every field the answer shows, so a test can clear one and see what that alone
// changes.
LanNetInfo wifi() {
  LanNetInfo N;
  N.Hostname = "desk";
  N.Adapter = "Wi-Fi";
  N.IP = "192.168.1.37";
  N.MAC = "3C:7C:3F:1A:2B:0D";
  N.Broadcast = "192.168.1.255";
  N.Gateway = "192.168.1.1";
  return N;
}

TEST(NetLan, AnswersTheIdentityInFieldOrder) {
  int Calls = 0;
  auto H = serverWith([&]() -> Result<LanNetInfo> {
    ++Calls;
    return wifi();
  });
  HttpAnswer A = H.get(lanRequest());
  EXPECT_EQ(A.Status, 200);
  // Compared as raw text: parsing the JSON first would hide the field order and the closing line
  // feed, which are both part of what is checked.
  EXPECT_EQ(A.Body,
            "{\"ok\":true,\"hostname\":\"desk\",\"adapter\":\"Wi-Fi\",\"ip\":\"192.168.1.37\","
            "\"mac\":\"3C:7C:3F:1A:2B:0D\",\"broadcast\":\"192.168.1.255\",\"gateway\":\"192.168.1.1\"}\n");
  ASSERT_FALSE(A.Headers.empty());
  EXPECT_EQ(A.Headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  H.get(lanRequest());
  EXPECT_EQ(Calls, 2);  // nothing cached
}

TEST(NetLan, LeavesOutAMissingGateway) {
  LanNetInfo N = wifi();
  N.Gateway.clear();
  // The two empty fields are treated differently: an empty host name stays in the answer as "",
  // while an empty gateway takes its key out altogether.
  N.Hostname.clear();
  auto H = serverWith([N]() -> Result<LanNetInfo> { return N; });
  EXPECT_EQ(H.get(lanRequest()).Body,
            "{\"ok\":true,\"hostname\":\"\",\"adapter\":\"Wi-Fi\",\"ip\":\"192.168.1.37\","
            "\"mac\":\"3C:7C:3F:1A:2B:0D\",\"broadcast\":\"192.168.1.255\"}\n");
}

TEST(NetLan, FailuresAreTheirMessageWithStatus500) {
  // The first message holds the non-ASCII characters U+2014 and U+2011, so it also shows that the
  // body passes UTF-8 through unchanged.
  for (std::string Message :
       {std::string("active route looks like VPN (Corp VPN) \u2014 connect on Wi\u2011Fi/Ethernet first"),
        std::string("read LAN: exit status 1 ()"), std::string("unexpected LAN info: Ethernet|1.2.3.4"),
        std::string("bad IP x"), std::string("MAC unavailable: empty MAC"),
        std::string("MAC unavailable: exit status 1 (denied)")}) {
    SCOPED_TRACE(Message);
    auto H = serverWith([Message]() -> Result<LanNetInfo> { return fail(Message); });
    HttpAnswer A = H.get(lanRequest());
    EXPECT_EQ(A.Status, 500);
    // A failure is answered as plain text, the message plus one line feed, and not as a JSON
    // object with "ok" set to false.
    EXPECT_EQ(A.Body, Message + "\n");
  }
}

TEST(NetLan, OnlyGetBehindTheGuard) {
  int Calls = 0;
  auto H = serverWith([&]() -> Result<LanNetInfo> {
    ++Calls;
    return wifi();
  });
  // This request carries the right pair code, so the 405 is due to the method alone.
  HttpAnswer A = H.get(lanRequest("POST"));
  EXPECT_EQ(A.Status, 405);
  EXPECT_EQ(A.Body, "method\n");
  HttpRequest NoCode = lanRequest();
  // Without the Authorization header the guard answers 401 although the method is right. The count
  // of zero below shows that neither refusal got as far as the lookup.
  NoCode.Headers.clear();
  EXPECT_EQ(H.get(NoCode).Status, 401);
  EXPECT_EQ(Calls, 0);
}

}  // namespace
}  // namespace vantiro::apitest

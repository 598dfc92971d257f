// /v1/net/lan with the fake powershell answering the route and the MAC query.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/server.hpp"
#include "fakes/fake_tools.hpp"
#include "host/lan_info.hpp"

namespace vantiro::apitest {
namespace {

HttpAnswer getLan(const std::shared_ptr<Server>& Srv) {
  return callInProcess(Srv->Handler(), pairedRequest("GET", "/v1/net/lan"));
}

// LanInfo is left unset, so requests go through the default lookup and its powershell calls, which
// the fake answers. The FakeTools object has to be there while they run.
std::shared_ptr<Server> server() { return inProcessServer(ServerDeps{}); }

TEST(NetLanWindows, AnswersFromBothQueries) {
  fakes::FakeTools Fakes;
  // The text in each ByArg pair selects the output, so one program can answer two queries. The
  // adapter name holds a single quote, which PowerShell wants doubled inside a quoted string:
  // Lab's LAN has to arrive as 'Lab''s LAN' for the second pair to match.
  Fakes.setScenario("powershell", {.Exit = 1,
                                   .ByArg = {{"Get-NetRoute", "Lab's LAN|192.168.1.37|24|192.168.1.1|1\r\n"},
                                             {"Get-NetAdapter -Name 'Lab''s LAN'", "3C-7C-3F-1A-2B-0D\r\n"}}});
  auto Srv = server();
  HttpAnswer A = getLan(Srv);
  ASSERT_EQ(A.Status, 200) << A.Body;
  auto Host = platform::hostName();
  nlohmann::ordered_json Want = {{"ok", true},
                                 {"hostname", Host ? *Host : ""},
                                 {"adapter", "Lab's LAN"},
                                 {"ip", "192.168.1.37"},
                                 {"mac", "3C:7C:3F:1A:2B:0D"},
                                 {"broadcast", "192.168.1.255"},
                                 {"gateway", "192.168.1.1"}};
  EXPECT_EQ(A.Body, Want.dump() + "\n");
  auto Calls = Fakes.calls("powershell");
  // Must hold before Calls[1] is read. The route query comes first, because the MAC query needs
  // the adapter name it returns.
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[1].args().back(), adapterMACScript("Lab's LAN"));
}

TEST(NetLanWindows, FailuresAnswer500) {
  fakes::FakeTools Fakes;
  auto Srv = server();
  Fakes.setScenario("powershell", {.Stdout = "Corp VPN|10.8.0.2|24|10.8.0.1|0\r\n"});
  HttpAnswer A = getLan(Srv);
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "active route looks like VPN (Corp VPN) \u2014 connect on Wi\u2011Fi/Ethernet first\n");

  // The empty field between the two bars is a missing gateway, which is no failure: the lookup
  // goes on to the MAC query. There twelve digits without separators are not taken as an address,
  // and the answer is "empty MAC".
  Fakes.setScenario("powershell", {.ByArg = {{"Get-NetRoute", "Ethernet|192.168.1.37|24||1\r\n"},
                                             {"Get-NetAdapter", "001B2C3D4E5F\r\n"}}});
  A = getLan(Srv);
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "MAC unavailable: empty MAC\n");

  // Only a line end is printed along with the failing exit status, so the brackets in the message
  // stay empty.
  Fakes.setScenario("powershell", {.Stdout = "\r\n", .Exit = 1});
  A = getLan(Srv);
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "read LAN: exit status 1 ()\n");
}

}  // namespace
}  // namespace vantiro::apitest

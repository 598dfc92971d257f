// /v1/net/lan answered from this machine's own default route (read only).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/server.hpp"
#include "host/lan_info.hpp"

namespace vantiro::apitest {
namespace {

// The device of the lowest-metric default route in /proc/net/route.
std::string kernelDefaultDevice() {
  std::ifstream In("/proc/net/route");
  std::string Line, Best;
  unsigned long BestMetric = 0;
  // Drops the column heading, so that the loop below sees route rows only.
  std::getline(In, Line);
  while (std::getline(In, Line)) {
    std::istringstream F(Line);
    std::string Dev, Dest, Gw, Flags, RefCnt, Use, Metric, Mask;
    F >> Dev >> Dest >> Gw >> Flags >> RefCnt >> Use >> Metric >> Mask;
    // A default route has an all-zero destination and mask. The flags are hexadecimal with bit 0
    // meaning "up": "0003" passes, "0002" is skipped. A short or blank line leaves the mask empty
    // and is skipped here, before std::stoul could throw on an empty field.
    if (Dest != "00000000" || Mask != "00000000" || !(std::stoul(Flags, nullptr, 16) & 1)) continue;
    // An empty Best means no candidate yet, so the first default route is taken whatever its
    // metric. On a tie the earlier row stays: metrics 600, 100, 100 choose the second row.
    if (!Best.empty() && std::stoul(Metric) >= BestMetric) continue;
    Best = Dev;
    BestMetric = std::stoul(Metric);
  }
  return Best;
}

TEST(NetLanLinux, AnswersTheDefaultRouteInterface) {
  std::string Dev = kernelDefaultDevice();
  if (Dev.empty()) GTEST_SKIP() << "this machine has no IPv4 default route";
  auto Srv = inProcessServer(ServerDeps{});
  HttpAnswer A = callInProcess(Srv->Handler(), pairedRequest("GET", "/v1/net/lan"));
  // Only the VPN refusal is a reason to skip, because it depends on the machine. A 500 with
  // another message goes on to the assertion below and fails with its body shown.
  if (A.Status == 500 && A.Body.find("looks like VPN") != std::string::npos)
    GTEST_SKIP() << "the default route runs through a VPN-like interface";
  ASSERT_EQ(A.Status, 200) << A.Body;
  auto J = nlohmann::json::parse(A.Body);
  EXPECT_EQ(J["ok"], true);
  EXPECT_EQ(J["adapter"], Dev);
  auto Ip = parseIPAddress(J["ip"].get<std::string>());
  ASSERT_TRUE(Ip);
  EXPECT_TRUE(Ip->isV4OrMapped());
  std::ifstream Sys("/sys/class/net/" + Dev + "/address");
  std::string Mac;
  std::getline(Sys, Mac);
  std::string Upper = normalizeMAC(Mac);
  // The answer carries the MAC in upper case, so the expected text is raised to match. The cast to
  // unsigned char is needed because std::toupper is undefined for negative values.
  for (char& Ch : Upper) Ch = static_cast<char>(std::toupper(static_cast<unsigned char>(Ch)));
  EXPECT_EQ(J["mac"], Upper);
  EXPECT_TRUE(J.contains("broadcast"));
}

}  // namespace
}  // namespace vantiro::apitest

#include "api/lan_api.hpp"

#include <nlohmann/json.hpp>

#include "api/answers.hpp"

namespace vantiro {

LanInfoSource defaultLanInfoSource() {
  return [] { return lanAdapterInfo(); };
}

std::string lanNetInfoJson(const LanNetInfo& N) {
  nlohmann::ordered_json J;
  J["ok"] = true;  // a failed lookup is answered with an error instead
  J["hostname"] = N.Hostname;
  J["adapter"] = N.Adapter;
  J["ip"] = N.IP;
  J["mac"] = N.MAC;
  J["broadcast"] = N.Broadcast;
  if (!N.Gateway.empty()) J["gateway"] = N.Gateway;
  return compactJson(J);
}

LanApi::LanApi(LanInfoSource Source) : Source_(std::move(Source)) {}

void LanApi::registerRoutes(RouteTable& Routes) {
  Routes.add("GET", "/v1/net/lan", [this](HttpRequest& R) { return handleNetLan(R); });
}

HttpAnswer LanApi::handleNetLan(HttpRequest&) {
  auto N = Source_();
  if (!N) return errorAnswer(500, N.error().Message);
  return jsonTextAnswer(lanNetInfoJson(*N));
}

}  // namespace vantiro

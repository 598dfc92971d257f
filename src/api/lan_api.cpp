/*
 * Answers the LAN route by calling the stored source and writing its result as JSON, or its error
 * message with status 500.
 */
#include "api/lan_api.hpp"

#include "api/answers.hpp"
#include "base/json_writer.hpp"

namespace vantiro {

LanInfoSource defaultLanInfoSource() {
  return [] { return lanAdapterInfo(); };
}

std::string lanNetInfoJson(const LanNetInfo& N) {
  std::string Out;
  JsonWriter W(Out);
  W.beginObject().member("ok", true);  // a failed lookup is answered with an error instead
  W.member("hostname", N.Hostname).member("adapter", N.Adapter).member("ip", N.IP).member("mac", N.MAC);
  W.member("broadcast", N.Broadcast);
  if (!N.Gateway.empty()) W.member("gateway", N.Gateway);
  W.endObject();
  return Out;
}

LanApi::LanApi(LanInfoSource Source) : Source_(std::move(Source)) {}

void LanApi::registerRoutes(RouteTable& Routes) {
  // The route captures this, so the LanApi must outlive the table's use of it.
  Routes.add("GET", "/v1/net/lan", [this](HttpRequest& R) { return handleNetLan(R); });
}

HttpAnswer LanApi::handleNetLan(HttpRequest&) {
  auto N = Source_();
  // The source is called without a lock, so it must bear calls from several workers at once.
  if (!N) return errorAnswer(500, N.error().Message);
  return jsonTextAnswer(lanNetInfoJson(*N));
}

}  // namespace vantiro

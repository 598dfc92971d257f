#include "api/health_api.hpp"

#include <string>

#include "api/answers.hpp"
#include "platform/system.hpp"

namespace vantiro {

void HealthApi::registerRoutes(RouteTable& Routes) {
  Routes.add("", "/health", [this](HttpRequest& R) { return handleHealth(R); }, NoBody);
}

HttpAnswer HealthApi::handleHealth(HttpRequest&) {
  auto Host = platform::hostName();
  return jsonAnswer([&](JsonWriter& W) {
    W.beginObject().member("app", "Vantiro").member("hostname", Host ? *Host : std::string());
    W.member("ok", true).member("service", "ludrane").endObject();
  });
}

}  // namespace vantiro

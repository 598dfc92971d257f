// /health: that the agent answers, and on which host; the guard lets it
// through without the pair code.
#pragma once

#include "api/http_types.hpp"
#include "api/routes.hpp"

namespace vantiro {

class HealthApi : public ApiSubsystem {
 public:
  void registerRoutes(RouteTable& Routes) override;
  // Any method.
  HttpAnswer handleHealth(HttpRequest& R);
};

}  // namespace vantiro

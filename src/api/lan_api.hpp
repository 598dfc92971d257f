// /v1/net/lan: who the PC is on the local network.
#pragma once

#include <functional>
#include <string>

#include "api/routes.hpp"
#include "base/result.hpp"
#include "host/lan_info.hpp"

namespace vantiro {

// Asked afresh on every request, on a worker thread.
using LanInfoSource = std::function<Result<LanNetInfo>()>;
LanInfoSource defaultLanInfoSource();

// Keys in field order; "gateway" left out when there is none.
std::string lanNetInfoJson(const LanNetInfo& N);

class LanApi : public ApiSubsystem {
 public:
  explicit LanApi(LanInfoSource Source);
  void registerRoutes(RouteTable& Routes) override;

  // GET only; any failure is 500 with the error's message as the body.
  HttpAnswer handleNetLan(HttpRequest& R);

 private:
  LanInfoSource Source_;
};

}  // namespace vantiro

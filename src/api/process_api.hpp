// The process list and termination routes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/http_types.hpp"
#include "api/routes.hpp"
#include "host/process_list.hpp"

namespace vantiro {

// The list as JSON: {"processes":[{"pid":..,"name":..,"rss_mb":..,"cpu":..}]},
// keys in field order.
std::string processListJson(const std::vector<ProcInfo>& Rows);

// /v1/processes and /v1/processes/kill. Keeps no state between calls; the
// source is shared by concurrent calls.
class ProcessApi final : public ApiSubsystem {
 public:
  explicit ProcessApi(std::shared_ptr<ProcessSource> Src);

  void registerRoutes(RouteTable& Routes) override;

  // Reached through the route table, which has checked the method.
  HttpAnswer handleProcesses(HttpRequest& R);
  HttpAnswer handleKill(HttpRequest& R);

 private:
  std::shared_ptr<ProcessSource> Src_;
};

// The OS source, shared by the whole process.
std::shared_ptr<ProcessSource> sharedOsProcessSource();

}  // namespace vantiro

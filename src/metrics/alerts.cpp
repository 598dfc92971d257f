// Temperature alert latches with hysteresis.
#include "metrics/alerts.hpp"

#include <string>

namespace vantiro {

std::string gpuAlertKey(std::int64_t ID) { return "gpu" + std::to_string(ID) + "_temp"; }

void AlertState::evaluate(Snapshot& S, const Config& C) {
  std::lock_guard<std::mutex> Lock(Mu_);
  const double CPULimit = C.Thresholds.CPUTemp;
  const double GPULimit = C.Thresholds.GPUTemp;
  const double H = C.Hysteresis;

  std::vector<std::string> Alerts;
  Alerts.reserve(4);

  // A CPU temperature of 0 or less means no reading: the latch holds still.
  if (S.CPU.Temp > 0) {
    // With a limit of 85 and a hysteresis of 5, the latch rises at 85, stays up at 81 and drops at
    // 80.
    if (!CPUHot_ && S.CPU.Temp >= CPULimit)
      CPUHot_ = true;
    else if (CPUHot_ && S.CPU.Temp <= CPULimit - H)
      CPUHot_ = false;
    if (CPUHot_) Alerts.emplace_back(CPUAlertKey);
  }

  for (const GPUMetric& G : S.GPU) {
    // A GPU seen for the first time gets an entry that is down. One missing from a sample keeps
    // its latch as it was. Unlike the CPU, a temperature of 0 is taken as a reading and can drop
    // the latch.
    bool& Hot = GPUHot_[G.ID];
    if (!Hot && G.Temp >= GPULimit)
      Hot = true;
    else if (Hot && G.Temp <= GPULimit - H)
      Hot = false;
    if (Hot) Alerts.push_back(gpuAlertKey(G.ID));
  }

  S.Alerts = std::move(Alerts);
}

std::shared_ptr<AlertState> newAlertState() { return std::make_shared<AlertState>(); }

}  // namespace vantiro

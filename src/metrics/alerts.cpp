// Temperature alert latches with hysteresis.
#include "metrics/alerts.hpp"

#include <string>

namespace vantiro {

void AlertState::evaluate(Snapshot& S, const Config& C) {
  std::lock_guard<std::mutex> Lock(Mu);
  const double CpuLimit = C.Thresholds.CPUTemp;
  const double GpuLimit = C.Thresholds.GPUTemp;
  const double H = C.Hysteresis;

  std::vector<std::string> Alerts;
  Alerts.reserve(4);

  // A CPU temperature of 0 or less means no reading: the latch holds still.
  if (S.CPU.Temp > 0) {
    if (!CpuHot && S.CPU.Temp >= CpuLimit)
      CpuHot = true;
    else if (CpuHot && S.CPU.Temp <= CpuLimit - H)
      CpuHot = false;
    if (CpuHot) Alerts.emplace_back("cpu_temp");
  }

  for (const GPUMetric& G : S.GPU) {
    bool& Hot = GpuHot[G.ID];
    if (!Hot && G.Temp >= GpuLimit)
      Hot = true;
    else if (Hot && G.Temp <= GpuLimit - H)
      Hot = false;
    if (Hot) Alerts.push_back("gpu" + std::to_string(G.ID) + "_temp");
  }

  S.Alerts = std::move(Alerts);
}

std::shared_ptr<AlertState> newAlertState() { return std::make_shared<AlertState>(); }

}  // namespace vantiro

// Temperature alert latches with hysteresis.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "metrics/snapshot.hpp"

namespace vantiro {

// The alert keys of a sample's Alerts list.
inline constexpr std::string_view CPUAlertKey = "cpu_temp";
// "gpu<ID>_temp", the ID in decimal.
std::string gpuAlertKey(std::int64_t ID);

class AlertState {
 public:
  // Updates the latches from the sample and replaces S.Alerts with the keys
  // of every raised latch: "cpu_temp" first, then "gpu<ID>_temp" in list order.
  // A latch rises at Temp >= threshold and drops at Temp <= threshold -
  // Hysteresis (never both in one sample); a CPU Temp <= 0 is no reading and
  // leaves the CPU latch alone without its key. Reads only Thresholds and
  // Hysteresis of C. Serialised by an internal lock; any thread.
  void evaluate(Snapshot& S, const Config& C);

 private:
  std::mutex Mu_;
  bool CPUHot_ = false;
  std::map<std::int64_t, bool> GPUHot_;  // by GPU ID; entries are never removed
};

// All latches down.
std::shared_ptr<AlertState> newAlertState();

}  // namespace vantiro

// A Snapshot in the Prometheus text exposition format, version 0.0.4.
#pragma once

#include <string>
#include <string_view>

#include "metrics/snapshot.hpp"

namespace vantiro {

// The content type of prometheusText's answer.
inline constexpr std::string_view PrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every family with # HELP and # TYPE, all gauges:
//   vantiro_build_info{version}                1
//   vantiro_cpu_load_ratio                     0..1
//   vantiro_cpu_temperature_celsius{source}    only with a reading
//   vantiro_gpu_load_ratio{gpu,name}           per GPU, 0..1
//   vantiro_gpu_temperature_celsius{gpu,name}  per GPU, only with a reading
//   vantiro_memory_used_bytes, vantiro_memory_total_bytes
//                                              only when memory was read
//   vantiro_alert_active{alert="cpu_temp"}     1 while the alert is active
//   vantiro_alert_active{alert="gpu_temp",gpu} per GPU, the same
// A figure the sample lacks (a temperature of 0, memory of 0, a value that
// is not finite) has no series; a family left without series keeps its
// HELP and TYPE lines. A GPU ID listed twice counts once. Label values are escaped (\\, \", \n) and invalid
// UTF-8 is replaced with U+FFFD. S.Alerts is read as evaluate left it.
std::string prometheusText(const Snapshot& S, std::string_view Version);
// Before the first sample: the build series, and every other family's HELP
// and TYPE lines without series.
std::string prometheusText(std::string_view Version);

// V as a label value between the quotes: backslash, quote and line feed
// escaped, each invalid UTF-8 sequence replaced with U+FFFD.
std::string prometheusLabelValue(std::string_view V);

}  // namespace vantiro

/*
 * Interprets the text of single hwmon files: whether a driver name is a CPU's, and what a
 * temperature or label file holds.
 */
#include "sensors/hwmon.hpp"

#include <algorithm>
#include <iterator>

#include "base/strings.hpp"

namespace vantiro::sensors {

bool isCPUHwmonDriver(std::string_view Name) {
  static const char* const Drivers[] = {"coretemp",     "k10temp",     "k8temp",     "zenpower",
                                        "fam15h_power", "via_cputemp", "cpu_thermal"};
  // Sysfs text normally ends in a newline, which would defeat the exact comparison below.
  std::string N(trimSpace(Name));
  return std::any_of(std::begin(Drivers), std::end(Drivers), [&](const char* D) { return N == D; });
}

std::optional<float> parseMillidegrees(std::string_view Text) {
  auto V = parseInt(trimSpace(Text));
  if (!V) return std::nullopt;
  // 45500 gives 45.5.
  return static_cast<float>(static_cast<double>(*V) / 1000.0);
}

std::optional<std::string> parseHwmonLabel(std::string_view Text) {
  std::string_view Line = trimSpace(Text.substr(0, Text.find('\n')));
  if (Line.empty()) return std::nullopt;
  return std::string(Line);
}

}  // namespace vantiro::sensors

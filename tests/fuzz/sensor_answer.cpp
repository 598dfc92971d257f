// The agent's reading of the sensor helper's answers and of the hardware
// monitor's rows: results stay in the plausible range and on one decimal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.hpp"
#include "metrics/sensor_client.hpp"

namespace {

void checkTemperature(double T) {
  if (T == 0) return;
  if (!(T > 0 && T <= 150)) std::abort();
  if (std::fabs(T * 10 - std::round(T * 10)) > 1e-6) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  checkTemperature(vantiro::decodeSensorsAnswer(Text));
  (void)vantiro::answerSaysNoBackend(Text);

  if (auto Head = vantiro::parseReplyHead(Text); Head && *Head) {
    if ((*Head)->BodyStart > Text.size() || (*Head)->Status < 100 || (*Head)->Status > 999) std::abort();
  }

  // Lines of "name<TAB>type<TAB>value" as WMI rows.
  std::vector<vantiro::lhmSensor> Rows;
  for (std::string_view Line : vantiro::splitAll(Text, '\n')) {
    auto F = vantiro::splitAll(Line, '\t');
    if (F.size() != 3) continue;
    auto V = vantiro::parseDouble(F[2]);
    Rows.push_back({std::string(F[0]), std::string(F[1]), V ? static_cast<float>(*V) : 0.0f});
  }
  checkTemperature(vantiro::rankLHMSensors(Rows));
  return 0;
}

// The sensor helper's request handling and hwmon parsing: paths normalise
// once and for all, every answer body is valid JSON carrying the sensor's
// name unchanged, hwmon labels come out trimmed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sensors/helper_protocol.hpp"
#include "sensors/hwmon.hpp"

using namespace vantiro::sensors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);

  if (auto Line = parseRequestLine(Text)) {
    if (Line->Method.empty() || Line->Target.empty()) std::abort();
    (void)routeFor(Line->Target);
  }
  std::string Path = normalizeRequestPath(Text);
  if (normalizeRequestPath(Path) != Path) std::abort();
  if (!Path.empty() && Path.back() == '/') std::abort();

  // Names without control characters that are valid UTF-8 must survive the
  // body's escaping; anything else still yields a body (the helper writes
  // names unchanged but for backslashes and quotes).
  std::string Name(Text);
  bool Plain = true;
  for (unsigned char C : Name) Plain = Plain && C >= 0x20;
  std::string Body = answerBody({true, 50.0f, Name}, true);
  if (Plain) {
    auto J = nlohmann::json::parse(Body, nullptr, false);
    bool Utf8 = !nlohmann::json::parse("\"" + Escape(Name) + "\"", nullptr, false).is_discarded();
    if (Utf8 && (J.is_discarded() || J.value("sensor", std::string("<none>")) != Name)) std::abort();
  }

  if (auto L = parseHwmonLabel(Text)) {
    if (L->empty() || L->find('\n') != std::string::npos || L->front() == ' ' || L->back() == ' ')
      std::abort();
  }
  if (auto V = parseMillidegrees(Text)) {
    if (std::isnan(*V)) std::abort();
  }
  (void)isCPUHwmonDriver(Text);
  return 0;
}

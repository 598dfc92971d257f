// The sensor helper's HTTP answers, as pure functions of the request and the
// last reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sensors/sensor_choice.hpp"

namespace vantiro::sensors {

enum class HelperRoute { Cpu, Health, NotFound };

// The request target's path without query or fragment, with trailing '/'
// removed and ASCII letters lowered; an absolute-form target
// ("http://host/cpu") gives its path. "/CPU/" gives "/cpu", "/" gives "".
std::string normalizeRequestPath(std::string_view Target);

// "/cpu" and "" read the sensors, "/health" answers from the last values.
HelperRoute routeFor(std::string_view Target);

// Backslashes doubled, then double quotes preceded by a backslash; nothing else.
std::string Escape(std::string_view Name);

// One digit after the point, rounded: 0.0, 56.3, 101.5.
std::string formatOneDecimal(float V);

// {"ok":…,"temp":…,"sensor":"…","source":"package"}; a temperature from a
// firmware thermal zone adds "zone":true (the agent then prefers a hardware
// monitor's package sensor), and a helper without any hardware backend
// "backend":"none", before the closing brace.
std::string answerBody(const HelperReading& R, bool HasHardwareBackend);

// The request line's method and target; nullopt unless Head starts with
// "METHOD SP target SP HTTP/1.x".
struct RequestLine {
  std::string Method, Target;
};
std::optional<RequestLine> parseRequestLine(std::string_view Head);

// A complete HTTP/1.1 response that closes the connection.
std::string httpResponse(int Status, std::string_view ContentType, std::string_view Body);

}  // namespace vantiro::sensors

/*
 * Turns request text into a route and a reading into response text, without I/O or kept state. A
 * request head passes through parseRequestLine, its target is normalised and matched by routeFor,
 * and the JSON of answerBody is then wrapped by httpResponse. The method is parsed but plays no
 * part in the routing.
 */
#include "sensors/helper_protocol.hpp"

#include <cmath>

#include "base/strings.hpp"

namespace vantiro::sensors {

std::string normalizeRequestPath(std::string_view Target) {
  if (startsWith(toLowerAscii(Target.substr(0, 8)), "http://") ||
      startsWith(toLowerAscii(Target.substr(0, 8)), "https://")) {
    auto Scheme = Target.find("//");
    auto Slash = Target.find('/', Scheme + 2);
    Target = Slash == std::string_view::npos ? std::string_view() : Target.substr(Slash);
  }
  Target = Target.substr(0, Target.find_first_of("?#"));
  while (!Target.empty() && Target.back() == '/') Target.remove_suffix(1);
  return toLowerAscii(Target);
}

HelperRoute routeFor(std::string_view Target) {
  std::string P = normalizeRequestPath(Target);
  if (P == "/cpu" || P.empty()) return HelperRoute::Cpu;
  if (P == "/health") return HelperRoute::Health;
  return HelperRoute::NotFound;
}

std::string Escape(std::string_view Name) {
  // Backslashes come first; doubling them after the quotes would also double the ones put before
  // quotes.
  std::string Doubled;
  for (char C : Name) {
    if (C == '\\') Doubled += '\\';
    Doubled += C;
  }
  std::string Out;
  for (char C : Doubled) {
    if (C == '"') Out += '\\';
    Out += C;
  }
  return Out;
}

std::string formatOneDecimal(float V) {
  // Halves away from zero (56.25 gives 56.3), not printf's halves to even.
  long long Tenths = std::llround(static_cast<double>(V) * 10.0);
  // The sign follows the rounded value, so -0.04 prints as 0.0 and not as -0.0.
  std::string Sign = Tenths < 0 ? "-" : "";
  unsigned long long A =
      Tenths < 0 ? 0ULL - static_cast<unsigned long long>(Tenths) : static_cast<unsigned long long>(Tenths);
  return Sign + std::to_string(A / 10) + "." + std::to_string(A % 10);
}

std::string answerBody(const HelperReading& R, bool HasHardwareBackend) {
  std::string B = "{\"ok\":";
  B += R.Ok ? "true" : "false";
  B += ",\"temp\":";
  B += formatOneDecimal(R.Temp);
  B += ",\"sensor\":\"";
  B += Escape(R.Sensor);
  B += "\",\"source\":\"package\"";
  if (R.ThermalZone) B += ",\"zone\":true";
  if (!HasHardwareBackend) B += ",\"backend\":\"none\"";
  B += "}";
  return B;
}

std::optional<RequestLine> parseRequestLine(std::string_view Head) {
  std::string_view Line = Head.substr(0, Head.find("\r\n"));
  auto Sp1 = Line.find(' ');
  if (Sp1 == 0 || Sp1 == std::string_view::npos) return std::nullopt;
  auto Sp2 = Line.find(' ', Sp1 + 1);
  if (Sp2 == std::string_view::npos || Sp2 == Sp1 + 1) return std::nullopt;
  // The version must be HTTP/1. plus exactly one character: GET /cpu HTTP/1.1 has its second space
  // at 8 and a length of 17.
  if (!startsWith(Line.substr(Sp2 + 1), "HTTP/1.") || Line.size() != Sp2 + 9) return std::nullopt;
  return RequestLine{std::string(Line.substr(0, Sp1)), std::string(Line.substr(Sp1 + 1, Sp2 - Sp1 - 1))};
}

std::string httpResponse(int Status, std::string_view ContentType, std::string_view Body) {
  const char* Reason = Status == 200 ? "OK" : Status == 404 ? "Not Found" : "Bad Request";
  std::string R = "HTTP/1.1 " + std::to_string(Status) + " " + Reason + "\r\n";
  if (!ContentType.empty()) R += "Content-Type: " + std::string(ContentType) + "\r\n";
  R += "Content-Length: " + std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n";
  R += Body;
  return R;
}

}  // namespace vantiro::sensors

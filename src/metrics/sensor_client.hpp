// The agent's side of the sensor helper's loopback HTTP protocol: one GET,
// the answer's decoding, and the ranking of the hardware monitor's WMI rows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sensors/sensor_choice.hpp"

namespace vantiro {

struct HttpReply {
  int Status = 0;
  std::string Body;  // at most the caller's body limit
};

// The status code and where the body starts, once Head holds the whole
// response head; nullopt while it is incomplete. A malformed status line or
// an unreadable Content-Length is an error.
struct ReplyHead {
  int Status = 0;
  std::size_t BodyStart = 0;
  std::optional<std::size_t> ContentLength;
};
Result<std::optional<ReplyHead>> parseReplyHead(std::string_view Head);

// GET http://Host:Port<Path> with Connection: close; the whole exchange ends
// by Timeout. At most BodyLimit bytes of the body are read; the rest is left
// unread. Transport errors and a head over 8 KiB fail.
Result<HttpReply> httpGetLoopback(const std::string& Host, std::uint16_t Port, const std::string& Path,
                                  std::chrono::milliseconds Timeout, std::size_t BodyLimit);

// The helper's /cpu answer: a JSON object whose "temp" is a number (missing
// counts as 0) and whose "ok", when present, is a boolean. The temperature
// rounded to one decimal when it lies in (0, 150); 0 for anything else,
// including undecodable or cut bodies.
double decodeSensorsAnswer(std::string_view Body);

// True when a /cpu body says its temperature came from a firmware thermal
// zone ("zone":true), which ranks after a hardware monitor's package sensor.
bool answerFromThermalZone(std::string_view Body);

// True when a /health body says the helper has no hardware backend at all
// ("backend":"none"); false for anything else.
bool answerSaysNoBackend(std::string_view Body);

// One row of the hardware monitor's WMI "Sensor" class.
using lhmSensor = sensors::MonitorRow;

// sensors::choosePackageRow rounded to one decimal, else 0.
double rankLHMSensors(const std::vector<lhmSensor>& Rows);

}  // namespace vantiro

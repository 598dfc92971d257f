// The JSON form of a Snapshot, written directly into one string.
#include "metrics/snapshot.hpp"

#include <charconv>
#include <cmath>

#include "base/json_text.hpp"
#include "base/strings.hpp"

namespace vantiro {

namespace {

template <class Int>
void putInt(std::string& Out, Int V) {
  char Buf[24];
  auto [Ptr, Ec] = std::to_chars(Buf, Buf + sizeof Buf, V);
  Out.append(Buf, Ptr);
}

// JSON has no NaN or infinity; a broken reading is written as no reading.
void putFloat(std::string& Out, double V) {
  if (!std::isfinite(V)) {
    Out += '0';
    return;
  }
  Out += formatShortest(V);
}

}  // namespace

std::string snapshotJson(const Snapshot& S) {
  std::string Out;
  Out.reserve(160 + 48 * S.GPU.size() + 16 * S.Alerts.size());
  Out += "{\"ts\":";
  putInt(Out, S.TS);
  Out += ",\"cpu\":{\"usage\":";
  putFloat(Out, S.CPU.Usage);
  Out += ",\"temp\":";
  putFloat(Out, S.CPU.Temp);
  if (!S.CPU.TempSource.empty()) {
    Out += ",\"temp_source\":";
    appendJsonString(Out, S.CPU.TempSource);
  }
  if (S.CPU.NeedsElevation) Out += ",\"needs_elevation\":true";
  Out += "},\"gpu\":[";
  for (std::size_t I = 0; I < S.GPU.size(); ++I) {
    const GPUMetric& G = S.GPU[I];
    if (I) Out += ',';
    Out += "{\"id\":";
    putInt(Out, G.ID);
    Out += ",\"usage\":";
    putFloat(Out, G.Usage);
    Out += ",\"temp\":";
    putFloat(Out, G.Temp);
    Out += '}';
  }
  Out += "],\"ram\":{\"used_mb\":";
  putInt(Out, S.RAM.UsedMB);
  Out += ",\"total_mb\":";
  putInt(Out, S.RAM.TotalMB);
  Out += "},\"alerts\":[";
  for (std::size_t I = 0; I < S.Alerts.size(); ++I) {
    if (I) Out += ',';
    appendJsonString(Out, S.Alerts[I]);
  }
  Out += "]}";
  return Out;
}

double round1(double V) { return std::trunc(V * 10 + 0.5) / 10; }

}  // namespace vantiro

// The JSON form of a Snapshot, written directly into one string.
#include "metrics/snapshot.hpp"

#include <charconv>
#include <cmath>

#include "base/strings.hpp"

namespace vantiro {

namespace {

void putString(std::string& Out, std::string_view S) {
  static constexpr char Hex[] = "0123456789abcdef";
  Out += '"';
  for (char Ch : S) {
    const auto U = static_cast<unsigned char>(Ch);
    switch (Ch) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (U < 0x20) {
          Out += "\\u00";
          Out += Hex[U >> 4];
          Out += Hex[U & 0xF];
        } else {
          Out += Ch;  // UTF-8 passes through unchanged
        }
    }
  }
  Out += '"';
}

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
    putString(Out, S.CPU.TempSource);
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
    putString(Out, S.Alerts[I]);
  }
  Out += "]}";
  return Out;
}

double round1(double V) { return std::trunc(V * 10 + 0.5) / 10; }

}  // namespace vantiro

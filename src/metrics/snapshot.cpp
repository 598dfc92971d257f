// The JSON form of a Snapshot, written directly into one string.
#include "metrics/snapshot.hpp"

#include <cmath>

#include "base/json_writer.hpp"

namespace vantiro {

std::string snapshotJson(const Snapshot& S) {
  std::string Out;
  Out.reserve(160 + 48 * S.GPU.size() + 16 * S.Alerts.size());
  JsonWriter W(Out);
  W.beginObject().member("ts", S.TS);
  // The cpu object stays open after these members so that the optional ones can follow; it is
  // closed just before the gpu key.
  W.key("cpu").beginObject().member("usage", S.CPU.Usage).member("temp", S.CPU.Temp);
  if (!S.CPU.TempSource.empty()) W.member("temp_source", S.CPU.TempSource);
  if (S.CPU.NeedsElevation) W.member("needs_elevation", true);
  W.endObject().key("gpu").beginArray();
  for (const GPUMetric& G : S.GPU)
    W.beginObject().member("id", G.ID).member("usage", G.Usage).member("temp", G.Temp).endObject();
  W.endArray().key("ram").beginObject().member("used_mb", S.RAM.UsedMB).member("total_mb", S.RAM.TotalMB);
  W.endObject().key("alerts").beginArray();
  for (const std::string& A : S.Alerts) W.value(A);
  W.endArray().endObject();
  return Out;
}

double round1(double V) { return std::trunc(V * 10 + 0.5) / 10; }

}  // namespace vantiro

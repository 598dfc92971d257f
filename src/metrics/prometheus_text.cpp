// The exposition text, written directly into one string.
#include "metrics/prometheus_text.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "metrics/alerts.hpp"

namespace vantiro {

namespace {

// Memory figures are held in whole MiB, so 3 becomes 3145728 bytes.
constexpr double BytesPerMB = 1024.0 * 1024.0;

// One label list, already escaped, without its closing brace: {a="1",b="x".
struct Labels {
  std::string Text;
  Labels& add(std::string_view Name, std::string_view Value) {
    // The first label opens the brace and later ones get a comma. The closing brace is left to
    // sample, so calls can be chained.
    Text += Text.empty() ? "{" : ",";
    Text += Name;
    Text += "=\"";
    Text += prometheusLabelValue(Value);
    Text += '"';
    return *this;
  }
};

Labels gpuLabels(const GPUMetric& G) { return Labels().add("gpu", std::to_string(G.ID)).add("name", G.Name); }

// The GPUs by their first entry per ID: a second entry would repeat a series.
std::vector<const GPUMetric*> distinctGpus(const Snapshot& S) {
  // The pointers lead into S.GPU, so the snapshot must stay alive and unchanged while they are
  // used. Order of first appearance is kept.
  std::vector<const GPUMetric*> Out;
  std::set<std::int64_t> Seen;
  for (const GPUMetric& G : S.GPU)
    if (Seen.insert(G.ID).second) Out.push_back(&G);
  return Out;
}

bool hasAlert(const Snapshot& S, std::string_view Key) {
  return std::find(S.Alerts.begin(), S.Alerts.end(), Key) != S.Alerts.end();
}

// What a family's sampler reads: S is null before the first sample.
struct Sources {
  const Snapshot* S;
  const std::vector<const GPUMetric*>& Gpus;
  std::string_view Version;
};

// Writes one family's series under its name.
struct Series {
  std::string& Out;
  std::string_view Name;
  void add(const Labels& L, double V) const {
    Out += Name;
    if (!L.Text.empty()) {
      Out += L.Text;
      Out += '}';
    }
    Out += ' ';
    Out += formatShortest(V);
    Out += '\n';
  }
  void add(double V) const { add(Labels(), V); }
};

struct Family {
  std::string_view Name, Help, Type;
  void (*Sample)(const Sources&, const Series&);
};

// A total of 0 is a failed memory query, not an empty machine.
bool haveMemory(const Snapshot* S) { return S && S->RAM.TotalMB > 0; }

// In the order of the text; a family without series keeps its HELP and TYPE.
const Family Families[] = {
    {"vantiro_build_info", "The agent's version; always 1.", "gauge",
     [](const Sources& In, const Series& Out) { Out.add(Labels().add("version", In.Version), 1); }},
    {"vantiro_cpu_load_ratio", "Machine-wide processor busy share since the previous sample, 0 to 1.",
     "gauge",
     [](const Sources& In, const Series& Out) {
       if (In.S && std::isfinite(In.S->CPU.Usage)) Out.add(In.S->CPU.Usage / 100);
     }},
    {"vantiro_cpu_temperature_celsius", "CPU package temperature in degrees Celsius, by sensor source.",
     "gauge",
     [](const Sources& In, const Series& Out) {
       const Snapshot* S = In.S;
       if (S && std::isfinite(S->CPU.Temp) && S->CPU.Temp > 0 && S->CPU.TempSource != "none")
         Out.add(Labels().add("source", S->CPU.TempSource), S->CPU.Temp);
     }},
    {"vantiro_gpu_load_ratio", "GPU utilisation, 0 to 1.", "gauge",
     [](const Sources& In, const Series& Out) {
       for (const GPUMetric* G : In.Gpus)
         if (std::isfinite(G->Usage)) Out.add(gpuLabels(*G), G->Usage / 100);
     }},
    {"vantiro_gpu_temperature_celsius", "GPU core temperature in degrees Celsius.", "gauge",
     [](const Sources& In, const Series& Out) {
       for (const GPUMetric* G : In.Gpus)
         if (std::isfinite(G->Temp) && G->Temp > 0) Out.add(gpuLabels(*G), G->Temp);
     }},
    {"vantiro_memory_used_bytes", "Physical memory in use, in bytes (whole MiB).", "gauge",
     [](const Sources& In, const Series& Out) {
       if (haveMemory(In.S)) Out.add(static_cast<double>(In.S->RAM.UsedMB) * BytesPerMB);
     }},
    {"vantiro_memory_total_bytes", "Total physical memory, in bytes (whole MiB).", "gauge",
     [](const Sources& In, const Series& Out) {
       if (haveMemory(In.S)) Out.add(static_cast<double>(In.S->RAM.TotalMB) * BytesPerMB);
     }},
    {"vantiro_alert_active", "Temperature alert: 1 while it is active, 0 otherwise.", "gauge",
     [](const Sources& In, const Series& Out) {
       if (!In.S) return;
       Out.add(Labels().add("alert", CPUAlertKey), hasAlert(*In.S, CPUAlertKey) ? 1 : 0);
       for (const GPUMetric* G : In.Gpus)
         Out.add(Labels().add("alert", "gpu_temp").add("gpu", std::to_string(G->ID)),
                 hasAlert(*In.S, gpuAlertKey(G->ID)) ? 1 : 0);
     }},
};

// Without a sample, only the build series and the families' headers.
std::string exposition(const Snapshot* S, std::string_view Version) {
  std::string Out;
  Out.reserve(1400 + (S ? 400 * S->GPU.size() : 0));
  const std::vector<const GPUMetric*> Gpus = S ? distinctGpus(*S) : std::vector<const GPUMetric*>{};
  const Sources In{S, Gpus, Version};
  for (const Family& F : Families) {
    Out += "# HELP ";
    Out += F.Name;
    Out += ' ';
    Out += F.Help;
    Out += "\n# TYPE ";
    Out += F.Name;
    Out += ' ';
    Out += F.Type;
    Out += '\n';
    F.Sample(In, Series{Out, F.Name});
  }
  return Out;
}

}  // namespace

std::string prometheusLabelValue(std::string_view V) {
  std::string Out;
  Out.reserve(V.size());
  // The loop header does not advance I; both the invalid and the valid branch must do so by the
  // bytes they consumed.
  for (std::size_t I = 0; I < V.size();) {
    DecodedRune R = decodeUtf8At(V, I);
    if (!R.Valid) {
      // One replacement character stands for the whole bad run, however many bytes it has.
      appendUtf8(Out, 0xFFFD);
      I += R.BadRun;
      continue;
    }
    switch (R.Rune) {
      case '\\': Out += "\\\\"; break;
      case '"': Out += "\\\""; break;
      case '\n': Out += "\\n"; break;
      // A valid character is copied with its original bytes, so multi-byte text passes through
      // unchanged.
      default: Out.append(V.substr(I, R.Width));
    }
    I += R.Width;
  }
  return Out;
}

// Both overloads go through exposition, so the families and their order stay the same before and
// after the first sample.
std::string prometheusText(const Snapshot& S, std::string_view Version) { return exposition(&S, Version); }

std::string prometheusText(std::string_view Version) { return exposition(nullptr, Version); }

}  // namespace vantiro

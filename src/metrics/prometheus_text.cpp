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

// Call this once per family, just before its samples, because the format allows one HELP and one
// TYPE line per name. Help is written unescaped, so it must hold no backslash or line feed.
void family(std::string& Out, std::string_view Name, std::string_view Help) {
  Out += "# HELP ";
  Out += Name;
  Out += ' ';
  Out += Help;
  Out += "\n# TYPE ";
  Out += Name;
  Out += " gauge\n";
}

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

// An empty label list writes no braces, as in "vantiro_cpu_load_ratio 0.425".
void sample(std::string& Out, std::string_view Name, const Labels& L, double V) {
  Out += Name;
  if (!L.Text.empty()) {
    Out += L.Text;
    Out += '}';
  }
  Out += ' ';
  Out += formatShortest(V);
  Out += '\n';
}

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

// Without a sample, only the build series and the families' headers.
std::string exposition(const Snapshot* S, std::string_view Version) {
  std::string Out;
  // The reservation is only an estimate; a longer text still fits, at the cost of a reallocation.
  Out.reserve(1400 + (S ? 400 * S->GPU.size() : 0));
  // Without a snapshot the list is empty, so the GPU loops below need no null check of their own.
  const std::vector<const GPUMetric*> Gpus = S ? distinctGpus(*S) : std::vector<const GPUMetric*>{};

  family(Out, "vantiro_build_info", "The agent's version; always 1.");
  sample(Out, "vantiro_build_info", Labels().add("version", Version), 1);

  family(Out, "vantiro_cpu_load_ratio", "Machine-wide processor busy share since the previous sample, 0 to 1.");
  // Usage is a percentage and the series a ratio: 42.5 is written as 0.425. S is tested first
  // because it may be null.
  if (S && std::isfinite(S->CPU.Usage)) sample(Out, "vantiro_cpu_load_ratio", {}, S->CPU.Usage / 100);

  family(Out, "vantiro_cpu_temperature_celsius", "CPU package temperature in degrees Celsius, by sensor source.");
  if (S && std::isfinite(S->CPU.Temp) && S->CPU.Temp > 0 && S->CPU.TempSource != "none")
    sample(Out, "vantiro_cpu_temperature_celsius", Labels().add("source", S->CPU.TempSource), S->CPU.Temp);

  family(Out, "vantiro_gpu_load_ratio", "GPU utilisation, 0 to 1.");
  for (const GPUMetric* G : Gpus)
    if (std::isfinite(G->Usage)) sample(Out, "vantiro_gpu_load_ratio", gpuLabels(*G), G->Usage / 100);

  family(Out, "vantiro_gpu_temperature_celsius", "GPU core temperature in degrees Celsius.");
  for (const GPUMetric* G : Gpus)
    if (std::isfinite(G->Temp) && G->Temp > 0) sample(Out, "vantiro_gpu_temperature_celsius", gpuLabels(*G), G->Temp);

  // A total of 0 is a failed memory query, not an empty machine.
  bool Memory = S && S->RAM.TotalMB > 0;
  family(Out, "vantiro_memory_used_bytes", "Physical memory in use, in bytes (whole MiB).");
  // The conversion to double comes before the multiplication, so a large count cannot wrap around
  // in 64-bit integer arithmetic.
  if (Memory) sample(Out, "vantiro_memory_used_bytes", {}, static_cast<double>(S->RAM.UsedMB) * BytesPerMB);
  family(Out, "vantiro_memory_total_bytes", "Total physical memory, in bytes (whole MiB).");
  if (Memory) sample(Out, "vantiro_memory_total_bytes", {}, static_cast<double>(S->RAM.TotalMB) * BytesPerMB);

  family(Out, "vantiro_alert_active", "Temperature alert: 1 while it is active, 0 otherwise.");
  if (S) {
    // Inactive alerts are written as 0 rather than left out, so a quiet alert can be told from a
    // missing sample.
    sample(Out, "vantiro_alert_active", Labels().add("alert", CPUAlertKey), hasAlert(*S, CPUAlertKey) ? 1 : 0);
    for (const GPUMetric* G : Gpus) {
      // The alert label is the same for all GPUs and the ID has its own label, while the lookup in
      // S.Alerts uses the key built from the ID.
      Labels L = Labels().add("alert", "gpu_temp").add("gpu", std::to_string(G->ID));
      sample(Out, "vantiro_alert_active", L, hasAlert(*S, gpuAlertKey(G->ID)) ? 1 : 0);
    }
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

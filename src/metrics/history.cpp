#include "metrics/history.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "metrics/alerts.hpp"

namespace vantiro {

// Named, not anonymous: MetricsHistory::Packed holds these.
namespace history_records {

// A figure as a float: clamped into its range (NaN stays NaN, which JSON
// writes as 0 either way).
float packFigure(double V) {
  constexpr double Max = std::numeric_limits<float>::max();
  return static_cast<float>(std::isnan(V) ? V : std::clamp(V, -Max, Max));
}

// The double whose shortest text is the float's shortest text: 54.3f reads
// back as 54.3, not as 54.29999923706055.
double unpackFigure(float F) {
  if (!std::isfinite(F)) return F;
  char Buf[32];
  auto End = std::to_chars(Buf, Buf + sizeof Buf, F).ptr;
  double D = F;
  std::from_chars(Buf, End, D);
  return D;
}

template <class To, class From>
To saturateTo(From V) {
  if (V > static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  if constexpr (std::is_signed_v<From> && std::is_signed_v<To>)
    if (V < static_cast<From>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  return static_cast<To>(V);
}

struct SampleRecord {
  std::int64_t TS;
  float CPUUsage;
  float CPUTemp;
  std::uint32_t UsedMB;
  std::uint32_t TotalMB;
  std::uint16_t GpuCount;  // its GPU records follow the previous sample's
  std::uint8_t Source;     // index into Packed::Sources
  std::uint8_t Flags;
};
static_assert(sizeof(SampleRecord) == 32);

constexpr std::uint8_t NeedsElevationFlag = 1;
constexpr std::uint8_t CPUAlertFlag = 2;

struct GpuRecord {
  std::int32_t ID;
  float Usage;
  float Temp;
  bool Hot;  // its alert key was in the sample's list
};
static_assert(sizeof(GpuRecord) == 16);

// A ring of trivially copyable records in one array. Its room is allocated
// without being written, so pages are resident only once records fill them.
template <class T>
class RecordRing {
 public:
  std::size_t size() const { return Size_; }
  std::size_t capacity() const { return Cap_; }
  // Keeps the order; never shrinks.
  void grow(std::size_t Cap) {
    if (Cap <= Cap_) return;
    std::unique_ptr<T[]> B(new T[Cap]);
    for (std::size_t I = 0; I < Size_; ++I) B[I] = (*this)[I];
    Buf_ = std::move(B);
    Cap_ = Cap;
    Head_ = 0;
  }
  // Only below the capacity.
  void push(const T& V) {
    Buf_[(Head_ + Size_) % Cap_] = V;
    ++Size_;
  }
  void popFront(std::size_t N) {
    if (N == 0) return;
    Head_ = (Head_ + N) % Cap_;
    Size_ -= N;
  }
  const T& operator[](std::size_t I) const { return Buf_[(Head_ + I) % Cap_]; }

 private:
  std::unique_ptr<T[]> Buf_;
  std::size_t Cap_ = 0;
  std::size_t Head_ = 0;
  std::size_t Size_ = 0;
};

}  // namespace history_records

using namespace history_records;

struct MetricsHistory::Packed {
  RecordRing<SampleRecord> Samples;
  RecordRing<GpuRecord> Gpus;
  // Index 0 is the empty text; at most 256 texts (in practice "package"
  // and "none"), a new one beyond that is kept as the empty text.
  std::vector<std::string> Sources{std::string()};

  std::uint8_t sourceIndex(const std::string& S) {
    auto It = std::find(Sources.begin(), Sources.end(), S);
    if (It != Sources.end()) return static_cast<std::uint8_t>(It - Sources.begin());
    if (Sources.size() > std::numeric_limits<std::uint8_t>::max()) return 0;
    Sources.push_back(S);
    return static_cast<std::uint8_t>(Sources.size() - 1);
  }
  void popFront() {
    Gpus.popFront(Samples[0].GpuCount);
    Samples.popFront(1);
  }
};

std::size_t historyCapacity(const HistoryLimits& L, std::chrono::milliseconds Interval) {
  auto Step = std::max<std::int64_t>(Interval.count(), 1);
  auto WindowMs = std::chrono::duration_cast<std::chrono::milliseconds>(L.Window).count();
  auto N = static_cast<std::size_t>((WindowMs + Step - 1) / Step);
  return std::clamp<std::size_t>(N, 1, std::max<std::size_t>(L.MaxSamples, 1));
}

MetricsHistory::MetricsHistory(std::size_t Capacity, std::chrono::seconds Window)
    : Capacity_(std::max<std::size_t>(Capacity, 1)), Window_(Window), P_(std::make_unique<Packed>()) {
  P_->Samples.grow(Capacity_);
}

MetricsHistory::~MetricsHistory() = default;

void MetricsHistory::push(const Snapshot& S) {
  auto Has = [&](std::string_view Key) { return std::find(S.Alerts.begin(), S.Alerts.end(), Key) != S.Alerts.end(); };
  SampleRecord R{};
  R.TS = S.TS;
  R.CPUUsage = packFigure(S.CPU.Usage);
  R.CPUTemp = packFigure(S.CPU.Temp);
  R.UsedMB = saturateTo<std::uint32_t>(S.RAM.UsedMB);
  R.TotalMB = saturateTo<std::uint32_t>(S.RAM.TotalMB);
  R.GpuCount = saturateTo<std::uint16_t>(S.GPU.size());
  R.Flags = static_cast<std::uint8_t>((S.CPU.NeedsElevation ? NeedsElevationFlag : 0) |
                                      (Has(CPUAlertKey) ? CPUAlertFlag : 0));

  std::lock_guard<std::mutex> L(Mu_);
  Packed& P = *P_;
  R.Source = P.sourceIndex(S.CPU.TempSource);
  const std::int64_t Oldest = S.TS - Window_.count();
  while (P.Samples.size() > 0 && (P.Samples.size() >= Capacity_ || P.Samples[0].TS <= Oldest)) P.popFront();
  if (P.Gpus.size() + R.GpuCount > P.Gpus.capacity())
    P.Gpus.grow(std::max(P.Gpus.size() + R.GpuCount, Capacity_ * R.GpuCount));
  for (std::size_t I = 0; I < R.GpuCount; ++I) {
    const GPUMetric& G = S.GPU[I];
    P.Gpus.push(GpuRecord{saturateTo<std::int32_t>(G.ID), packFigure(G.Usage), packFigure(G.Temp), Has(gpuAlertKey(G.ID))});
  }
  P.Samples.push(R);
}

void MetricsHistory::forEachSince(std::int64_t Since, const std::function<void(const Snapshot&)>& Fn) const {
  std::vector<SampleRecord> Samples;
  std::vector<GpuRecord> Gpus;
  std::vector<std::string> Sources;
  {
    std::lock_guard<std::mutex> L(Mu_);
    const Packed& P = *P_;
    Samples.reserve(P.Samples.size());
    Gpus.reserve(P.Gpus.size());
    std::size_t Gpu = 0;
    for (std::size_t I = 0; I < P.Samples.size(); ++I) {
      const SampleRecord& R = P.Samples[I];
      if (R.TS > Since) {
        Samples.push_back(R);
        for (std::size_t K = 0; K < R.GpuCount; ++K) Gpus.push_back(P.Gpus[Gpu + K]);
      }
      Gpu += R.GpuCount;
    }
    Sources = P.Sources;
  }
  Snapshot S;
  std::size_t Gpu = 0;
  for (const SampleRecord& R : Samples) {
    S.TS = R.TS;
    S.CPU.Usage = unpackFigure(R.CPUUsage);
    S.CPU.Temp = unpackFigure(R.CPUTemp);
    S.CPU.TempSource = Sources[R.Source];
    S.CPU.NeedsElevation = (R.Flags & NeedsElevationFlag) != 0;
    S.RAM = {R.UsedMB, R.TotalMB};
    S.GPU.clear();
    S.Alerts.clear();
    if (R.Flags & CPUAlertFlag) S.Alerts.emplace_back(CPUAlertKey);
    for (std::size_t K = 0; K < R.GpuCount; ++K, ++Gpu) {
      const GpuRecord& G = Gpus[Gpu];
      S.GPU.push_back(GPUMetric{G.ID, unpackFigure(G.Usage), unpackFigure(G.Temp), {}});
      if (G.Hot) S.Alerts.push_back(gpuAlertKey(G.ID));
    }
    Fn(S);
  }
}

std::size_t MetricsHistory::size() const {
  std::lock_guard<std::mutex> L(Mu_);
  return P_->Samples.size();
}

std::size_t MetricsHistory::fullBytes(std::size_t Capacity, std::size_t GpusPerSample) {
  return Capacity * (sizeof(SampleRecord) + GpusPerSample * sizeof(GpuRecord));
}

}  // namespace vantiro

// The collector's samples of the last hour, packed into fixed-size records.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/snapshot.hpp"

namespace vantiro {

// How much the history keeps: samples younger than Window (by their TS) and
// at most MaxSamples of them, the newest.
struct HistoryLimits {
  std::chrono::seconds Window{3600};
  std::size_t MaxSamples = 3600;
};

// The samples the history needs room for at one sample per Interval: the
// window's worth, within MaxSamples, at least one.
std::size_t historyCapacity(const HistoryLimits& L, std::chrono::milliseconds Interval);

// A ring of samples as the stream sent them. Each is kept in a 32-byte
// record plus 16 bytes per GPU, its figures as 32-bit floats that read back
// to the same JSON text (up to seven significant digits: every figure the
// sources give), memory in MiB up to 4 PiB, GPU IDs in 32 bits, its
// alerts as flags rebuilt into the same keys. The room
// for Capacity records is taken at construction and filled as samples come;
// the GPU records grow with the largest GPU list seen. Thread-safe.
class MetricsHistory {
 public:
  MetricsHistory(std::size_t Capacity, std::chrono::seconds Window);
  ~MetricsHistory();

  // After evaluate: the sample with its alert list. Drops the oldest records
  // beyond the capacity and those a Window or more older than S.
  void push(const Snapshot& S);

  // Every kept sample with TS > Since, oldest first, rebuilt as a Snapshot
  // (GPU names are not kept). The records are copied under the lock and
  // rebuilt outside it, so the collector never waits for a reader's work.
  void forEachSince(std::int64_t Since, const std::function<void(const Snapshot&)>& Fn) const;

  std::size_t size() const;
  std::size_t capacity() const { return Capacity_; }
  // The bytes the records take when the ring is full with this many GPUs
  // per sample (the measure of its memory, for the benchmark).
  static std::size_t fullBytes(std::size_t Capacity, std::size_t GpusPerSample);

 private:
  struct Packed;  // the records and the texts they refer to

  const std::size_t Capacity_;
  const std::chrono::seconds Window_;
  mutable std::mutex Mu_;
  std::unique_ptr<Packed> P_;
};

}  // namespace vantiro

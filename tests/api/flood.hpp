// Hostile loopback clients for the resilience tests: many connections from
// chosen local addresses that hold the server's slots in one way each, and a
// probe that times an authorised client's answers meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vantiro::testclient {

enum class FloodKind {
  IdleTcp,          // connects, sends nothing
  IdleTls,          // completes the TLS handshake, sends nothing
  Slowloris,        // a request head, one header line every Trickle
  SlowBody,         // a /health head with a small Content-Length, one body byte every Trickle
  RefusedThenIdle,  // a request without the pair code, then silence
};

struct FloodOptions {
  FloodKind Kind = FloodKind::IdleTcp;
  std::size_t Count = 100;           // connections held at once
  std::vector<std::string> From;     // local addresses, used in turn
  std::chrono::milliseconds Trickle{200};
  // A connection the server ends is opened again after this, so the flood
  // keeps pressing; at most Total connections in all (0: Count * 3).
  std::chrono::milliseconds Reopen{500};
  std::size_t Total = 0;
};

// Runs on a thread of its own from construction until stop() or destruction.
class Flood {
 public:
  Flood(const std::string& HostPort, FloodOptions Opt);
  ~Flood();
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  // Closes every connection and ends the thread.
  void stop();
  // Connections that completed their TCP connect so far.
  std::size_t connected() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> I_;
};

struct ProbeResult {
  std::vector<double> Millis;  // one per answer: /health (connect included) and /v1/metrics
  std::size_t Failures = 0;
  double percentile(double P) const;  // 0 when there are no samples
  double worst() const;
};

// For Duration: fresh connections from LocalHost, each asking /health and
// then /v1/metrics with the pair code; every answer must be 200 within Timeout.
ProbeResult probe(const std::string& HostPort, const std::string& LocalHost, const std::string& PairCode,
                  std::chrono::milliseconds Duration, std::chrono::milliseconds Timeout = std::chrono::seconds(5));

// The handles and memory the process holds: descriptors or handles, and live
// heap bytes (under AddressSanitizer, which keeps freed memory in quarantine)
// or the resident set otherwise.
std::size_t openHandleCount();
std::size_t heldMemoryBytes();

}  // namespace vantiro::testclient

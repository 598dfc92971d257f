// The sensor helper program: open the monitor, listen on loopback, warm up,
// then serve one request at a time until the listener fails or Stop is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "sensors/hardware_monitor.hpp"

namespace vantiro::sensors {

struct HelperOptions {
  std::string Host = "127.0.0.1";
  std::uint16_t Port = 8788;  // 0: any free port (tests)
  int WarmupReads = 5;
  std::chrono::milliseconds WarmupPause{250};
  // A client has this long to send its request head, so a silent one cannot
  // hold the single serving thread.
  std::chrono::milliseconds RequestTimeout{5000};
  std::size_t MaxHeadBytes = 8192;
  // Called with the bound address and port, as the OS reports them, once the
  // listener is up (before the warm-up).
  std::function<void(const std::string& Address, std::uint16_t Port)> OnListening;
  Context Stop;
};

inline constexpr int HelperExitServed = 0;         // the listener stopped delivering requests
inline constexpr int HelperExitMonitorFailed = 1;  // the hardware monitor did not open
inline constexpr int HelperExitListenFailed = 2;   // the listener did not start

// Runs the helper over C (not yet opened) and returns its exit code.
int runSensorHelper(Computer& C, const HelperOptions& Opt);

// The helper's command line. The agent starts it with none, so it serves on
// 127.0.0.1:8788 and reads /sys; tests run the real program as
//   qano-sensorsw --port <1-65535> --sysfs <folder>
// Anything else (an unknown argument, a bad or missing value) is ignored.
struct HelperCommandLine {
  std::optional<std::uint16_t> Port;
  std::optional<std::string> SysfsRoot;
};
HelperCommandLine parseHelperCommandLine(const std::vector<std::string>& Args);

}  // namespace vantiro::sensors

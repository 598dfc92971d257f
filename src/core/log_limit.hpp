// Bounding repeated log lines: a few per key and minute, then one count.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantiro {

struct RepeatLimitOptions {
  std::size_t LinesPerWindow = 5;  // written unchanged per key and window
  std::chrono::seconds Window{60};
  std::size_t MaxKeys = 4096;  // beyond, the oldest window is closed early
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
};

// Thread-safe. A key is what repeats (for example "deny auth 10.0.0.7"); its
// window opens with its first line. Lines past LinesPerWindow are counted,
// and once the window has ended the count comes out as one summary,
// "<key>: 2,345 more in the last minute".
class RepeatLimiter {
 public:
  explicit RepeatLimiter(RepeatLimitOptions Opt = {});

  // The lines to log now: Line itself while the key is under its limit, and
  // the summaries of windows that have ended (of any key).
  std::vector<std::string> note(const std::string& Key, std::string Line);
  // Only the summaries that are due; for a periodic caller, so a flood that
  // stopped still gets its count written.
  std::vector<std::string> flush();

 private:
  using Clock = std::chrono::steady_clock;
  struct Window {
    std::string Key;
    Clock::time_point Start;
    std::size_t Lines = 0;
    std::uint64_t Dropped = 0;
  };
  void closeDue(Clock::time_point Now, std::vector<std::string>& Out);
  void close(std::list<Window>::iterator It, std::vector<std::string>& Out);

  RepeatLimitOptions Opt_;
  std::mutex Mu_;
  std::list<Window> Open_;  // oldest start first
  std::unordered_map<std::string, std::list<Window>::iterator> Index_;
};

}  // namespace vantiro

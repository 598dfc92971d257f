// Bounding repeated log lines: a few per key and minute, then one count.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantiro {

struct RepeatLimitOptions {
  std::size_t LinesPerWindow = 5;  // written unchanged per key and window
  std::chrono::seconds Window{60};
  std::size_t MaxKeys = 4096;  // beyond, the oldest window is closed early
  // Lines of all keys together per window, their summaries included: many
  // keys at once (a flood from many addresses) write no more than this.
  // Past it, lines are only counted, and one summary follows the window:
  // "<TotalKey>: 2,345 more in the last minute".
  std::size_t TotalLinesPerWindow = 50;
  std::string TotalKey = "all";
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
};

// Thread-safe. A key is what repeats (for example "deny auth 10.0.0.7"); its
// window opens with its first line. Lines past LinesPerWindow are counted,
// and once the window has ended the count comes out as one summary,
// "<key>: 2,345 more in the last minute". All keys together share one more
// bound (TotalLinesPerWindow) with a summary of its own; every line noted is
// written, or counted in exactly one summary.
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
  void close(Clock::time_point Now, std::list<Window>::iterator It, std::vector<std::string>& Out);
  // Line, unless the total is spent; then Count more lines are counted for
  // the total's summary.
  void emit(Clock::time_point Now, std::string Line, std::uint64_t Count, std::vector<std::string>& Out);
  void closeTotalDue(Clock::time_point Now, std::vector<std::string>& Out);
  std::string summary(const std::string& Key, std::uint64_t Count) const;

  RepeatLimitOptions Opt_;
  std::mutex Mu_;
  std::list<Window> Open_;  // oldest start first
  std::unordered_map<std::string, std::list<Window>::iterator> Index_;
  std::optional<Clock::time_point> TotalStart_;  // of the window all keys share
  std::size_t TotalLines_ = 0;
  std::uint64_t TotalDropped_ = 0;
};

}  // namespace vantiro

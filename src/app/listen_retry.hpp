// Opening a run's HTTPS listener again while its port is taken, for both
// serving run modes (the tray and "service").
//
// A port that another program holds is often freed a moment later (an
// earlier agent still ending, an update's installer): the run keeps trying,
// first after FirstDelay, then after twice the last wait up to MaxDelay,
// until it binds or the run ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/context.hpp"
#include "base/result.hpp"

namespace vantiro {

class HttpsListener;

struct ListenRetryTimings {
  std::chrono::milliseconds FirstDelay{1000};
  std::chrono::milliseconds MaxDelay{30000};
};

// One chain of attempts at one address. Not thread-safe.
class ListenBackoff {
 public:
  explicit ListenBackoff(ListenRetryTimings T = {}) : T_(T) {}
  // Records a failed attempt; true when its text has not been seen in this
  // chain, so that the caller logs it (the first failure always is).
  bool failed(const std::string& Error);
  // The wait before the next attempt: FirstDelay, then doubling to MaxDelay.
  std::chrono::milliseconds nextDelay();

 private:
  ListenRetryTimings T_;
  std::chrono::milliseconds Last_{0};
  std::set<std::string> Seen_;
};

// Whether a run's listener is up, for the tray's status. Thread-safe.
class ListenerStatus {
 public:
  // nullopt while a listener serves (or before the first attempt); else the
  // error of the latest failed attempt ("listen tcp 0.0.0.0:8787: Address
  // already in use").
  std::optional<std::string> error() const;
  void listening();
  void failed(std::string Error);

 private:
  mutable std::mutex Mu_;
  std::optional<std::string> Error_;
};

using ListenerBind = std::function<Result<std::shared_ptr<HttpsListener>>()>;

// After a failed attempt that B has recorded: waits B's delay, calls Bind,
// and so on until a listener comes back (returned) or Run is done (nullptr).
// Each failure goes to OnFailure with its text and whether B calls it new.
std::shared_ptr<HttpsListener> keepListening(
    const Context& Run, ListenBackoff& B, const ListenerBind& Bind,
    const std::function<void(const std::string& Error, bool New)>& OnFailure);

}  // namespace vantiro

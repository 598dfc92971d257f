// Context: a cancellation signal with an optional deadline, shared by copies.
//
// A child made with withCancel/withTimeout is done when it is cancelled, when
// its parent is done, or when its deadline passes. All methods are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vantiro {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  class State;

  // Moves out of scope = unregistered; the callback then never runs.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<State> S, std::uint64_t Id) : S_(std::move(S)), Id_(Id) {}
    Subscription(Subscription&& O) noexcept { *this = std::move(O); }
    Subscription& operator=(Subscription&& O) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::weak_ptr<State> S_;
    std::uint64_t Id_ = 0;
  };

  // A background context: never cancelled, no deadline.
  Context();

  // A child and the function that cancels it (idempotent, any thread).
  static std::pair<Context, std::function<void()>> withCancel(const Context& Parent);
  Context withTimeout(Clock::duration D) const;
  Context withDeadline(Clock::time_point T) const;

  // True once cancelled (here or in an ancestor) or past the deadline.
  bool done() const;
  bool cancelled() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const;

  // Blocks up to D; returns true as soon as the context is done.
  bool waitFor(Clock::duration D) const;

  // Runs Fn once, on the cancelling thread, when the context is cancelled
  // (not when only its deadline passes). Runs at once if already cancelled.
  // Fn may still be running when its Subscription is reset: capture shared
  // state, never references to the subscriber's locals.
  [[nodiscard]] Subscription onCancel(std::function<void()> Fn) const;

 private:
  explicit Context(std::shared_ptr<State> S) : S_(std::move(S)) {}
  static Context makeChild(const Context& Parent, std::optional<Clock::time_point> Deadline);
  std::shared_ptr<State> S_;
};

}  // namespace vantiro

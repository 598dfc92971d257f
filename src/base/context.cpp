/*
 * Implements cancellation as a State shared by the copies of a Context. makeChild registers a
 * callback on the parent, so a cancel travels down the tree. That callback holds the child weakly,
 * and the child's ParentSub removes it when the child's State goes. Deadlines trigger no callback;
 * done and waitFor compare them with the clock.
 */
#include "base/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace vantiro {

class Context::State {
 public:
  std::mutex Mu;
  std::condition_variable Cv;
  bool Cancelled = false;
  std::optional<Clock::time_point> Deadline;
  std::uint64_t NextId = 1;
  std::map<std::uint64_t, std::function<void()>> Callbacks;
  Subscription ParentSub;  // keeps the link to the parent, dropped with us

  void cancel() {
    // Callbacks are moved out under the lock and run after it is released, so one may use this
    // context or reset a Subscription without deadlocking on Mu.
    std::map<std::uint64_t, std::function<void()>> Run;
    {
      std::lock_guard<std::mutex> L(Mu);
      if (Cancelled) return;
      Cancelled = true;
      Run.swap(Callbacks);
    }
    Cv.notify_all();
    for (auto& [Id, Fn] : Run) Fn();
  }
};

Context::Subscription& Context::Subscription::operator=(Subscription&& O) noexcept {
  if (this != &O) {
    reset();
    S_ = std::move(O.S_);
    Id_ = O.Id_;
    O.Id_ = 0;
  }
  return *this;
}

void Context::Subscription::reset() {
  if (auto S = S_.lock()) {
    std::lock_guard<std::mutex> L(S->Mu);
    // Erases nothing when cancel has already taken the callbacks.
    S->Callbacks.erase(Id_);
  }
  S_.reset();
  Id_ = 0;
}

Context::Context() : S_(std::make_shared<State>()) {}

Context Context::makeChild(const Context& Parent, std::optional<Clock::time_point> Deadline) {
  auto S = std::make_shared<State>();
  auto PD = Parent.deadline();
  // The earlier deadline wins: a child asking for 5 s under a parent with 2 s left gets 2 s.
  if (PD && (!Deadline || *PD < *Deadline)) Deadline = PD;
  S->Deadline = Deadline;
  std::weak_ptr<State> W = S;
  // If the parent is already cancelled, onCancel runs this at once and the child starts out
  // cancelled.
  S->ParentSub = Parent.onCancel([W] {
    if (auto Child = W.lock()) Child->cancel();
  });
  return Context(std::move(S));
}

std::pair<Context, std::function<void()>> Context::withCancel(const Context& Parent) {
  Context C = makeChild(Parent, std::nullopt);
  std::weak_ptr<State> W = C.S_;
  // Holds the State weakly, so calling it after the last copy is gone does nothing.
  return {C, [W] {
            if (auto S = W.lock()) S->cancel();
          }};
}

Context Context::withTimeout(Clock::duration D) const { return makeChild(*this, Clock::now() + D); }

Context Context::withDeadline(Clock::time_point T) const { return makeChild(*this, T); }

bool Context::cancelled() const {
  std::lock_guard<std::mutex> L(S_->Mu);
  return S_->Cancelled;
}

bool Context::done() const {
  std::lock_guard<std::mutex> L(S_->Mu);
  return S_->Cancelled || (S_->Deadline && Clock::now() >= *S_->Deadline);
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard<std::mutex> L(S_->Mu);
  return S_->Deadline;
}

bool Context::waitFor(Clock::duration D) const {
  std::unique_lock<std::mutex> L(S_->Mu);
  auto Until = Clock::now() + D;
  if (S_->Deadline) Until = std::min(Until, *S_->Deadline);
  S_->Cv.wait_until(L, Until, [&] { return S_->Cancelled; });
  // Checked again because the wait may have ended merely because D ran out.
  return S_->Cancelled || (S_->Deadline && Clock::now() >= *S_->Deadline);
}

Context::Subscription Context::onCancel(std::function<void()> Fn) const {
  std::unique_lock<std::mutex> L(S_->Mu);
  if (S_->Cancelled) {
    // Fn may use this context and Mu is not recursive, so the lock goes first.
    L.unlock();
    Fn();
    return {};
  }
  std::uint64_t Id = S_->NextId++;
  S_->Callbacks.emplace(Id, std::move(Fn));
  return Subscription(S_, Id);
}

}  // namespace vantiro

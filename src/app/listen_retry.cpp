#include "app/listen_retry.hpp"

#include <algorithm>

#include "api/https_server.hpp"

namespace vantiro {

namespace {
// Error texts remembered per chain: a few are all a port shows.
constexpr std::size_t MaxSeenErrors = 16;
}  // namespace

bool ListenBackoff::failed(const std::string& Error) {
  if (Seen_.count(Error)) return false;
  if (Seen_.size() < MaxSeenErrors) Seen_.insert(Error);
  return true;
}

std::chrono::milliseconds ListenBackoff::nextDelay() {
  Last_ = Last_.count() == 0 ? T_.FirstDelay : std::min(Last_ * 2, T_.MaxDelay);
  return Last_;
}

std::optional<std::string> ListenerStatus::error() const {
  std::lock_guard<std::mutex> G(Mu_);
  return Error_;
}

void ListenerStatus::listening() {
  std::lock_guard<std::mutex> G(Mu_);
  Error_.reset();
}

void ListenerStatus::failed(std::string Error) {
  std::lock_guard<std::mutex> G(Mu_);
  Error_ = std::move(Error);
}

std::shared_ptr<HttpsListener> keepListening(
    const Context& Run, ListenBackoff& B, const ListenerBind& Bind,
    const std::function<void(const std::string& Error, bool New)>& OnFailure) {
  while (!Run.waitFor(B.nextDelay())) {
    auto L = Bind();
    if (L) return *L;
    const std::string& E = L.error().Message;
    OnFailure(E, B.failed(E));
  }
  return nullptr;
}

}  // namespace vantiro

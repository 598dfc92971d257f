/*
 * Lets a key's first lines in each window through and counts the rest for one summary. Index_
 * finds a key's window in Open_, and the two change together. Both note and flush take Mu_ before
 * the helpers run.
 */
#include "core/log_limit.hpp"

#include "base/strings.hpp"

namespace vantiro {

RepeatLimiter::RepeatLimiter(RepeatLimitOptions Opt) : Opt_(std::move(Opt)) {}

void RepeatLimiter::close(std::list<Window>::iterator It, std::vector<std::string>& Out) {
  if (It->Dropped > 0) {
    std::string Span = Opt_.Window == std::chrono::seconds(60) ? "minute"
                                                               : std::to_string(Opt_.Window.count()) + " s";
    Out.push_back(It->Key + ": " + groupThousands(It->Dropped) + " more in the last " + Span);
  }
  // Index_ goes first: It->Key lives in the node that Open_.erase destroys.
  Index_.erase(It->Key);
  Open_.erase(It);
}

// Windows share one length and are appended in start order, so checking the front suffices.
void RepeatLimiter::closeDue(Clock::time_point Now, std::vector<std::string>& Out) {
  while (!Open_.empty() && Now - Open_.front().Start >= Opt_.Window) close(Open_.begin(), Out);
}

std::vector<std::string> RepeatLimiter::note(const std::string& Key, std::string Line) {
  std::lock_guard<std::mutex> L(Mu_);
  std::vector<std::string> Out;
  Clock::time_point Now = Opt_.Now();
  closeDue(Now, Out);
  auto It = Index_.find(Key);
  // A MaxKeys of 0 means no bound on open windows.
  if (It == Index_.end()) {
    while (Opt_.MaxKeys > 0 && Open_.size() >= Opt_.MaxKeys) close(Open_.begin(), Out);
    Open_.push_back(Window{Key, Now});
    It = Index_.emplace(Key, std::prev(Open_.end())).first;
  }
  Window& W = *It->second;
  if (W.Lines < Opt_.LinesPerWindow) {
    ++W.Lines;
    Out.push_back(std::move(Line));
  } else {
    ++W.Dropped;
  }
  return Out;
}

std::vector<std::string> RepeatLimiter::flush() {
  std::lock_guard<std::mutex> L(Mu_);
  std::vector<std::string> Out;
  closeDue(Opt_.Now(), Out);
  return Out;
}

}  // namespace vantiro

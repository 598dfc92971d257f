#include "core/log_limit.hpp"

#include "base/strings.hpp"

namespace vantiro {

RepeatLimiter::RepeatLimiter(RepeatLimitOptions Opt) : Opt_(std::move(Opt)) {}

std::string RepeatLimiter::summary(const std::string& Key, std::uint64_t Count) const {
  std::string Span =
      Opt_.Window == std::chrono::seconds(60) ? "minute" : std::to_string(Opt_.Window.count()) + " s";
  return Key + ": " + groupThousands(Count) + " more in the last " + Span;
}

void RepeatLimiter::emit(Clock::time_point Now, std::string Line, std::uint64_t Count,
                         std::vector<std::string>& Out) {
  if (!TotalStart_) TotalStart_ = Now;
  if (TotalLines_ < Opt_.TotalLinesPerWindow) {
    ++TotalLines_;
    Out.push_back(std::move(Line));
  } else {
    TotalDropped_ += Count;
  }
}

void RepeatLimiter::closeTotalDue(Clock::time_point Now, std::vector<std::string>& Out) {
  if (!TotalStart_ || Now - *TotalStart_ < Opt_.Window) return;
  if (TotalDropped_ > 0) Out.push_back(summary(Opt_.TotalKey, TotalDropped_));
  TotalStart_.reset();
  TotalLines_ = 0;
  TotalDropped_ = 0;
}

void RepeatLimiter::close(Clock::time_point Now, std::list<Window>::iterator It, std::vector<std::string>& Out) {
  if (It->Dropped > 0) emit(Now, summary(It->Key, It->Dropped), It->Dropped, Out);
  Index_.erase(It->Key);
  Open_.erase(It);
}

void RepeatLimiter::closeDue(Clock::time_point Now, std::vector<std::string>& Out) {
  // The keys' summaries first: they belong to the minute that is ending.
  while (!Open_.empty() && Now - Open_.front().Start >= Opt_.Window) close(Now, Open_.begin(), Out);
  closeTotalDue(Now, Out);
}

std::vector<std::string> RepeatLimiter::note(const std::string& Key, std::string Line) {
  std::lock_guard<std::mutex> L(Mu_);
  std::vector<std::string> Out;
  Clock::time_point Now = Opt_.Now();
  closeDue(Now, Out);
  auto It = Index_.find(Key);
  if (It == Index_.end()) {
    while (Opt_.MaxKeys > 0 && Open_.size() >= Opt_.MaxKeys) close(Now, Open_.begin(), Out);
    Open_.push_back(Window{Key, Now});
    It = Index_.emplace(Key, std::prev(Open_.end())).first;
  }
  Window& W = *It->second;
  if (W.Lines < Opt_.LinesPerWindow) {
    ++W.Lines;
    emit(Now, std::move(Line), 1, Out);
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

// The agent's log lines written while a LogCapture lives, for tests that
// check what was logged or keep their output quiet. The logger has one test
// sink, so one capture at a time per process.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace vantiro::testutil {

class LogCapture {
 public:
  enum Mode { Keep, Discard };

  explicit LogCapture(Mode M = Keep) {
    if (M == Discard)
      setLogSinkForTesting([](const std::string&) {});
    else
      setLogSinkForTesting([this](const std::string& Line) {
        std::lock_guard<std::mutex> G(Mu_);
        Lines_.push_back(Line);
      });
  }
  ~LogCapture() { setLogSinkForTesting(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The whole lines, date, time and line feed included.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> G(Mu_);
    return Lines_;
  }
  // The lines joined, as a log file holds them.
  std::string text() const {
    std::string Out;
    for (const std::string& L : lines()) Out += L;
    return Out;
  }
  // Each line's message: without date, time, prefix and line feed.
  std::vector<std::string> messages() const {
    std::vector<std::string> Out;
    for (const std::string& L : lines()) Out.push_back(messageOf(L));
    return Out;
  }
  // messages(), forgetting them.
  std::vector<std::string> take() {
    std::vector<std::string> Out = messages();
    std::lock_guard<std::mutex> G(Mu_);
    Lines_.clear();
    return Out;
  }
  // Some message is exactly Message.
  bool has(std::string_view Message) const {
    for (const std::string& M : messages())
      if (M == Message) return true;
    return false;
  }
  // Some line holds Part.
  bool contains(std::string_view Part) const {
    for (const std::string& L : lines())
      if (L.find(Part) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> G(Mu_);
    Lines_.clear();
  }

  static std::string messageOf(const std::string& Line) {
    std::size_t P = Line.find(LogPrefix);
    std::string M = P == std::string::npos ? Line : Line.substr(P + LogPrefix.size());
    if (!M.empty() && M.back() == '\n') M.pop_back();
    return M;
  }

 private:
  mutable std::mutex Mu_;
  std::vector<std::string> Lines_;
};

}  // namespace vantiro::testutil

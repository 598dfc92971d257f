#include "core/shield.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.hpp"

namespace vantiro {
namespace {

TEST(ShieldedCall, WhateverTheCallbackThrowsIsOneLogLineAndAFalse) {
  struct Case {
    const char* Name;
    std::function<void()> Fn;
    bool Returned;
    std::vector<std::string> Logged;
  } Cases[] = {
      {"returns", [] {}, true, {}},
      {"std::exception", [] { throw std::runtime_error("menu gone"); }, false, {"tray: menu gone"}},
      {"not a std::exception", [] { throw 42; }, false, {"tray: unknown exception"}},
      // A what() with a line feed still makes one line.
      {"multi-line what", [] { throw std::logic_error("first\nsecond"); }, false, {"tray: first\\x0asecond"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    testutil::LogCapture Log;
    EXPECT_EQ(shieldedCall("tray", C.Fn), C.Returned);
    EXPECT_EQ(Log.messages(), C.Logged);
  }
}

}  // namespace
}  // namespace vantiro

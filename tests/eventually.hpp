// Waiting in tests for what another thread does: polls for up to five
// seconds, so a stuck component fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace vantiro::testutil {

template <class P>
bool eventually(P Pred) {
  for (int I = 0; I < 500; ++I) {
    if (Pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Pred();
}

}  // namespace vantiro::testutil

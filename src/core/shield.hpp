// The one guard for code that nothing above would catch: thread bodies, and
// the callbacks the OS calls (window procedures, service callbacks), where an
// exception would end the process.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace vantiro {

// Logs one line, "<Who>: <What>"; never throws.
void logCaught(std::string_view Who, std::string_view What) noexcept;

// Runs Fn: true when it returned, false when it threw, after whatever it
// threw is logged ("<Who>: <what>", "<Who>: unknown exception" for anything
// that is not a std::exception). The caller then returns its own safe
// default (DefWindowProc's answer, 0, an error Status).
template <class F>
bool shieldedCall(std::string_view Who, F&& Fn) noexcept {
  try {
    std::forward<F>(Fn)();
    return true;
  } catch (const std::exception& E) {
    logCaught(Who, E.what());
  } catch (...) {
    logCaught(Who, "unknown exception");
  }
  return false;
}

}  // namespace vantiro

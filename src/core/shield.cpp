#include "core/shield.hpp"

#include <string>

#include "core/log.hpp"

namespace vantiro {

void logCaught(std::string_view Who, std::string_view What) noexcept {
  try {
    std::string Line;
    Line.reserve(Who.size() + 2 + What.size());
    Line.append(Who).append(": ").append(What);
    logLine(Line);
  } catch (...) {
    // Out of memory for the line itself: nothing left to tell it with.
  }
}

}  // namespace vantiro

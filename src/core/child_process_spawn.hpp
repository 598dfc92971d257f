// The one platform entry of the process runner (internal to core).
#pragma once

#include <string>

#include "core/child_process.hpp"

namespace vantiro {

enum class CaptureMode { Wait, Detached, Stdout, Combined };

// "context canceled" or "context deadline exceeded".
std::string contextError(const Context& C);

// "exec: \"<program>\": <what>", the form of every start failure.
std::string execError(const std::string& Program, const std::string& What);

// Starts Cmd (whose deadline has not yet passed) and, unless detached, waits for it with the output wired as the
// mode says. Implemented per platform.
Captured runChild(ChildCmd Cmd, CaptureMode M);

}  // namespace vantiro

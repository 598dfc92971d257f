// The one platform entry of the process runner (internal to core).
#pragma once

#include "core/process.hpp"

namespace vantiro {

enum class RunMode { Wait, Detached, Stdout, Combined };

// Starts Cmd and, unless detached, waits for it with the output wired as the
// mode says. Implemented per platform.
Captured runChild(ChildCmd Cmd, RunMode M);

}  // namespace vantiro

// Detaching from the console the agent was started from.
#pragma once

namespace vantiro {

// Windows: FreeConsole, resolved from kernel32 at run time. Linux: nothing.
// Failures are ignored.
void hideAttachedConsole();

}  // namespace vantiro

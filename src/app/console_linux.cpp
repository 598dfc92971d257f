#include "app/console.hpp"

namespace vantiro {

// A Linux agent has no console window to hide; keeping the terminal keeps
// the log visible when it was started by hand.
void hideAttachedConsole() {}

// A Linux program keeps the terminal it was started from.
void joinParentConsole() {}

}  // namespace vantiro

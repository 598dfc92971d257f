#include "app/console.hpp"

namespace vantiro {

// A Linux agent has no console window to hide; keeping the terminal keeps
// the log visible when it was started by hand.
void hideAttachedConsole() {}

}  // namespace vantiro

/*
 * Makes the Windows command lines the system's own in this build.
 */
#include "host/power_commands.hpp"

namespace vantiro {

PowerCommandLines systemPowerCommandLines() { return windowsPowerCommandLines(); }

}  // namespace vantiro

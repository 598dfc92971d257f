// The default run mode: the per-user agent in the notification area.
#pragma once

#include "base/result.hpp"

namespace vantiro {

// Log file, console detach, single-instance lock, configuration and TLS
// files, then the tray until Exit, a logoff or (Linux) SIGINT/SIGTERM.
// Returns ok at once when another instance runs; an error is the fatal
// line to log.
Status runTrayApp();

}  // namespace vantiro

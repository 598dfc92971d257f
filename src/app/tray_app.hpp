// The default run mode: the per-user agent.
#pragma once

#include "base/result.hpp"

namespace vantiro {

// Log file, console detach, single-instance lock, configuration and TLS
// files, then serving until interrupted. Returns ok at once when another
// instance runs; an error is the fatal line to log.
Status runTrayApp();

}  // namespace vantiro
